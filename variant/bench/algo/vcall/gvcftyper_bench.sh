#!/usr/bin/env bash
# Joint genotyping of 3 and 100 GVCFs: the driver's GVCFtyper against bcftools merge -g +
# bcftools call -m on the same samples; prints wall time, the ratio and peak RSS of each.
#
# Usage: gvcftyper_bench.sh DRIVER REF.fa WORKDIR MPILEUP.g.vcf.gz...
#   MPILEUP files: `bcftools mpileup -g 10 -a AD,DP` gVCFs (one sample each, indexed), e.g. of
#   make-simdata.sh runs with SEED 7, 8 and 9. Sample i of a run takes file i mod count under
#   a sample name of its own; the driver reads them after `bcftools call -m -g 10` and
#   to_gvcf.sh, bcftools reads them as they are. THREADS (default 8) for both.
set -euo pipefail
driver=$1 ref=$2 work=$3; shift 3
sources=("$@")
threads=${THREADS:-8}
here=$(cd "$(dirname "$0")" && pwd)
convert=$here/../../../tests/data/gvcftyper/to_gvcf.sh
mkdir -p "$work"

peak() { awk -F': ' '/Maximum resident/ {printf "%.0f MB", $2 / 1024}' "$1"; }

for n in 3 100; do
  dir=$work/n$n; mkdir -p "$dir"
  ours=() theirs=()
  for ((i = 0; i < n; ++i)); do
    src=${sources[$((i % ${#sources[@]}))]}
    name=$(printf 'B%03d' "$i")
    if [[ ! -s $dir/$name.conv.g.vcf.gz.tbi ]]; then
      echo "$name" > "$dir/$name.txt"
      bcftools reheader -s "$dir/$name.txt" -o "$dir/$name.mp.g.vcf.gz" "$src"
      tabix -f -p vcf "$dir/$name.mp.g.vcf.gz"
      bcftools call -m -g 10 -Oz -o "$dir/$name.call.g.vcf.gz" "$dir/$name.mp.g.vcf.gz" 2>/dev/null
      "$convert" "$dir/$name.call.g.vcf.gz" "$dir/$name.conv.g.vcf.gz" "$name"
    fi
    ours+=("$dir/$name.conv.g.vcf.gz") theirs+=("$dir/$name.mp.g.vcf.gz")
  done
  start=$(date +%s.%N)
  /usr/bin/time -v "$driver" -t "$threads" -r "$ref" --algo GVCFtyper "$dir/ours.vcf.gz" "${ours[@]}" \
    > /dev/null 2> "$dir/ours.time"
  mid=$(date +%s.%N)
  /usr/bin/time -v bash -c "bcftools merge --threads $threads -g $ref ${theirs[*]} -Ou |
    bcftools call --threads $threads -m -v -Oz -o $dir/peer.vcf.gz" > /dev/null 2> "$dir/peer.time"
  end=$(date +%s.%N)
  awk -v n="$n" -v a="$start" -v b="$mid" -v c="$end" -v ro="$(peak "$dir/ours.time")" \
      -v rp="$(peak "$dir/peer.time")" 'BEGIN {
    printf "%3d GVCFs: GVCFtyper %.2f s (peak %s), bcftools merge+call %.2f s (peak %s), ratio %.1fx\n",
           n, b - a, ro, c - b, rp, (c - b) / (b - a) }'
done
