#!/usr/bin/env bash
# Decoding a CRAM file to records: ours on one thread (BM_CramDecode) against
# `samtools view -u -o /dev/null`, and 8 descriptors over disjoint containers sharing one
# reference cache (BM_CramDecodeParallel/8) against `samtools view -@8`; best of 3 wall times.
#   usage: cram-decode.sh <build dir> <file.cram> <ref.fa>
set -euo pipefail
build=$(cd "${1:?usage: cram-decode.sh <build dir> <file.cram> <ref.fa>}" && pwd)
cram=$(realpath "${2:?}")
ref=$(realpath "${3:?}")
. "$(dirname "$0")/best-time.sh"
peer1=$(best samtools view -T "$ref" -u -o /dev/null "$cram")
peer8=$(best samtools view -@8 -T "$ref" -u -o /dev/null "$cram")
json=$(HX_BENCH_CRAM=$cram HX_BENCH_CRAM_REF=$ref "$build/variant/bench/readdata/bench_readdata" \
  --benchmark_filter='BM_CramDecode' --benchmark_repetitions=3 --benchmark_format=json 2>/dev/null)
ours=$(echo "$json" | /usr/bin/python3 -c '
import json, sys
runs = json.load(sys.stdin)["benchmarks"]
best = {}
for r in runs:
    if r.get("run_type") == "aggregate": continue
    n = r["run_name"]
    best[n] = min(best.get(n, 1e18), r["real_time"])
print(int(best["BM_CramDecode/real_time"]), int(best["BM_CramDecodeParallel/8/real_time"]))')
read -r ours1 ours8 <<<"$ours"
echo "1 thread:  ours ${ours1} ms, samtools ${peer1} ms, ratio samtools/ours $(echo "scale=2; $peer1/$ours1" | bc)"
echo "8 threads: ours ${ours8} ms, samtools -@8 ${peer8} ms, ratio samtools/ours $(echo "scale=2; $peer8/$ours8" | bc)"
