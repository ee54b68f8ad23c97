#!/usr/bin/env bash
# Encoding BAM records to CRAM 3.0 on one thread: ours (BM_CramEncode) against
# `samtools view -C -T ref.fa`, best of 3 wall times, and the sizes of both files.
#   usage: cram-encode.sh <build dir> <file.bam> <ref.fa>
set -euo pipefail
build=$(cd "${1:?usage: cram-encode.sh <build dir> <file.bam> <ref.fa>}" && pwd)
bam=$(realpath "${2:?}")
ref=$(realpath "${3:?}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/best-time.sh"
peer=$(best samtools view -C -T "$ref" -o "$tmp/theirs.cram" "$bam")
json=$(HX_BENCH_BAM=$bam HX_BENCH_BAM_REF=$ref HX_BENCH_CRAM_OUT=$tmp/ours.cram \
  "$build/variant/bench/readdata/bench_readdata" \
  --benchmark_filter='BM_CramEncode' --benchmark_repetitions=3 --benchmark_format=json 2>/dev/null)
ours=$(echo "$json" | /usr/bin/python3 -c '
import json, sys
runs = [r for r in json.load(sys.stdin)["benchmarks"] if r.get("run_type") != "aggregate"]
print(int(min(r["real_time"] for r in runs)))')
echo "1 thread: ours ${ours} ms, samtools ${peer} ms, ratio samtools/ours $(echo "scale=2; $peer/$ours" | bc)"
theirs=$(stat -c %s "$tmp/theirs.cram")
mine=$(stat -c %s "$tmp/ours.cram")
echo "size: ours $mine bytes, samtools $theirs bytes, ratio ours/samtools $(echo "scale=3; $mine/$theirs" | bc)"
