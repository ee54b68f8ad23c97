#!/usr/bin/env bash
# Turns a gVCF of `bcftools call -g` into the GVCF form the joint genotyper reads: the sample
# renamed, "<*>" and the reference blocks' "." ALT written as "<NON_REF>" (their AD
# extended by a 0 for it), and the ALT and
# block-band header lines added. Usage: to_gvcf.sh in.g.vcf.gz out.g.vcf.gz SAMPLE
set -euo pipefail
in=$1 out=$2 sample=$3
bgzip -dc "$in" | awk -v OFS='\t' -v s="$sample" '
  /^##/ { print; next }
  /^#CHROM/ {
    print "##ALT=<ID=NON_REF,Description=\"Represents any possible alternative allele at this location\">"
    print "##GVCFBlock0-10=minGQ=0(inclusive),maxGQ=10(exclusive)"
    $10 = s; print; next }
  $5 == "." {
    # A block: its AD gains the count of the new ALT.
    $5 = "<NON_REF>"
    n = split($9, keys, ":"); split($10, values, ":")
    for (i = 1; i <= n; ++i) if (keys[i] == "AD" && values[i] != ".") values[i] = values[i] ",0"
    $10 = values[1]; for (i = 2; i <= n; ++i) $10 = $10 ":" values[i]
    print; next }
  { gsub(/<\*>/, "<NON_REF>", $5); print }' |
  bgzip -c > "$out"
tabix -f -p vcf "$out"
