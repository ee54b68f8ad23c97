#!/usr/bin/env bash
# Positions per second of the activity profile (added in windows of 1000, regions popped as a
# caller does) against numpy.convolve with the same kernel over the same 1,000,000 values.
# Prints both rates and the ratio (target: at least as fast as numpy, ratio >= 1).
#
# usage: activity_vs_numpy.sh <bench_vcalgo>
set -euo pipefail
BENCH=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ours=$(HX_BENCH_ACTIVITY_OUT=$WORK/values.txt "$BENCH" --benchmark_filter=BM_ActivityProfile \
         --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null \
       | awk -F, '$1 ~ /BM_ActivityProfile_median/ {print $7}')
theirs=$(/usr/bin/python3 - "$WORK/values.txt" <<'PY'
import sys, time
import numpy as np
v = np.loadtxt(sys.argv[1])
i = np.arange(51.0)
w = np.exp(-i * i / (2 * 17.0 * 17.0)) / (np.sqrt(2 * np.pi) * 17.0)
w /= w[0] + 2 * w[1:].sum()
k = np.concatenate([w[:0:-1], w])
times = []
for _ in range(7):
    t = time.perf_counter()
    np.convolve(v, k)
    times.append(time.perf_counter() - t)
print(len(v) / sorted(times)[len(times) // 2])
PY
)
printf 'ActivityProfile positions/s %.3g\nnumpy.convolve positions/s %.3g\nratio %.2f\n' \
  "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN{print a / b}')"
