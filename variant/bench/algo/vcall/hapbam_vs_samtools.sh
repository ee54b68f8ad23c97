#!/usr/bin/env bash
# Wall time of writing the haplotype BAM of every mapped read (eight shard parts on their own
# threads, merged in order with an eight-thread compression pool, plus the index) against
# `samtools sort -@8` and `samtools index` on the same records. Prints both medians and the
# ratio (target: at least as fast as samtools, ratio <= 1).
#
# usage: hapbam_vs_samtools.sh <bench_vcall> [input.bam]    env: RUNS (default 5)
# Without an input the default simulated data is made with make-simdata.sh (germline only).
set -euo pipefail
BENCH=$1
IN=${2:-}
RUNS=${RUNS:-5}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
if [ -z "$IN" ]; then
  OUT=$WORK/sim DO_SOMATIC=0 bash /work/shared/tools/make-simdata.sh >/dev/null
  IN=$WORK/sim/bam/SIM001.bam
fi
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }

ours=$(HX_BENCH_BAM=$IN HX_BENCH_HAPBAM_OUT=$WORK/hap.bam "$BENCH" \
         --benchmark_filter=BM_HapBamAllReads --benchmark_repetitions="$RUNS" \
         --benchmark_format=csv 2>/dev/null \
       | awk -F, '$1 ~ /BM_HapBamAllReads\/real_time_median/ {print $3}')
samtools quickcheck "$WORK/hap.bam"
records=$(samtools view -c "$WORK/hap.bam")

theirs=$(for i in $(seq "$RUNS"); do
  s=$(date +%s.%N)
  samtools sort -@8 -o "$WORK/sorted.bam" "$WORK/hap.bam" 2>/dev/null
  samtools index "$WORK/sorted.bam"
  e=$(date +%s.%N)
  echo "($e - $s) * 1000" | bc -l
done | median)

printf 'records %s\nhaplotype BAM (ms) %.1f\nsamtools sort -@8 + index (ms) %.1f\nratio %.2f\n' \
  "$records" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN{print a / b}')"
