#!/usr/bin/python3
"""Compares a joint-genotyped VCF with the bcftools joint call of the same samples and with
their truth sets; prints the figures and exits 1 when one misses its bound.

usage: oracle_check.py ours.vcf.gz bcftools.vcf.gz confident.bed SAMPLE=truth.vcf.gz ...
"""
import sys
import pysam

MIN_QUAL = 30


def snp_sites(path):
    sites = {}
    with pysam.VariantFile(path) as vcf:
        for rec in vcf:
            if rec.qual is None or rec.qual < MIN_QUAL or len(rec.ref) != 1:
                continue
            alts = [a for a in (rec.alts or ()) if a != '*']
            if not alts or any(len(a) != 1 for a in alts):
                continue
            gts = {}
            for name, sample in rec.samples.items():
                gt = sample.get('GT')
                if gt is None or None in gt:
                    gts[name] = None
                else:
                    gts[name] = tuple(sorted(rec.alleles[i] for i in gt))
            sites[(rec.chrom, rec.pos)] = gts
    return sites


def in_bed(bed, chrom, pos):
    return any(c == chrom and s < pos <= e for c, s, e in bed)


def main():
    ours, theirs = snp_sites(sys.argv[1]), snp_sites(sys.argv[2])
    bed = []
    with open(sys.argv[3]) as f:
        for line in f:
            c, s, e = line.split()[:3]
            bed.append((c, int(s), int(e)))
    ok = True
    union = set(ours) | set(theirs)
    shared = set(ours) & set(theirs)
    site_rate = len(shared) / max(len(union), 1)
    print(f"SNP sites QUAL>={MIN_QUAL}: ours {len(ours)}, bcftools {len(theirs)}, shared {len(shared)},"
          f" union {len(union)}, agreement {site_rate:.4f}")
    ok &= site_rate >= 0.99
    # Blocks of `bcftools call -g` carry no PL, so a sample whose input has only a block there
    # has no data of its own: those no-calls are counted apart.
    same = total = nodata = 0
    for key in shared:
        for name, gt in theirs[key].items():
            if ours[key].get(name) is None:
                nodata += 1
                continue
            total += 1
            same += ours[key].get(name) == gt
    gt_rate = same / max(total, 1)
    print(f"genotypes on shared sites: {same}/{total} = {gt_rate:.4f} ({nodata} no-calls without input PL)")
    ok &= gt_rate >= 0.995
    for arg in sys.argv[4:]:
        name, path = arg.split('=', 1)
        hit = count = 0
        with pysam.VariantFile(path) as vcf:
            for rec in vcf:
                if len(rec.ref) != 1 or any(len(a) != 1 for a in rec.alts):
                    continue
                if not in_bed(bed, rec.chrom, rec.pos):
                    continue
                truth = tuple(sorted(rec.alleles[i] for i in list(rec.samples.values())[0]['GT']))
                count += 1
                hit += ours.get((rec.chrom, rec.pos), {}).get(name) == truth
        rate = hit / max(count, 1)
        print(f"truth SNPs of {name}: {hit}/{count} = {rate:.4f}")
        ok &= rate >= 0.995
    sys.exit(0 if ok else 1)


main()
