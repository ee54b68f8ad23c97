#!/usr/bin/env bash
# CRAM input through the driver at 8 threads against samtools, best of 3 wall times each:
#   copy:  driver ReadWriter CRAM -> indexed BAM  vs  samtools view -@8 -b -T ref + samtools index
#   count: driver QualityYield (every read decoded)  vs  samtools view -c -@8 -T ref
# Ratios are samtools' time over ours (above 1: we are faster).
#   usage: cram-input.sh <driver> <file.cram> <ref.fa>
set -euo pipefail
driver=$(realpath "${1:?usage: cram-input.sh <driver> <file.cram> <ref.fa>}")
cram=$(realpath "${2:?}")
ref=$(realpath "${3:?}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
best() {  # best wall time in ms of 3 runs of the command line
  local b=
  for _ in 1 2 3; do
    local s e
    s=$(date +%s%N); bash -c "$1" >/dev/null 2>&1; e=$(date +%s%N)
    local t=$(( (e - s) / 1000000 ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}
oursCopy=$(best "'$driver' -t 8 -r '$ref' -i '$cram' --temp_dir '$work' --algo ReadWriter '$work/ours.bam'")
peerCopy=$(best "samtools view -@8 -b -T '$ref' -o '$work/peer.bam' '$cram' && samtools index '$work/peer.bam'")
oursCount=$(best "'$driver' -t 8 -r '$ref' -i '$cram' --temp_dir '$work' --algo QualityYield '$work/qy.txt'")
peerCount=$(best "samtools view -c -@8 -T '$ref' '$cram'")
cmp <(samtools view "$work/ours.bam") <(samtools view "$work/peer.bam") && echo "copies hold the same records"
echo "copy:  ours ${oursCopy} ms, samtools ${peerCopy} ms, ratio $(echo "scale=2; $peerCopy/$oursCopy" | bc)"
echo "count: ours ${oursCount} ms, samtools ${peerCount} ms, ratio $(echo "scale=2; $peerCount/$oursCount" | bc)"
