#!/bin/sh
# Python algo figures on the committed simulated slice, from the build directory's driver:
#   variant/bench/algo/python/run_bench.sh [build-dir]
# 1. per-read cost of fetch_reads plus attribute reads against the same loop in pysam;
# 2. a coverage-heavy script at -t 8 against -t 1 (wall time and CPU use).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
build=${1:-$root/build}
driver=$build/variant/src/driver/driver
data=$root/variant/tests/data/sim
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
t() { /usr/bin/time -f "%e s wall, %U s user, %S s sys, %P CPU" "$@"; }
echo "read loop, driver -t 1:"; t "$driver" -r "$data/ref.fa" -i "$data/SIM001.bam" -t 1 \
    --algo Python "$here/read_loop.py" Loop "$out/n" >/dev/null 2>"$out/err" || cat "$out/err"
tail -1 "$out/err"; cat "$out/n"
echo "read loop, pysam:"; t /usr/bin/python3 "$here/pysam_loop.py" "$data/SIM001.bam"
for threads in 1 8; do
    echo "coverage-heavy, -t $threads:"
    t "$driver" -r "$data/ref.fa" -i "$data/SIM001.bam" -t $threads --algo Python \
        "$here/coverage_heavy.py" Heavy "$out/c" 200 >/dev/null 2>"$out/err" || cat "$out/err"
    tail -1 "$out/err"
done
