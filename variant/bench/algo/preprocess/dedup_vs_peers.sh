#!/usr/bin/env bash
# Wall-clock time of both duplicate-marking passes (driver --algo LocusCollector, then
# --algo Dedup with metrics) against `samtools markdup` (after `samtools fixmate -m` and a
# sort, not timed), `sambamba markdup` and Picard MarkDuplicates on the same reads with
# their duplicate flags cleared, at the same thread count; then the marks and metrics
# against Picard's, and the optical pairs against the injected ones of a make-simdata.sh run.
#
#   variant/bench/algo/preprocess/dedup_vs_peers.sh [build_dir] [input.bam] [dup_truth.tsv]
#
# For the 30x figures: a make-simdata.sh run over ~10 Mb,
#   DO_SOMATIC=0 COVERAGE=30 REGIONS="chr20_10M=20:10000001-20000000" OUT=<dir> make-simdata.sh
# with <dir>/bam/SIM001.sorted.bam and <dir>/reads/SIM001.dup_truth.tsv.
# Environment: THREADS (default 8), RUNS (default 2; the best run of each counts), PICARD
# (default 1: time and compare Picard).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
INPUT=${2:-$ROOT/variant/tests/data/sim/SIM001.bam}
TRUTH=${3:-}
THREADS=${THREADS:-8}
RUNS=${RUNS:-2}
PICARD=${PICARD:-1}
DRIVER="$BUILD_DIR/variant/src/driver/driver"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

. "$(dirname "$0")/markdup_inputs.sh"
prepare_markdup_inputs "$INPUT" "$WORK" "$THREADS"

now() { date +%s.%N; }
best() { sort -g | head -1; }
timed() { local t0; t0=$(now); "$@" >/dev/null 2>&1; echo "$(now) - $t0" | bc -l; }

ours=() samtools=() sambamba=()
for _ in $(seq 1 "$RUNS"); do
    ours+=("$(timed bash -c "'$DRIVER' -t $THREADS --temp_dir '$WORK' -i '$WORK/nodup.bam' \
        --algo LocusCollector '$WORK/score.txt.gz' && '$DRIVER' -t $THREADS --temp_dir '$WORK' \
        -i '$WORK/nodup.bam' --algo Dedup --score_info '$WORK/score.txt.gz' \
        --metrics '$WORK/ours.metrics' '$WORK/ours.bam'")")
    samtools+=("$(timed samtools markdup -@"$THREADS" "$WORK/markdup_in.bam" "$WORK/samtools.bam")")
    sambamba+=("$(timed sambamba markdup -t "$THREADS" --tmpdir="$WORK" "$WORK/nodup.bam" \
        "$WORK/sambamba.bam")")
done
o=$(printf '%s\n' "${ours[@]}" | best)
s=$(printf '%s\n' "${samtools[@]}" | best)
b=$(printf '%s\n' "${sambamba[@]}" | best)
printf 'records %s, threads %s, best of %s runs\n' "$(samtools view -c "$WORK/nodup.bam")" \
    "$THREADS" "$RUNS"
printf 'driver both passes       %8.2f s\n' "$o"
printf 'samtools markdup         %8.2f s   ratio driver/samtools %.2f\n' "$s" "$(echo "$o / $s" | bc -l)"
printf 'sambamba markdup         %8.2f s   ratio driver/sambamba %.2f\n' "$b" "$(echo "$o / $b" | bc -l)"

primary_dups() { samtools view -f 0x400 -F 0x900 "$1" | cut -f1-4 | sort; }
primary_dups "$WORK/ours.bam" > "$WORK/ours.dups"
cut -f1,3,4 "$WORK/ours.dups" | sort > "$WORK/ours.keys"
primary_dups "$WORK/samtools.bam" | cut -f1,3,4 | sort > "$WORK/samtools.keys"
both=$(comm -12 "$WORK/ours.keys" "$WORK/samtools.keys" | wc -l)
either=$(sort -u "$WORK/ours.keys" "$WORK/samtools.keys" | wc -l)
printf 'flags vs samtools markdup: ours %s, theirs %s, intersection/union %.4f\n' \
    "$(wc -l < "$WORK/ours.keys")" "$(wc -l < "$WORK/samtools.keys")" "$(echo "$both / $either" | bc -l)"

if [ "$PICARD" = 1 ]; then
    p=$(timed PicardCommandLine MarkDuplicates I="$WORK/nodup.bam" O="$WORK/picard.bam" \
        M="$WORK/picard.metrics" OPTICAL_DUPLICATE_PIXEL_DISTANCE=100 VALIDATION_STRINGENCY=SILENT)
    printf 'Picard MarkDuplicates    %8.2f s   ratio driver/Picard %.2f\n' "$p" "$(echo "$o / $p" | bc -l)"
    primary_dups "$WORK/picard.bam" > "$WORK/picard.dups"
    printf 'primary records flagged: ours %s, Picard %s, only ours %s, only Picard %s\n' \
        "$(wc -l < "$WORK/ours.dups")" "$(wc -l < "$WORK/picard.dups")" \
        "$(comm -23 "$WORK/ours.dups" "$WORK/picard.dups" | wc -l)" \
        "$(comm -13 "$WORK/ours.dups" "$WORK/picard.dups" | wc -l)"
    echo "metrics (ours, then Picard):"
    grep -v '^#' "$WORK/ours.metrics" | sed '/^$/d' | head -2
    grep -v '^#' "$WORK/picard.metrics" | sed '/^$/d' | head -2 | tail -1
fi

if [ -n "$TRUTH" ]; then
    # Injected optical pairs whose source pair maps at both ends (proper, primary).
    samtools view -f 0x2 -F 0x90C "$WORK/nodup.bam" | cut -f1 | sort | uniq -d > "$WORK/mapped.names"
    optical=$(awk -F'\t' 'NR == FNR { m[$1] = 1; next } $3 == 1 && ($2 in m)' \
        "$WORK/mapped.names" "$TRUTH" | wc -l)
    ours_optical=$(grep -v '^#' "$WORK/ours.metrics" | sed '/^$/d' | sed -n 2p | cut -f8)
    printf 'optical pairs: injected (source mapped) %s, ours %s\n' "$optical" "$ours_optical"
fi
