#!/usr/bin/python3
"""Scores region-harness output against the truth.

Event recall (SNP, indel): truth events overlapping an active window against the events of
the non-reference haplotypes, both sides through `bcftools norm -f ref.fa -m -any`. Exact
haplotype recall: per active window with truth events, the consensus of each truth
haplotype over the window's haplotype region (samtools faidx | bcftools consensus -H 1 / -H 2)
must be one of the window's haplotypes. Reference haplotypes must equal samtools faidx of
their region. Control windows should give no haplotype.

Prints "key<TAB>value" lines, then one "miss" line per missed event naming its window and
whether the window's haplotypes still spell the true haplotype.

usage: score.py windows.tsv harness_output.tsv truth.vcf.gz ref.fa
"""
import sys

from harness_util import parse_fasta, run




def normalized(vcf_path_or_dash, ref, data=None):
    out = run(["bcftools", "norm", "-f", ref, "-m", "-any", "-o", "-", "-O", "v",
               vcf_path_or_dash], data)
    events = set()
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        f = line.split("\t")
        for alt in f[4].split(","):
            if alt not in ("*", "."):
                events.add((f[0], int(f[1]), f[3], alt))
    return events


def main(windows_path, output_path, truth, ref):
    windows = []
    with open(windows_path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            n, c, a, b, xs, xe, kind = line.rstrip("\n").split("\t")
            windows.append((n, c, int(a), int(b), int(xs), int(xe), kind))
    lengths = [l.split("\t")[:2] for l in open(ref + ".fai")]

    haps = {}
    with open(output_path) as f:
        for line in f:
            name, is_ref, loc, cigar, events, bases = line.rstrip("\n").split("\t")
            haps.setdefault(name, []).append((is_ref == "1", loc, events, bases))

    # Called events, normalised.
    header = "##fileformat=VCFv4.2\n" + "".join(
        "##contig=<ID=%s,length=%s>\n" % (c, l) for c, l in lengths)
    header += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    records = set()
    for name, rows in haps.items():
        for is_ref, loc, events, _ in rows:
            if is_ref or events == ".":
                continue
            contig = loc.rsplit(":", 1)[0]
            for e in events.split(","):
                pos, r, a = e.split(":")
                records.add((contig, int(pos), r, a))
    body = "".join("%s\t%d\t.\t%s\t%s\t.\t.\t.\n" % rec for rec in sorted(records))
    called = normalized("-", ref, header + body)

    active = [w for w in windows if w[6] == "active"]
    truth_events = {}
    for ev in normalized(truth, ref):
        start, end = ev[1] - 1, ev[1] - 1 + len(ev[2])
        for w in active:
            if w[1] == ev[0] and start < w[3] and end > w[2]:
                truth_events[ev] = w[0]
                break

    # Haplotype regions: the reference haplotype's region of each window.
    region_of = {}
    for name, rows in haps.items():
        refs = [r for r in rows if r[0]] or rows
        region_of[name] = refs[0][1]
    regions = sorted(set(region_of.values()))
    ref_seqs, cons = {}, {1: {}, 2: {}}
    if regions:
        ref_fa = run(["samtools", "faidx", ref] + regions)
        ref_seqs = dict(parse_fasta(ref_fa))
        for h in (1, 2):
            cons[h] = dict(parse_fasta(run(["bcftools", "consensus", "-H", str(h), truth],
                                           ref_fa)))

    ref_checked = ref_equal = 0
    for name, rows in haps.items():
        for is_ref, loc, _, bases in rows:
            if is_ref:
                ref_checked += 1
                ref_equal += ref_seqs.get(loc, "").upper() == bases.upper()

    hap_truth = hap_recalled = 0
    spelled = {}
    windows_with_truth = set(truth_events.values())
    for w in active:
        if w[0] not in windows_with_truth:
            continue
        rows = haps.get(w[0], [])
        have = {r[3].upper() for r in rows}
        region = region_of.get(w[0])
        ok = True
        for h in (1, 2):
            hap_truth += 1
            seq = cons[h].get(region, "").upper() if region else ""
            hit = bool(seq) and seq in have
            hap_recalled += hit
            ok = ok and hit
        spelled[w[0]] = ok

    stats = {}
    for kind in ("snp", "indel"):
        subset = [e for e in truth_events if (len(e[2]) == 1 == len(e[3])) == (kind == "snp")]
        stats[kind + "_truth"] = len(subset)
        stats[kind + "_recalled"] = sum(1 for e in subset if e in called)
    controls = [w for w in windows if w[6] == "control"]
    stats["hap_truth"] = hap_truth
    stats["hap_recalled"] = hap_recalled
    stats["ref_checked"] = ref_checked
    stats["ref_equal"] = ref_equal
    stats["control_windows"] = len(controls)
    stats["control_ref_only"] = sum(1 for w in controls
                                    if all(r[0] for r in haps.get(w[0], [])))
    stats["control_no_haplotype"] = sum(1 for w in controls if w[0] not in haps)
    for k, v in stats.items():
        print("%s\t%d" % (k, v))
    for e in sorted(truth_events):
        if e not in called:
            w = truth_events[e]
            print("miss\t%s\t%s:%d:%s:%s\tsame_haplotype=%s" %
                  (w, e[0], e[1], e[2], e[3], "yes" if spelled.get(w) else "no"))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
