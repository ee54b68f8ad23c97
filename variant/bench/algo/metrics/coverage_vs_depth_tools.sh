#!/usr/bin/env bash
# CoverageMetrics against samtools depth and mosdepth on the same reads: wall-clock times and
# their ratios, and whether the per-locus depths agree with samtools depth -a.
#
#   variant/bench/algo/metrics/coverage_vs_depth_tools.sh [build_dir] [input.bam] [ref.fa]
#
# Environment: THREADS (default 8). Full-size input: make-simdata.sh with
# REGIONS="chr20_10M=20:10000001-20000000", 30x.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
INPUT=${2:-$ROOT/variant/tests/data/sim/SIM001.bam}
REF=${3:-$ROOT/variant/tests/data/sim/ref.fa}
THREADS=${THREADS:-8}
DRIVER="$BUILD_DIR/variant/src/driver/driver"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

t0=$(now)
"$DRIVER" -t "$THREADS" -r "$REF" -i "$INPUT" --algo CoverageMetrics "$WORK/cov" 2>/dev/null
t1=$(now)
samtools depth -a "$INPUT" > "$WORK/samtools.depth"
t2=$(now)
(cd "$WORK" && mosdepth -t "$THREADS" m "$INPUT")
t3=$(now)
"$DRIVER" -t "$THREADS" -r "$REF" -i "$INPUT" --algo CoverageMetrics --omit_base_output \
    "$WORK/nobase" 2>/dev/null
t4=$(now)
(cd "$WORK" && mosdepth -n --by 1000 -t "$THREADS" mb "$INPUT")
t5=$(now)

ours=$(elapsed "$t0" "$t1")
sam=$(elapsed "$t1" "$t2")
mos=$(elapsed "$t2" "$t3")
nobase=$(elapsed "$t3" "$t4")
mosby=$(elapsed "$t4" "$t5")
printf 'per-locus:  CoverageMetrics %.2fs  samtools depth -a %.2fs (%.2fx)  mosdepth %.2fs (ours/mosdepth %.2f)\n' \
    "$ours" "$sam" "$(echo "$sam / $ours" | bc -l)" "$mos" "$(echo "$ours / $mos" | bc -l)"
printf 'no per-locus rows:  CoverageMetrics %.2fs  mosdepth -n --by 1000 %.2fs (ours/mosdepth %.2f)\n' \
    "$nobase" "$mosby" "$(echo "$nobase / $mosby" | bc -l)"

# Loci of ours whose Total_Depth differs from samtools depth -a.
awk 'NR == FNR {d[$1 ":" $2] = $3; next} FNR > 1 {if (d[$1] != $2) bad++; n++}
     END {printf "loci compared %d, differing %d\n", n, bad + 0}' "$WORK/samtools.depth" "$WORK/cov"
