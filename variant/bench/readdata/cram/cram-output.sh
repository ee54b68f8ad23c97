#!/usr/bin/env bash
# Writing a BAM as CRAM with its index on 8 threads: `driver -t 8 --algo ReadWriter out.cram`
# (CRAM, .crai and .bai) against `samtools view -@8 -C -T ref.fa` followed by
# `samtools index`; best of 3 wall times, the time ratio and the size ratio of the CRAMs.
#   usage: cram-output.sh <build dir> <file.bam> <ref.fa>
set -euo pipefail
build=$(cd "${1:?usage: cram-output.sh <build dir> <file.bam> <ref.fa>}" && pwd)
bam=$(realpath "${2:?}")
ref=$(realpath "${3:?}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/best-time.sh"
theirs() { samtools view -@8 -C -T "$ref" -o "$tmp/theirs.cram" "$bam" && samtools index "$tmp/theirs.cram"; }
peer=$(best theirs)
ours=$(best "$build/variant/src/driver/driver" -t 8 -r "$ref" -i "$bam" --algo ReadWriter "$tmp/ours.cram")
samtools quickcheck "$tmp/ours.cram"
a=$(stat -c %s "$tmp/ours.cram"); b=$(stat -c %s "$tmp/theirs.cram")
echo "8 threads: ours ${ours} ms, samtools ${peer} ms, time ratio ours/samtools $(echo "scale=2; $ours/$peer" | bc)"
echo "size: ours ${a} bytes, samtools ${b} bytes, ratio ours/samtools $(echo "scale=3; $a/$b" | bc)"
