#!/usr/bin/python3
"""Writes COUNT single-sample GVCFs (bgzip + tabix) over the first LENGTH bases of a contig:
each sample carries some of a shared pool of SNP and deletion sites (het or hom, with PLs
that fit), and reference blocks everywhere else. Deterministic for a given seed.

usage: make_gvcfs.py REF.fa CONTIG LENGTH COUNT OUT_DIR [SEED]
"""
import os
import random
import sys

import pysam

HEADER = """##fileformat=VCFv4.2
##ALT=<ID=NON_REF,Description="Represents any possible alternative allele at this location">
##INFO=<ID=END,Number=1,Type=Integer,Description="Stop position of the interval">
##INFO=<ID=DP,Number=1,Type=Integer,Description="Approximate read depth">
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">
##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Read depth">
##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">
##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description="Minimum DP observed within the GVCF block">
##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Phred-scaled genotype likelihoods">
##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)
##GVCFBlock20-99=minGQ=20(inclusive),maxGQ=99(exclusive)
"""


def main():
    ref_path, contig, length, count, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    rng = random.Random(int(sys.argv[6]) if len(sys.argv) > 6 else 1)
    fasta = pysam.FastaFile(ref_path)
    seq = fasta.fetch(contig, 0, length).upper()
    contig_length = fasta.get_reference_length(contig)
    # Shared pool: (0-based pos, REF, ALT), at least 12 bases apart.
    pool, pos = [], 20
    while pos < length - 20:
        if rng.random() < 0.7:
            ref = seq[pos]
            pool.append((pos, ref, rng.choice([b for b in "ACGT" if b != ref])))
        else:
            size = rng.randint(1, 4)
            pool.append((pos, seq[pos:pos + size + 1], seq[pos]))
        pos += rng.randint(12, 60)
    os.makedirs(out, exist_ok=True)
    for s in range(count):
        name = f"G{s:04d}"
        lines = [HEADER, f"##contig=<ID={contig},length={contig_length}>\n",
                 f"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t{name}\n"]
        nxt = 0

        def block(start, end):
            if start < end:
                dp = rng.randint(8, 40)
                gq = min(99, 3 * dp)
                lines.append(f"{contig}\t{start + 1}\t.\t{seq[start]}\t<NON_REF>\t.\t.\tEND={end}\t"
                             f"GT:DP:GQ:MIN_DP:PL\t0/0:{dp}:{gq}:{dp - 2}:0,{gq},{10 * dp}\n")

        for pos, ref, alt in pool:
            if rng.random() > 0.3 or pos < nxt:
                continue
            block(nxt, pos)
            dp = rng.randint(10, 40)
            if rng.random() < 0.6:
                gt, ad, pl = "0/1", f"{dp // 2},{dp - dp // 2},0", f"{8 * dp},0,{8 * dp},{9 * dp},{9 * dp},{18 * dp}"
            else:
                gt, ad, pl = "1/1", f"0,{dp},0", f"{15 * dp},{3 * dp},0,{15 * dp},{3 * dp},{15 * dp}"
            lines.append(f"{contig}\t{pos + 1}\t.\t{ref}\t{alt},<NON_REF>\t{5 * dp}\t.\tDP={dp}\t"
                         f"GT:AD:DP:GQ:PL\t{gt}:{ad}:{dp}:99:{pl}\n")
            nxt = pos + len(ref)
        block(nxt, length)
        path = os.path.join(out, name + ".g.vcf")
        with open(path, "w") as f:
            f.writelines(lines)
        pysam.tabix_index(path, preset="vcf", force=True)


main()
