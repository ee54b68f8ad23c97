#!/usr/bin/python3
"""Windows for the region harness, made from a truth VCF.

Active windows: every confident truth event widened by 50 bases, merged, cut into pieces of
at most 300 bases, then extended by 100 (within the contig). Control windows: as many, of 200
bases, whose extended window lies at least 1 kb from every truth event. Also writes the true
haplotypes of every extended window (samtools faidx | bcftools consensus -H 1 and -H 2) as
FASTA records named "<window>/1" and "<window>/2".

usage: make_windows.py truth.vcf.gz confident.bed ref.fa windows.tsv truth_haplotypes.fa
"""
import sys

from harness_util import parse_fasta, run

PAD, MAX_ACTIVE, EXTEND, CONTROL_LEN, CONTROL_GAP = 50, 300, 100, 200, 1000


def main(truth, bed, ref, windows_path, haplotypes_path):
    lengths = {}
    with open(ref + ".fai") as f:
        for line in f:
            name, length = line.split("\t")[:2]
            lengths[name] = int(length)
    confident = {}
    with open(bed) as f:
        for line in f:
            if line.strip() and not line.startswith(("#", "track", "browser")):
                c, s, e = line.split("\t")[:3]
                confident.setdefault(c, []).append((int(s), int(e)))
    events = {}
    for line in run(["bcftools", "query", "-f", "%CHROM\t%POS\t%REF\n", truth]).splitlines():
        c, pos, refAllele = line.split("\t")
        start = int(pos) - 1
        events.setdefault(c, []).append((start, start + len(refAllele)))

    windows = []
    for contig in sorted(events):
        length = lengths[contig]
        spans = sorted((max(0, s - PAD), min(length, e + PAD)) for s, e in events[contig]
                       if any(cs <= s and e <= ce for cs, ce in confident.get(contig, [])))
        merged = []
        for s, e in spans:
            if merged and s <= merged[-1][1]:
                merged[-1][1] = max(merged[-1][1], e)
            else:
                merged.append([s, e])
        for s, e in merged:
            pieces = -(-(e - s) // MAX_ACTIVE)
            step = -(-(e - s) // pieces)
            for a in range(s, e, step):
                b = min(e, a + step)
                windows.append(["A%04d" % (len(windows) + 1), contig, a, b,
                                max(0, a - EXTEND), min(length, b + EXTEND), "active"])
    active_count = len(windows)
    controls = 0
    for contig in sorted(events):
        length = lengths[contig]
        a = EXTEND
        while controls < active_count and a + CONTROL_LEN + EXTEND <= length:
            lo, hi = a - EXTEND, a + CONTROL_LEN + EXTEND
            if all(e + CONTROL_GAP <= lo or hi + CONTROL_GAP <= s for s, e in events[contig]):
                controls += 1
                windows.append(["C%04d" % controls, contig, a, a + CONTROL_LEN, lo, hi, "control"])
                a = hi + EXTEND
            else:
                a += 250

    with open(windows_path, "w") as out:
        out.write("#name\tcontig\tactive_start\tactive_end\text_start\text_end\tkind\n")
        for w in windows:
            out.write("\t".join(str(x) for x in w) + "\n")

    regions = ["%s:%d-%d" % (w[1], w[4] + 1, w[5]) for w in windows]
    names = {r: w[0] for r, w in zip(regions, windows)}
    ref_fasta = run(["samtools", "faidx", ref] + regions)
    with open(haplotypes_path, "w") as out:
        for h in (1, 2):
            seqs = parse_fasta(run(["bcftools", "consensus", "-H", str(h), truth], ref_fasta))
            for region, bases in seqs:
                out.write(">%s/%d\n%s\n" % (names[region], h, bases))


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
