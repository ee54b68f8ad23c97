#!/usr/bin/env bash
# The haplotype caller's active-region engine on simulated 30x data:
#  - coverage: `dbgloc='*#1'` prints one "@region ext" line per assembly task; the regions
#    are intersected with the truth inside confident.bed by bedtools (targets: at least
#    99.5% of SNPs and 99% of indels inside a region, none longer than max_region_size),
#    and the share of the genome the regions cover is printed;
#  - scan speed: the scan alone (`--assemble_mode 5` runs no assembler) at -t 1 against
#    `samtools mpileup -B -q 20 -Q 10` over the same contigs (positions per second; target
#    ratio >= 1);
#  - scan plus assembly at -t 1 and -t 8 (target speed-up 6x).
#
# usage: haplotyper_regions.sh <driver> <simdata dir>    env: RUNS (default 3)
set -euo pipefail
DRIVER=$1
SIM=$2
RUNS=${RUNS:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
REF=$SIM/ref/ref.fa BAM=$SIM/bam/SIM001.bam TRUTH=$SIM/truth/germline.truth.vcf.gz
CONF=$SIM/truth/confident.bed
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
timed() { local t0; t0=$(now); "$@" >/dev/null 2>&1; echo "$(now) - $t0" | bc; }

# Coverage of the truth by the printed regions.
dbgloc='*#1' "$DRIVER" -t 8 -r "$REF" -i "$BAM" --algo Haplotyper "$WORK/out.vcf.gz" \
  2> "$WORK/debug.txt"
grep '^@' "$WORK/debug.txt" | awk '{split(substr($1,2),a,/[:-]/); print a[1]"\t"a[2]-1"\t"a[3]}' \
  | sort -k1,1 -k2,2n > "$WORK/regions.bed"
MAXLEN=$(awk '{l=$3-$2; if (l>m) m=l} END{print m+0}' "$WORK/regions.bed")
bcftools norm -f "$REF" -m -any "$TRUTH" 2>/dev/null | bcftools view -T "$CONF" -Ov 2>/dev/null \
  > "$WORK/truth.vcf"
for kind in snps indels; do
  bcftools view -v "$kind" -Ov "$WORK/truth.vcf" > "$WORK/$kind.vcf"
  total=$(grep -vc '^#' "$WORK/$kind.vcf" || true)
  hit=$(bedtools intersect -u -a "$WORK/$kind.vcf" -b "$WORK/regions.bed" | grep -vc '^#' || true)
  echo "$kind in regions: $hit / $total" \
    "($(echo "scale=4; 100 * $hit / ($total + ($total == 0))" | bc)%)"
done
covered=$(bedtools merge -i "$WORK/regions.bed" | awk '{s+=$3-$2} END{print s+0}')
genome=$(awk '{s+=$2} END{print s}' "$REF.fai")
echo "regions: $(wc -l < "$WORK/regions.bed"), longest $MAXLEN bases, genome covered:" \
  "$(echo "scale=4; 100 * $covered / $genome" | bc)%"

# Scan speed against samtools mpileup, one thread each.
ours=$(for i in $(seq "$RUNS"); do timed "$DRIVER" -t 1 -r "$REF" -i "$BAM" --algo Haplotyper \
  --assemble_mode 5 "$WORK/scan.vcf.gz"; done | median)
peer=$(for i in $(seq "$RUNS"); do timed samtools mpileup -B -q 20 -Q 10 -f "$REF" \
  -o "$WORK/pileup.txt" "$BAM"; done | median)
echo "scan: ${ours}s, samtools mpileup: ${peer}s," \
  "positions/s ratio (ours/peer): $(echo "scale=3; $peer / $ours" | bc)"

# Scan plus assembly, 1 and 8 threads.
one=$(for i in $(seq "$RUNS"); do timed "$DRIVER" -t 1 -r "$REF" -i "$BAM" --algo Haplotyper \
  "$WORK/a.vcf.gz"; done | median)
eight=$(for i in $(seq "$RUNS"); do timed "$DRIVER" -t 8 -r "$REF" -i "$BAM" --algo Haplotyper \
  "$WORK/b.vcf.gz"; done | median)
echo "scan+assembly: -t 1 ${one}s, -t 8 ${eight}s, speed-up $(echo "scale=2; $one / $eight" | bc)x"
