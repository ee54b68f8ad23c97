#!/usr/bin/env bash
# HsMetricAlgo against Picard's CollectHsMetrics on the same reads and interval lists:
# wall-clock times, their ratio, and the largest relative difference of the columns both
# compute the same way.
#
#   variant/bench/algo/metrics/hs_vs_picard.sh [build_dir] [input.bam] [ref.fa]
#
# Targets: TARGETS seeded intervals of 80 to 300 bases over the reference (default 3000),
# baits the same padded by 50 bases, both made with Picard's BedToIntervalList (the
# reference needs its .dict). Environment: THREADS (default 8). Full-size input:
# make-simdata.sh with REGIONS="chr20_10M=20:10000001-20000000", 30x.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
INPUT=${2:-$ROOT/variant/tests/data/sim/SIM001.bam}
REF=${3:-$ROOT/variant/tests/data/sim/ref.fa}
THREADS=${THREADS:-8}
TARGETS=${TARGETS:-3000}
DRIVER="$BUILD_DIR/variant/src/driver/driver"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
now() { date +%s.%N; }

/usr/bin/python3 - "$REF.fai" "$TARGETS" "$WORK" <<'PY'
import random, sys
fai, count, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
contigs = [(l.split("\t")[0], int(l.split("\t")[1])) for l in open(fai)]
total = sum(n for _, n in contigs)
rng = random.Random(7)
rows = []
for name, length in contigs:
    for _ in range(max(1, count * length // total)):
        size = rng.randint(80, 300)
        start = rng.randint(0, length - size)
        rows.append((name, start, start + size, length))
rows.sort()
with open(work + "/targets.bed", "w") as t, open(work + "/baits.bed", "w") as b:
    for i, (c, s, e, n) in enumerate(rows):
        t.write(f"{c}\t{s}\t{e}\tt{i}\n")
        b.write(f"{c}\t{max(0, s - 50)}\t{min(n, e + 50)}\tb{i}\n")
PY
for k in targets baits; do
  java -jar /usr/share/java/picard.jar BedToIntervalList I="$WORK/$k.bed" \
    O="$WORK/$k.interval_list" SD="${REF%.*}.dict" 2>/dev/null
done

t0=$(now)
"$DRIVER" -t "$THREADS" -r "$REF" -i "$INPUT" --algo HsMetricAlgo \
    --targets_list "$WORK/targets.interval_list" --baits_list "$WORK/baits.interval_list" \
    "$WORK/ours.txt" 2>/dev/null
t1=$(now)
java -jar /usr/share/java/picard.jar CollectHsMetrics I="$INPUT" R="$REF" O="$WORK/picard.txt" \
    TARGET_INTERVALS="$WORK/targets.interval_list" BAIT_INTERVALS="$WORK/baits.interval_list" \
    VALIDATION_STRINGENCY=SILENT 2>/dev/null
t2=$(now)
ours=$(echo "$t1 - $t0" | bc -l)
picard=$(echo "$t2 - $t1" | bc -l)
printf 'HsMetricAlgo %.2fs  CollectHsMetrics %.2fs  ratio %.1fx\n' "$ours" "$picard" \
    "$(echo "$picard / $ours" | bc -l)"

/usr/bin/python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
def row(path):
    lines = [l.rstrip("\n") for l in open(path)]
    i = next(k for k, l in enumerate(lines) if l.startswith("BAIT_SET\t"))
    return dict(zip(lines[i].split("\t"), lines[i + 1].split("\t")))
ours, theirs = row(work + "/ours.txt"), row(work + "/picard.txt")
same = ["TOTAL_READS", "PF_READS", "PF_UNIQUE_READS", "PF_UQ_READS_ALIGNED", "PF_BASES_ALIGNED",
        "PF_UQ_BASES_ALIGNED", "ON_BAIT_BASES", "NEAR_BAIT_BASES", "OFF_BAIT_BASES",
        "ON_TARGET_BASES", "BAIT_TERRITORY", "TARGET_TERRITORY", "HS_LIBRARY_SIZE",
        "MEAN_TARGET_COVERAGE", "ZERO_CVG_TARGETS_PCT", "PCT_EXC_DUPE", "PCT_EXC_OVERLAP",
        "PCT_TARGET_BASES_1X", "PCT_TARGET_BASES_10X", "PCT_TARGET_BASES_20X",
        "PCT_TARGET_BASES_30X", "FOLD_ENRICHMENT"]
worst, where = 0.0, ""
for c in same:
    a, b = float(ours[c]), float(theirs[c])
    d = abs(a - b) / max(abs(a), abs(b), 1e-12)
    if d > worst:
        worst, where = d, c
print("columns compared %d, largest relative difference %g (%s)" % (len(same), worst, where))
PY
