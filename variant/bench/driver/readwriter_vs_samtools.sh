#!/usr/bin/env bash
# Wall-clock time of copying a BAM with its index: driver --algo ReadWriter against
# `samtools view -O bam` followed by `samtools index`, both at the same thread count and
# compression level, alternating run by run so that both see the same machine load.
#
#   variant/bench/driver/readwriter_vs_samtools.sh [build_dir] [input.bam] [ref.fa]
#
# Environment: THREADS (default 8; samtools gets THREADS - 1 helper threads), LEVEL (default
# 5), RUNS (default 5; the best run of each counts), COPIES (default 1; the input's records
# repeated this many times, for a larger input). Prefix with `taskset -c ...` to pin both.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
INPUT=${2:-$ROOT/variant/tests/data/sim/SIM001.bam}
REF=${3:-$ROOT/variant/tests/data/sim/ref.fa}
THREADS=${THREADS:-8}
LEVEL=${LEVEL:-5}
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
        --algo ReadWriter --bam_compression "$LEVEL" "$WORK/ours.bam" 2>/dev/null
    t1=$(now)
    samtools view -@ $((THREADS - 1)) -O "bam,level=$LEVEL" -o "$WORK/theirs.bam" "$INPUT"
    samtools index -@ $((THREADS - 1)) "$WORK/theirs.bam"
    t2=$(now)
    ours+=("$(echo "$t1 - $t0" | bc -l)")
    theirs+=("$(echo "$t2 - $t1" | bc -l)")
done

cmp -s <(samtools view "$WORK/ours.bam") <(samtools view "$WORK/theirs.bam") \
    || { echo "outputs differ" >&2; exit 1; }
o=$(printf '%s\n' "${ours[@]}" | best)
s=$(printf '%s\n' "${theirs[@]}" | best)
records=$(samtools view -c "$INPUT")
printf 'records %s, threads %s, level %s, best of %s runs\n' "$records" "$THREADS" "$LEVEL" "$RUNS"
printf 'driver ReadWriter        %8.3f s\n' "$o"
printf 'samtools view + index    %8.3f s\n' "$s"
printf 'vs_samtools (samtools / driver, above 1 is faster) %6.2f\n' "$(echo "$s / $o" | bc -l)"
