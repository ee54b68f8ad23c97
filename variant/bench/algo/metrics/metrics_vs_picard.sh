#!/usr/bin/env bash
# The five read-metric reports in one driver run against Picard's CollectMultipleMetrics with
# the same programs (tables compared, wall-clock times and their ratio), and AlignmentStat
# alone against `samtools stats -r`, both at the same thread count.
#
#   variant/bench/algo/metrics/metrics_vs_picard.sh [build_dir] [input.bam] [ref.fa]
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

ours=() picard=() alone=() stats=()
for _ in $(seq 1 "$RUNS"); do
    t0=$(now)
    "$DRIVER" -t "$THREADS" -r "$REF" -i "$INPUT" \
        --algo AlignmentStat "$WORK/aln.txt" --algo QualityYield "$WORK/qy.txt" \
        --algo MeanQualityByCycle "$WORK/mq.txt" --algo QualDistribution "$WORK/qd.txt" \
        --algo BaseDistributionByCycle "$WORK/bd.txt" 2>/dev/null
    t1=$(now)
    $PICARD CollectMultipleMetrics I="$INPUT" R="$REF" O="$WORK/picard" \
        PROGRAM=null PROGRAM=CollectAlignmentSummaryMetrics PROGRAM=CollectQualityYieldMetrics \
        PROGRAM=MeanQualityByCycle PROGRAM=QualityScoreDistribution \
        PROGRAM=CollectBaseDistributionByCycle VALIDATION_STRINGENCY=SILENT 2>/dev/null
    t2=$(now)
    "$DRIVER" -t "$THREADS" -r "$REF" -i "$INPUT" --algo AlignmentStat "$WORK/alone.txt" 2>/dev/null
    t3=$(now)
    samtools stats -@ "$THREADS" -r "$REF" "$INPUT" > "$WORK/stats.txt"
    t4=$(now)
    ours+=("$(elapsed "$t0" "$t1")") picard+=("$(elapsed "$t1" "$t2")")
    alone+=("$(elapsed "$t2" "$t3")") stats+=("$(elapsed "$t3" "$t4")")
done

# Every value Picard prints (the 21 alignment columns, every cycle and quality it lists) must
# match: integers exactly, Picard's rounded fractions to 1e-6, base percentages to 1e-4.
/usr/bin/python3 - "$WORK" <<'PY'
import math, sys
work = sys.argv[1]
def table(path, first):
    rows, cols = [], None
    for line in open(path):
        line = line.rstrip("\n")
        if cols is None:
            if line.startswith(first + "\t"): cols = line.split("\t")
        elif not line: break
        else: rows.append(line.split("\t"))
    return cols, rows
def compare(ours, theirs, first, keys, columns, tol):
    oc, orows = table(ours, first); tc, trows = table(theirs, first)
    mine = {tuple(r[:keys]): r for r in orows}
    bad = 0
    for r in trows:
        m = mine.get(tuple(r[:keys]))
        if m is None: print("missing row", r[:keys], "in", ours); bad += 1; continue
        for c in columns:
            a, b = float(m[oc.index(c)]), float(r[tc.index(c)])
            if not abs(a - b) <= tol:
                print(ours, r[:keys], c, a, "picard", b); bad += 1
    return bad
aln = ("TOTAL_READS PF_READS PCT_PF_READS PF_NOISE_READS PF_READS_ALIGNED PCT_PF_READS_ALIGNED "
       "PF_ALIGNED_BASES PF_HQ_ALIGNED_READS PF_HQ_ALIGNED_BASES PF_HQ_ALIGNED_Q20_BASES "
       "PF_HQ_MEDIAN_MISMATCHES PF_MISMATCH_RATE PF_HQ_ERROR_RATE PF_INDEL_RATE MEAN_READ_LENGTH "
       "READS_ALIGNED_IN_PAIRS PCT_READS_ALIGNED_IN_PAIRS BAD_CYCLES STRAND_BALANCE PCT_CHIMERAS "
       "PCT_ADAPTER").split()
qy = ("TOTAL_READS PF_READS READ_LENGTH TOTAL_BASES PF_BASES Q20_BASES PF_Q20_BASES Q30_BASES "
      "PF_Q30_BASES Q20_EQUIVALENT_YIELD PF_Q20_EQUIVALENT_YIELD").split()
p = work + "/picard."
bad = compare(work + "/aln.txt", p + "alignment_summary_metrics", "CATEGORY", 1, aln, 1e-6)
bad += compare(work + "/qy.txt", p + "quality_yield_metrics", "TOTAL_READS", 0, qy, 0)
bad += compare(work + "/mq.txt", p + "quality_by_cycle_metrics", "CYCLE", 1, ["MEAN_QUALITY"], 1e-6)
bad += compare(work + "/qd.txt", p + "quality_distribution_metrics", "QUALITY", 1, ["COUNT_OF_Q"], 0)
bad += compare(work + "/bd.txt", p + "base_distribution_by_cycle_metrics", "READ_END", 2,
               ["PCT_A", "PCT_C", "PCT_G", "PCT_T", "PCT_N"], 1e-4)
print("tables: %s" % ("all values equal Picard's" if bad == 0 else "%d differences" % bad))
sys.exit(1 if bad else 0)
PY

o=$(printf '%s\n' "${ours[@]}" | best)
p=$(printf '%s\n' "${picard[@]}" | best)
a=$(printf '%s\n' "${alone[@]}" | best)
s=$(printf '%s\n' "${stats[@]}" | best)
printf 'records %s, threads %s, best of %s runs\n' "$(samtools view -c "$INPUT")" "$THREADS" "$RUNS"
printf 'driver, five metric algos    %8.3f s\n' "$o"
printf 'Picard CollectMultipleMetrics %8.3f s\n' "$p"
printf 'speed-up (Picard / driver)    %8.2f\n' "$(echo "$p / $o" | bc -l)"
printf 'driver AlignmentStat alone    %8.3f s\n' "$a"
printf 'samtools stats -r             %8.3f s\n' "$s"
printf 'speed-up (samtools / driver)  %8.2f\n' "$(echo "$s / $a" | bc -l)"
