#!/usr/bin/python3
"""Writes random diploid PL sites for the allele-count benchmark and its bcftools peer:
<dir>/pl_<samples>_<alts>.txt (one site per line, every sample's PLs comma-separated, samples
separated by blanks) and <dir>/pl_<samples>_<alts>.vcf with the same PLs.

Allele frequencies are log-uniform between 1/(2N) and 1/2 (mostly rare variants, as in a
population), genotypes follow Hardy-Weinberg, and a sample's PL of a genotype grows with its
depth and with the copies it differs from the true genotype.

usage: make_pl_sites.py <dir> <samples> <alts> <sites> [seed]"""
import math
import random
import sys


def genotypes(n):
    return [(a, b) for b in range(n) for a in range(b + 1)]


def main():
    out, samples, alts, sites = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
    gts = genotypes(alts + 1)
    stem = "%s/pl_%d_%d" % (out, samples, alts)
    with open(stem + ".txt", "w") as txt, open(stem + ".vcf", "w") as vcf:
        vcf.write("##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000000>\n")
        # bcftools call -m weighs alleles by QS: here one more than the allele's true copies.
        vcf.write('##INFO=<ID=QS,Number=R,Type=Float,Description="Allele quality sums">\n')
        vcf.write('##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Phred-scaled genotype '
                  'likelihoods">\n')
        vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" +
                  "\t".join("S%d" % (i + 1) for i in range(samples)) + "\n")
        for s in range(sites):
            lo = math.log10(1.0 / (2 * samples))
            total = 10 ** rng.uniform(lo, math.log10(0.5))
            freqs = [rng.random() for _ in range(alts)]
            norm = sum(freqs)
            freqs = [1 - total] + [total * f / norm for f in freqs]
            pls = []
            copies = [1] * (alts + 1)
            for _ in range(samples):
                truth = sorted(rng.choices(range(alts + 1), weights=freqs, k=2))
                for a in truth:
                    copies[a] += 1
                depth = rng.randint(3, 30)
                row = []
                for a, b in gts:
                    diff = sum(1 for x, y in zip(sorted((a, b)), truth) if x != y)
                    row.append(min(255, int(round(diff * depth * 3 * rng.uniform(0.8, 1.2)))))
                m = min(row)
                pls.append(",".join(str(p - m) for p in row))
            txt.write(" ".join(pls) + "\n")
            vcf.write("chr1\t%d\t.\tA\t%s\t.\t.\tQS=%s\tPL\t%s\n" %
                      (s + 1, ",".join("CGT"[:alts]), ",".join(str(c) for c in copies),
                       "\t".join(pls)))


main()
