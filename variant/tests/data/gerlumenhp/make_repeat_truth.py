#!/usr/bin/python3
"""Plants repeat length changes into a reference slice: homopolymer and dinucleotide repeats
of at least 4 copies gain or lose 1-3 units, heterozygous (one haplotype) or homozygous.
Writes the two haplotype FASTAs and the truth VCF (anchored on the base before the repeat).

usage: make_repeat_truth.py ref.fa contig hap1.fa hap2.fa truth.vcf seed spacing
"""
import random
import sys


def read_fasta(path, want):
    seq, name = [], None
    for line in open(path):
        if line.startswith(">"):
            name = line[1:].split()[0]
        elif name == want:
            seq.append(line.strip().upper())
    return "".join(seq)


def repeats(seq):
    """(pos, unit length, copies) of the repeats of units 1-2 with at least 4 copies."""
    out, v = [], 0
    while v < len(seq):
        nxt = v + 1
        for m in (1, 2):
            unit = seq[v:v + m]
            if len(unit) < m or "N" in unit or (m == 2 and unit[0] == unit[1]):
                continue
            n = 1
            while seq[v + n * m:v + (n + 1) * m] == unit:
                n += 1
            if n >= 4:
                out.append((v, m, n))
                nxt = v + (n - 1) * m
                break
        v = max(nxt, v + 1)
    return out


def main():
    ref, contig, h1, h2, vcf, seed, spacing = sys.argv[1:8]
    rng = random.Random(int(seed))
    seq = read_fasta(ref, contig)
    spacing = int(spacing)
    chosen, last = [], -spacing
    for v, m, n in repeats(seq):
        end = v + m * n
        # Clean flanks so that the repeat is unambiguous and reads map.
        if v - last < spacing or v < 20000 or end + 20000 > len(seq) or n > 20:
            continue
        if "N" in seq[v - 200:end + 200] or seq[v - 1] == seq[v] or seq[end] == seq[end - m]:
            continue
        k = rng.choice([-3, -2, -1, 1, 2, 3])
        if n + k < 2:
            k = -k
        gt = rng.choice(["0|1", "1|0", "1|1", "0|1", "1|0"])
        chosen.append((v, m, n, k, gt))
        last = v
    haps = [[], []]
    pos = 0
    records = []
    for v, m, n, k, gt in chosen:
        unit = seq[v:v + m]
        anchor = seq[v - 1]
        if k < 0:
            ref_allele, alt = seq[v - 1:v + (-k) * m], anchor
            alt_seq = ""
            cut = v + (-k) * m
        else:
            ref_allele, alt = anchor, anchor + unit * k
            alt_seq = unit * k
            cut = v
        for h in (0, 1):
            haps[h].append(seq[pos:v])
            haps[h].append(alt_seq if gt.split("|")[h] == "1" else seq[v:cut])
        pos = cut
        records.append((v, ref_allele, alt, gt, m, n, k))
    for h in (0, 1):
        haps[h].append(seq[pos:])
    for path, h in ((h1, 0), (h2, 1)):
        with open(path, "w") as out:
            text = "".join(haps[h])
            out.write(">%s\n" % contig)
            for i in range(0, len(text), 60):
                out.write(text[i:i + 60] + "\n")
    with open(vcf, "w") as out:
        out.write("##fileformat=VCFv4.2\n##contig=<ID=%s,length=%d>\n" % (contig, len(seq)))
        out.write('##INFO=<ID=RU,Number=1,Type=String,Description="Repeat unit">\n')
        out.write('##INFO=<ID=RC,Number=1,Type=Integer,Description="Reference copies">\n')
        out.write('##INFO=<ID=CHG,Number=1,Type=Integer,Description="Copies gained">\n')
        out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tSIM001\n")
        for v, r, a, gt, m, n, k in records:
            out.write("%s\t%d\t.\t%s\t%s\t.\tPASS\tRU=%s;RC=%d;CHG=%d\tGT\t%s\n"
                      % (contig, v, r, a, seq[v:v + m], n, k, gt))


main()
