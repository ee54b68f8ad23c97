#!/usr/bin/env bash
# WgsMetricsAlgo against Picard's CollectWgsMetrics (USE_FAST_ALGORITHM=true) and against
# `mosdepth -n`, and InsertSizeMetricAlgo against CollectInsertSizeMetrics, at the same
# thread count: best wall-clock times, their ratios, and the main columns side by side.
#
#   variant/bench/algo/metrics/wgs_vs_picard.sh [build_dir] [input.bam] [ref.fa]
#
# Environment: THREADS (default 8), RUNS (default 3; the best run of each counts).
# Full-size input: make-simdata.sh with REGIONS="chr20_10M=20:10000001-20000000", 30x.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
INPUT=${2:-$ROOT/variant/tests/data/sim/SIM001.bam}
REF=${3:-$ROOT/variant/tests/data/sim/ref.fa}
THREADS=${THREADS:-8}
RUNS=${RUNS:-3}
DRIVER="$BUILD_DIR/variant/src/driver/driver"
PICARD="java -jar /usr/share/java/picard.jar"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

now() { date +%s.%N; }
best() { sort -g | head -1; }
elapsed() { echo "$2 - $1" | bc -l; }

wgs=() pwgs=() mos=() is=() pis=()
for _ in $(seq 1 "$RUNS"); do
    t0=$(now)
    "$DRIVER" -t "$THREADS" -r "$REF" -i "$INPUT" --algo WgsMetricsAlgo "$WORK/wgs.txt" 2>/dev/null
    t1=$(now)
    $PICARD CollectWgsMetrics I="$INPUT" R="$REF" O="$WORK/picard.wgs" USE_FAST_ALGORITHM=true \
        VALIDATION_STRINGENCY=SILENT 2>/dev/null
    t2=$(now)
    mosdepth -n -t "$THREADS" -f "$REF" "$WORK/mos" "$INPUT"
    t3=$(now)
    "$DRIVER" -t "$THREADS" -r "$REF" -i "$INPUT" --algo InsertSizeMetricAlgo "$WORK/is.txt" 2>/dev/null
    t4=$(now)
    $PICARD CollectInsertSizeMetrics I="$INPUT" O="$WORK/picard.is" H="$WORK/is.pdf" \
        VALIDATION_STRINGENCY=SILENT 2>/dev/null
    t5=$(now)
    wgs+=("$(elapsed "$t0" "$t1")") pwgs+=("$(elapsed "$t1" "$t2")") mos+=("$(elapsed "$t2" "$t3")")
    is+=("$(elapsed "$t3" "$t4")") pis+=("$(elapsed "$t4" "$t5")")
done

/usr/bin/python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
def table(path, first):
    cols = None
    for line in open(path):
        line = line.rstrip("\n")
        if cols is None:
            if line.startswith(first + "\t"): cols = line.rstrip("\t").split("\t")
        else:
            return dict(zip(cols, line.rstrip("\t").split("\t")))
ours, theirs = table(f"{work}/wgs.txt", "GENOME_TERRITORY"), table(f"{work}/picard.wgs", "GENOME_TERRITORY")
for c in ["GENOME_TERRITORY", "MEAN_COVERAGE", "SD_COVERAGE", "MEDIAN_COVERAGE", "MAD_COVERAGE",
          "PCT_EXC_DUPE", "PCT_EXC_UNPAIRED", "PCT_EXC_BASEQ", "PCT_EXC_OVERLAP", "PCT_EXC_TOTAL",
          "PCT_10X", "PCT_20X", "PCT_30X", "HET_SNP_SENSITIVITY", "HET_SNP_Q"]:
    print(f"{c:22s} ours {ours[c]:>12s}  picard {theirs[c]:>12s}")
ours, theirs = table(f"{work}/is.txt", "MEDIAN_INSERT_SIZE"), table(f"{work}/picard.is", "MEDIAN_INSERT_SIZE")
for c in ["MEDIAN_INSERT_SIZE", "MEDIAN_ABSOLUTE_DEVIATION", "MEAN_INSERT_SIZE", "STANDARD_DEVIATION", "READ_PAIRS"]:
    print(f"{c:26s} ours {ours[c]:>12s}  picard {theirs[c]:>12s}")
PY

W=$(printf '%s\n' "${wgs[@]}" | best) P=$(printf '%s\n' "${pwgs[@]}" | best)
M=$(printf '%s\n' "${mos[@]}" | best) I=$(printf '%s\n' "${is[@]}" | best)
Q=$(printf '%s\n' "${pis[@]}" | best)
printf 'WgsMetricsAlgo %.2fs  CollectWgsMetrics(fast) %.2fs  speed-up %.1fx (target >= 10x)\n' \
    "$W" "$P" "$(echo "$P / $W" | bc -l)"
printf 'WgsMetricsAlgo %.2fs  mosdepth -n %.2fs  time ratio %.2f (target <= 2)\n' \
    "$W" "$M" "$(echo "$W / $M" | bc -l)"
printf 'InsertSizeMetricAlgo %.2fs  CollectInsertSizeMetrics %.2fs  speed-up %.1fx (target >= 8x)\n' \
    "$I" "$Q" "$(echo "$Q / $I" | bc -l)"
