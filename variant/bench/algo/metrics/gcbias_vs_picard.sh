#!/usr/bin/env bash
# GCBias against Picard's CollectGcBiasMetrics on the same reads (same levels, duplicates also
# left out): wall-clock times, their ratio, and the largest difference of any summary value.
#
#   variant/bench/algo/metrics/gcbias_vs_picard.sh [build_dir] [input.bam] [ref.fa]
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

t0=$(now)
"$DRIVER" -t "$THREADS" -r "$REF" -i "$INPUT" --algo GCBias --accum_level READ_GROUP,SAMPLE \
    --also_ignore_duplicates --summary "$WORK/ours_sum.txt" "$WORK/ours.txt" 2>/dev/null
t1=$(now)
java -jar /usr/share/java/picard.jar CollectGcBiasMetrics I="$INPUT" R="$REF" \
    O="$WORK/picard.txt" S="$WORK/picard_sum.txt" CHART="$WORK/picard.pdf" \
    METRIC_ACCUMULATION_LEVEL=ALL_READS METRIC_ACCUMULATION_LEVEL=SAMPLE \
    METRIC_ACCUMULATION_LEVEL=READ_GROUP ALSO_IGNORE_DUPLICATES=true \
    VALIDATION_STRINGENCY=SILENT 2>/dev/null
t2=$(now)
ours=$(echo "$t1 - $t0" | bc -l)
picard=$(echo "$t2 - $t1" | bc -l)
printf 'GCBias %.2fs  CollectGcBiasMetrics %.2fs  ratio %.1fx\n' "$ours" "$picard" \
    "$(echo "$picard / $ours" | bc -l)"

# Summary values (GC_DROPOUT without GC 50, which Picard leaves out of it) side by side.
/usr/bin/python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
def rows(path):
    out, cols = {}, None
    for line in open(path):
        line = line.rstrip("\n")
        if cols is None:
            if line.startswith("ACCUMULATION_LEVEL\t"): cols = line.split("\t")
        elif not line: break
        else:
            f = dict(zip(cols, line.split("\t")))
            out[(f["ACCUMULATION_LEVEL"], f["READS_USED"], f["SAMPLE"], f["LIBRARY"],
                 f["READ_GROUP"], f.get("GC"))] = f
    return out
ours, theirs = rows(work + "/ours_sum.txt"), rows(work + "/picard_sum.txt")
worst = 0.0
for key, f in theirs.items():
    for c in ("TOTAL_CLUSTERS", "ALIGNED_READS", "AT_DROPOUT", "GC_NC_0_19", "GC_NC_20_39",
              "GC_NC_40_59", "GC_NC_60_79", "GC_NC_80_100"):
        worst = max(worst, abs(float(ours[key][c]) - float(f[c])))
d_ours, d_theirs = rows(work + "/ours.txt"), rows(work + "/picard.txt")
for key, f in d_theirs.items():
    if int(f["WINDOWS"]) == 0: continue
    for c in ("WINDOWS", "READ_STARTS", "MEAN_BASE_QUALITY", "NORMALIZED_COVERAGE",
              "ERROR_BAR_WIDTH"):
        worst = max(worst, abs(float(d_ours[key][c]) - float(f[c])))
print("summary rows %d, detail rows with windows %d, largest difference %g"
      % (len(theirs), sum(1 for f in d_theirs.values() if int(f["WINDOWS"])), worst))
PY
