#!/usr/bin/env bash
# Joint genotyping of many generated GVCFs: the driver's GVCFtyper streaming (--io_threads)
# against its sharded mode and against bcftools merge -g + bcftools call -m on the same
# files. Prints wall time and peak RSS of each, the ratios, and whether streaming and sharded
# outputs are equal (records and header, without the command line).
#
# Usage: gvcftyper_stream_bench.sh DRIVER REF.fa CONTIG LENGTH WORKDIR [COUNT...]
#   e.g. gvcftyper_stream_bench.sh build/variant/src/driver/driver \
#          variant/tests/data/sim/ref.fa chr20_30M 300000 /tmp/gvbench 100 500
#   COUNT defaults to "100 500"; THREADS (default 8) and IO_THREADS (default 4) set the
#   threads. Inputs come from tests/data/gvcftyper/make_gvcfs.py (seed 11).
set -euo pipefail
driver=$1 ref=$2 contig=$3 length=$4 work=$5; shift 5
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(100 500)
threads=${THREADS:-8}
io=${IO_THREADS:-4}
here=$(cd "$(dirname "$0")" && pwd)
make=$here/../../../tests/data/gvcftyper/make_gvcfs.py
mkdir -p "$work"
ulimit -n "$(ulimit -Hn)"

peak() { awk -F': ' '/Maximum resident/ {printf "%.0f", $2 / 1024}' "$1"; }
timed() {  # timed NAME command...: wall seconds on stdout, /usr/bin/time -v into NAME.time
  local name=$1; shift
  local a b
  a=$(date +%s.%N)
  /usr/bin/time -v "$@" > /dev/null 2> "$name.time"
  b=$(date +%s.%N)
  awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", b - a}'
}
body() { bgzip -dc "$1" | grep -v '^##.*[Cc]ommand'; }

for n in "${counts[@]}"; do
  dir=$work/n$n
  if [[ ! -s $dir/list.txt ]]; then
    /usr/bin/python3 "$make" "$ref" "$contig" "$length" "$n" "$dir/in" 11
    ls "$dir"/in/*.g.vcf.gz > "$dir/list.txt"
  fi
  mapfile -t inputs < "$dir/list.txt"
  sharded=$(timed "$dir/sharded" "$driver" -t "$threads" -r "$ref" --algo GVCFtyper "$dir/sharded.vcf.gz" "${inputs[@]}")
  streamed=$(timed "$dir/stream" "$driver" -t "$threads" -r "$ref" --algo GVCFtyper --io_threads "$io" \
    "$dir/stream.vcf.gz" "${inputs[@]}")
  peer=$(timed "$dir/peer" bash -c "bcftools merge --threads $threads -g $ref ${inputs[*]} -Ou |
    bcftools call --threads $threads -m -v -Oz -o $dir/peer.vcf.gz")
  same=no
  cmp -s <(body "$dir/sharded.vcf.gz") <(body "$dir/stream.vcf.gz") && same=yes
  awk -v n="$n" -v s="$sharded" -v t="$streamed" -v p="$peer" -v ms="$(peak "$dir/sharded.time")" \
      -v mt="$(peak "$dir/stream.time")" -v mp="$(peak "$dir/peer.time")" -v same="$same" 'BEGIN {
    printf "%4d GVCFs: streaming %.2f s (%s MB), sharded %.2f s (%s MB), bcftools %.2f s (%s MB); " \
           "sharded/streaming %.2fx, bcftools/streaming %.2fx; outputs equal: %s\n",
           n, t, mt, s, ms, p, mp, s / t, p / t, same }'
done
