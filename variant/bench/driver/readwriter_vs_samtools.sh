#!/usr/bin/env bash
# Wall-clock time of copying a BAM with its index: driver --algo ReadWriter against
# `samtools view -b` followed by `samtools index`, both at the same thread count.
#
#   variant/bench/driver/readwriter_vs_samtools.sh [build_dir] [input.bam] [ref.fa]
#
# Environment: THREADS (default 8), RUNS (default 5; the best run of each counts),
# COPIES (default 1; the input's records repeated this many times, for a larger input).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
INPUT=${2:-$ROOT/variant/tests/data/sim/SIM001.bam}
REF=${3:-$ROOT/variant/tests/data/sim/ref.fa}
THREADS=${THREADS:-8}
RUNS=${RUNS:-5}
COPIES=${COPIES:-1}
DRIVER="$BUILD_DIR/variant/src/driver/driver"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

if [ "$COPIES" -gt 1 ]; then
    # Same reads under new names, merged back into coordinate order.
    for i in $(seq 1 "$COPIES"); do
        samtools view -h "$INPUT" | awk -v p="c$i." 'BEGIN{OFS="\t"} /^@/ {print; next} {$1=p $1; print}' \
            | samtools view -b -o "$WORK/part$i.bam" -
    done
    samtools merge -@ "$THREADS" -f -o "$WORK/input.bam" "$WORK"/part*.bam
    rm -f "$WORK"/part*.bam
    samtools index "$WORK/input.bam"
    INPUT="$WORK/input.bam"
fi

now() { date +%s.%N; }
best() { sort -g | head -1; }

ours=()
theirs=()
for _ in $(seq 1 "$RUNS"); do
    t0=$(now)
    "$DRIVER" -t "$THREADS" --temp_dir "$WORK" -r "$REF" -i "$INPUT" \
        --algo ReadWriter "$WORK/ours.bam" 2>/dev/null
    t1=$(now)
    samtools view -@"$THREADS" -b -o "$WORK/theirs.bam" "$INPUT"
    samtools index -@"$THREADS" "$WORK/theirs.bam"
    t2=$(now)
    ours+=("$(echo "$t1 - $t0" | bc -l)")
    theirs+=("$(echo "$t2 - $t1" | bc -l)")
done

cmp -s <(samtools view "$WORK/ours.bam") <(samtools view "$WORK/theirs.bam") \
    || { echo "outputs differ" >&2; exit 1; }
o=$(printf '%s\n' "${ours[@]}" | best)
s=$(printf '%s\n' "${theirs[@]}" | best)
records=$(samtools view -c "$INPUT")
printf 'records %s, threads %s, best of %s runs\n' "$records" "$THREADS" "$RUNS"
printf 'driver ReadWriter        %8.3f s\n' "$o"
printf 'samtools view + index    %8.3f s\n' "$s"
printf 'ratio (driver / samtools) %7.2f\n' "$(echo "$o / $s" | bc -l)"
