"""Expected depth-of-coverage reports computed from `samtools depth -a` output.

Independent of the engine: bins, quartile labels, threshold percentages, cumulative counts and
interval medians follow the written report definitions. Usage:

  coverage_reference.py REF.fa PREFIX PARTITION LOW HIGH COUNT SCALE THRESH[,..] BED \
      GROUP=DEPTHFILE [GROUP=DEPTHFILE ...]

Groups are given in report order. Writes PREFIX.PARTITION_summary, _statistics,
_cumulative_coverage_counts, _cumulative_coverage_proportions, _interval_summary and
_interval_statistics.
"""
import bisect
import math
import sys


def read_fasta(path):
    seqs, name = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            seqs[name] = []
        elif name:
            seqs[name].append(line)
    return {k: "".join(v) for k, v in seqs.items()}


def edges_of(low, high, count, scale):
    if scale == "log":
        low = max(low, 1)
        edges = [0, low]
        step = math.log10(high - low) / count
        prev = low
        for i in range(2, count + 1):
            prev = max(prev + 1, low + int(math.floor(10 ** ((i - 2) * step))))
            edges.append(prev)
        edges.append(high)
        return edges
    step = (high - low) / count
    if step < 1:
        count, step = high - low, 1
    edges = [low + round(i * step) for i in range(count + 1)]  # round: ties to even
    return ([0] if low > 0 else []) + edges


def bin_of(edges, high, d):
    if d < 0:
        return 0
    if d >= high:
        return len(edges) - 1
    return bisect.bisect_right(edges, d) - 1


def label(edges, high, counts, q):
    total = sum(counts)
    x = q * total
    k = 0
    if x > 0:
        s = 0
        for k, c in enumerate(counts):
            s += c
            if s >= x:
                break
    return ">%d" % high if k == len(edges) - 1 else "%d" % edges[k + 1]


def pct(edges, high, counts, t):
    total = sum(counts)
    return 0.0 if total == 0 else 100.0 * sum(counts[bin_of(edges, high, t):]) / total


def c_round(v, places):
    return "%.*f" % (places, v + 1e-12)


def main(argv):
    ref_path, prefix, partition = argv[1], argv[2], argv[3]
    low, high, count, scale = int(argv[4]), int(argv[5]), int(argv[6]), argv[7]
    thresh = [int(t) for t in argv[8].split(",")]
    bed = argv[9]
    groups = [g.split("=", 1) for g in argv[10:]]
    ref = read_fasta(ref_path)
    edges = edges_of(low, high, count, scale)
    nb = len(edges)

    depth = {}  # (contig, pos) -> [depth per group]
    order = []
    for gi, (_, path) in enumerate(groups):
        for line in open(path):
            contig, pos, d = line.split("\t")
            key = (contig, int(pos))
            if gi == 0:
                order.append(key)
                depth[key] = [0] * len(groups)
            depth[key][gi] = int(d)
    intervals = [(c, int(s), int(e)) for c, s, e in (l.split()[:3] for l in open(bed))]
    inside = set()
    for c, s, e in intervals:
        inside.update((c, p) for p in range(s + 1, e + 1))
    # Only loci of the run's intervals on an A, C, G or T count.
    counted = [k for k in order if k in inside and ref[k[0]][k[1] - 1] in "ACGTacgt"]

    def histograms(keys):
        hist = [[0] * nb for _ in groups]
        sums = [0] * len(groups)
        for k in keys:
            for g, d in enumerate(depth[k]):
                hist[g][bin_of(edges, high, d)] += 1
                sums[g] += d
        return hist, sums

    hist, sums = histograms(counted)
    n = len(counted)
    total = sum(sum(depth[k]) for k in counted)
    name = lambda s: "%s.%s_%s" % (prefix, partition, s)

    with open(name("summary"), "w") as out:
        out.write("sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3")
        out.write("".join("\t%%_bases_above_%d" % t for t in thresh) + "\n")
        for g, (gname, _) in enumerate(groups):
            out.write("%s\t%d\t%s\t%s\t%s\t%s" % (
                gname, sums[g], c_round(sums[g] / n if sums[g] else 0, 2),
                label(edges, high, hist[g], 0.25), label(edges, high, hist[g], 0.5),
                label(edges, high, hist[g], 0.75)))
            out.write("".join("\t" + c_round(pct(edges, high, hist[g], t), 1) for t in thresh))
            out.write("\n")
        out.write("Total\t%d\t%s\tN/A\tN/A\tN/A\n" % (total, c_round(total / n, 2)))

    with open(name("statistics"), "w") as out:
        out.write("Source_of_reads")
        out.write("".join("\tfrom_%d_to_%d)" % (edges[b], edges[b + 1]) for b in range(nb - 1)))
        out.write("\tfrom_%d_to_inf\n" % edges[-1])
        for g, (gname, _) in enumerate(groups):
            out.write("sample_" + gname + "".join("\t%d" % c for c in hist[g]) + "\n")

    title = "".join("\tgte_%d" % e for e in edges) + "\n"
    with open(name("cumulative_coverage_counts"), "w") as out:
        out.write(title)
        ranks = [[0] * nb for _ in groups]
        for k in counted:
            for r, d in enumerate(sorted(depth[k], reverse=True)):
                ranks[r][bin_of(edges, high, d)] += 1
        for r in range(len(groups)):
            row = [sum(ranks[r][j:]) for j in range(nb)]
            out.write("NSamples_%d" % (r + 1) + "".join("\t%d" % v for v in row) + "\n")
    with open(name("cumulative_coverage_proportions"), "w") as out:
        out.write(title)
        for g, (gname, _) in enumerate(groups):
            s0 = sum(hist[g])
            out.write(gname + "".join("\t%.2f" % (sum(hist[g][j:]) / s0) for j in range(nb)))
            out.write("\n")

    by_pos = {}
    for k in counted:
        by_pos.setdefault(k[0], {})[k[1]] = k
    medians_per_interval = []
    with open(name("interval_summary"), "w") as out:
        out.write("Target\ttotal_coverage\taverage_coverage")
        for gname, _ in groups:
            out.write("\t%s_total_cvg\t%s_mean_cvg\t%s_granular_Q1\t%s_granular_median"
                      "\t%s_granular_Q3" % ((gname,) * 5))
            out.write("".join("\t%s_%%_above_%d" % (gname, t) for t in thresh))
        out.write("\n")
        for contig, start, end in intervals:
            keys = [by_pos[contig][p] for p in range(start + 1, end + 1)
                    if p in by_pos.get(contig, {})]
            if not keys:
                continue
            h, s = histograms(keys)
            t = sum(s)
            out.write("%s:%d-%d\t%d\t%s" % (contig, start + 1, end, t, c_round(t / len(keys), 2)))
            medians = []
            for g in range(len(groups)):
                out.write("\t%d\t%s\t%s\t%s\t%s" % (
                    s[g], c_round(s[g] / len(keys) if s[g] else 0, 2),
                    label(edges, high, h[g], 0.25), label(edges, high, h[g], 0.5),
                    label(edges, high, h[g], 0.75)))
                out.write("".join("\t" + c_round(pct(edges, high, h[g], x), 1) for x in thresh))
                # The interval median is the lower edge of the median bin.
                x, acc, j = 0.5 * len(keys), 0, 0
                for j, c in enumerate(h[g]):
                    acc += c
                    if acc >= x:
                        break
                medians.append(edges[j])
            out.write("\n")
            medians_per_interval.append(sorted(medians, reverse=True))
    with open(name("interval_statistics"), "w") as out:
        out.write("".join("\tdepth>=%d" % e for e in edges) + "\n")
        for r in range(len(groups)):
            out.write("At_least_%d_samples" % (r + 1))
            out.write("".join("\t%d" % sum(1 for m in medians_per_interval
                                            if bin_of(edges, high, m[r]) >= j)
                              for j in range(nb)) + "\n")


if __name__ == "__main__":
    main(sys.argv)
