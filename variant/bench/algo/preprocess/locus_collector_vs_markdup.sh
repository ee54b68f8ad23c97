#!/usr/bin/env bash
# Wall-clock time of the first duplicate-marking pass, driver --algo LocusCollector, against
# `samtools markdup` on the same reads (duplicate flags cleared; markdup gets them after
# `samtools fixmate -m` and a sort, which are not timed), at the same thread count. The
# score-info file is also checked against the reference computation of the tests.
#
#   variant/bench/algo/preprocess/locus_collector_vs_markdup.sh [build_dir] [input.bam]
#
# For the 30x figures: a make-simdata.sh run over ~10 Mb, e.g.
#   DO_SOMATIC=0 COVERAGE=30 REGIONS="chr20_10M=20:10000001-20000000" OUT=<dir> make-simdata.sh
# and <dir>/bam/SIM001.sorted.bam as input.
# Environment: THREADS (default 8), RUNS (default 3; the best run of each counts),
# CHECK (default 1: compare the lines with the reference computation).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
INPUT=${2:-$ROOT/variant/tests/data/sim/SIM001.bam}
THREADS=${THREADS:-8}
RUNS=${RUNS:-3}
CHECK=${CHECK:-1}
DRIVER="$BUILD_DIR/variant/src/driver/driver"
REFERENCE="$ROOT/variant/tests/algo/preprocess/score_info_reference.py"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

. "$(dirname "$0")/markdup_inputs.sh"
prepare_markdup_inputs "$INPUT" "$WORK" "$THREADS"

now() { date +%s.%N; }
best() { sort -g | head -1; }

ours=()
theirs=()
for _ in $(seq 1 "$RUNS"); do
    t0=$(now)
    "$DRIVER" -t "$THREADS" --temp_dir "$WORK" -i "$WORK/nodup.bam" \
        --algo LocusCollector "$WORK/score.txt.gz" 2>/dev/null
    t1=$(now)
    samtools markdup -@"$THREADS" "$WORK/markdup_in.bam" "$WORK/markdup.bam" 2>/dev/null
    t2=$(now)
    ours+=("$(echo "$t1 - $t0" | bc -l)")
    theirs+=("$(echo "$t2 - $t1" | bc -l)")
done

records=$(samtools view -c "$WORK/nodup.bam")
lines=$(bgzip -dc "$WORK/score.txt.gz" | grep -vc '^#' || true)
o=$(printf '%s\n' "${ours[@]}" | best)
s=$(printf '%s\n' "${theirs[@]}" | best)
printf 'records %s, score-info lines %s, threads %s, best of %s runs\n' "$records" "$lines" "$THREADS" "$RUNS"
printf 'driver LocusCollector    %8.3f s\n' "$o"
printf 'samtools markdup         %8.3f s\n' "$s"
printf 'ratio (driver / markdup) %8.2f\n' "$(echo "$o / $s" | bc -l)"

if [ "$CHECK" = 1 ]; then
    # The same lines as the reference computation (the ordinal left out), at the default
    # threshold and at 300 bases, where most pairs count as far.
    for thr in 600 300; do
        "$DRIVER" -t "$THREADS" --temp_dir "$WORK" -i "$WORK/nodup.bam" \
            --algo LocusCollector --pair_start_dist_thr "$thr" "$WORK/check.txt.gz" 2>/dev/null
        bgzip -t "$WORK/check.txt.gz"
        bgzip -dc "$WORK/check.txt.gz" | awk -F'\t' '!/^#/ {
            n = split($8, v, ";"); name = v[6]; for (i = 7; i <= n; ++i) name = name ";" v[i];
            print $1 "\t" $2 "\t" v[1] "\t" v[2] "\t" v[3] "\t" v[4] "\t" name }' \
            | LC_ALL=C sort > "$WORK/got.txt"
        /usr/bin/python3 "$REFERENCE" "$WORK/nodup.bam" "$thr,1,0" | sed '/^## /d' \
            | LC_ALL=C sort > "$WORK/want.txt"
        if cmp -s "$WORK/got.txt" "$WORK/want.txt"; then
            printf 'threshold %s: %s lines, same as the reference\n' "$thr" "$(wc -l < "$WORK/got.txt")"
        else
            printf 'threshold %s: lines differ from the reference\n' "$thr" >&2
            exit 1
        fi
    done
fi
