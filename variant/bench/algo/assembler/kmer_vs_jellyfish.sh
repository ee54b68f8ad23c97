#!/usr/bin/env bash
# K-mers interned per second by KmerTable::kmerize on every region-harness input of the 30x
# slice, against `jellyfish count -t 1` on the same bytes (the inputs repeated REPEAT times so
# that jellyfish's start-up does not count). Prints both rates and their ratio per k.
#   usage: kmer_vs_jellyfish.sh <build dir> [REPEAT]
set -euo pipefail
BUILD=${1:?build dir}
REPEAT=${2:-20}
SRC=$(cd "$(dirname "$0")/../../.." && pwd)
DATA=$SRC/tests/data/sim30
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

/usr/bin/python3 "$SRC/tests/algo/assembler/harness/make_windows.py" "$DATA/germline.truth.vcf.gz" \
  "$DATA/confident.bed" "$DATA/ref.fa" "$WORK/windows.tsv" "$WORK/truth.fa" 2>/dev/null
"$BUILD/variant/tests/algo/assembler/harness/region_harness" --ref "$DATA/ref.fa" \
  --bam "$DATA/SIM001.bam" --windows "$WORK/windows.tsv" --dump-inputs > "$WORK/inputs.fa"
for _ in $(seq "$REPEAT"); do cat "$WORK/inputs.fa"; done > "$WORK/repeated.fa"

HX_KMER_BENCH_INPUT="$WORK/inputs.fa" "$BUILD/variant/bench/algo/assembler/bench_assembler" \
  --benchmark_filter=BM_KmerizeHarnessInputs --benchmark_format=csv 2>/dev/null > "$WORK/ours.csv"

for k in 10 25; do
  kmers=$(awk -v k=$k '!/^>/ { n = length($0) - k + 1; if (n > 0) s += n } END { print s }' "$WORK/repeated.fa")
  start=$(date +%s.%N)
  jellyfish count -m "$k" -s 4M -t 1 -o "$WORK/k.jf" "$WORK/repeated.fa"
  end=$(date +%s.%N)
  ours=$(awk -F, -v k=$k '$1 ~ "BM_KmerizeHarnessInputs/" k "\"" { print $7 }' "$WORK/ours.csv")
  awk -v k="$k" -v n="$kmers" -v s="$start" -v e="$end" -v o="$ours" 'BEGIN {
    jf = n / (e - s)
    printf "k=%d  kmerize %.3g k-mers/s  jellyfish -t 1 %.3g k-mers/s  ratio %.2f\n", k, o, jf, o / jf }'
done
