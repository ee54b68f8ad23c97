#!/usr/bin/env bash
# Reads per second of whole QualCal runs at -t 1 and -t 8 on simulated data made by
# /work/shared/tools/make-simdata.sh (30x), and the speed-up between them.
# Usage: qualcal-throughput.sh <driver> <simdata dir> [out dir]
# The simdata dir holds ref/ref.fa, bam/SIM001.bam and truth/known_sites.vcf.gz.
set -euo pipefail
driver=$1
data=$2
out=${3:-$(mktemp -d)}
reads=$(samtools idxstats "$data/bam/SIM001.bam" | awk '{n += $3 + $4} END {print n}')
declare -A rate
for t in 1 8; do
  start=$(date +%s.%N)
  "$driver" -t "$t" -r "$data/ref/ref.fa" -i "$data/bam/SIM001.bam" \
    --algo QualCal -k "$data/truth/known_sites.vcf.gz" "$out/recal_t$t.table" 2>"$out/t$t.log"
  end=$(date +%s.%N)
  rate[$t]=$(echo "$reads / ($end - $start)" | bc -l)
  printf 'threads %d: %d reads in %.2f s, %.0f reads/s\n' "$t" "$reads" "$(echo "$end - $start" | bc -l)" "${rate[$t]}"
done
cmp "$out/recal_t1.table" "$out/recal_t8.table" && echo "tables of -t 1 and -t 8 are identical"
printf 'speed-up -t 8 / -t 1: %.2fx\n' "$(echo "${rate[8]} / ${rate[1]}" | bc -l)"
