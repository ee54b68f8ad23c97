#!/usr/bin/env bash
# Joint genotyping of many generated GVCFs: the driver's GVCFtyper streaming (--io_threads)
# against its sharded mode and against bcftools merge -g + bcftools call -m on the same
# samples. Prints wall time, CPU time (user + sys, the figure to compare on a busy machine)
# and peak RSS of each, the ratios, and whether streaming and sharded outputs are equal
# (records and header, without the command line). bcftools call -m needs the INFO QS of
# mpileup: it reads copies of the inputs with QS added (gvcftyper_peer_qs.awk). A failing run
# ends the script.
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
cpu() { awk -F': ' '/(User|System) time/ {s += $2} END {printf "%.2f", s}' "$1"; }
timed() {  # timed NAME command...: wall seconds on stdout, /usr/bin/time -v into NAME.time
  local name=$1; shift
  local a b
  a=$(date +%s.%N)
  if ! /usr/bin/time -v "$@" > /dev/null 2> "$name.time"; then
    echo "failed: $* (see $name.time)" >&2
    return 1
  fi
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
  if [[ ! -s $dir/peer_list.txt ]]; then
    mkdir -p "$dir/peer_in"
    for f in "${inputs[@]}"; do
      out=$dir/peer_in/$(basename "$f")
      bgzip -dc "$f" | awk -f "$here/gvcftyper_peer_qs.awk" | bgzip > "$out"
      tabix -f -p vcf "$out"
    done
    ls "$dir"/peer_in/*.g.vcf.gz > "$dir/peer_list.txt"
  fi
  mapfile -t peer_inputs < "$dir/peer_list.txt"
  sharded=$(timed "$dir/sharded" "$driver" -t "$threads" -r "$ref" --algo GVCFtyper "$dir/sharded.vcf.gz" "${inputs[@]}")
  streamed=$(timed "$dir/stream" "$driver" -t "$threads" -r "$ref" --algo GVCFtyper --io_threads "$io" \
    "$dir/stream.vcf.gz" "${inputs[@]}")
  peer=$(timed "$dir/peer" bash -c "set -o pipefail; bcftools merge --threads $threads -g $ref \
    ${peer_inputs[*]} -Ou | bcftools call --threads $threads -m -v -Oz -o $dir/peer.vcf.gz")
  same=no
  cmp -s <(body "$dir/sharded.vcf.gz") <(body "$dir/stream.vcf.gz") && same=yes
  awk -v n="$n" -v s="$sharded" -v t="$streamed" -v p="$peer" -v ms="$(peak "$dir/sharded.time")" \
      -v mt="$(peak "$dir/stream.time")" -v mp="$(peak "$dir/peer.time")" -v same="$same" \
      -v cs="$(cpu "$dir/sharded.time")" -v ct="$(cpu "$dir/stream.time")" \
      -v cp="$(cpu "$dir/peer.time")" 'BEGIN {
    printf "%4d GVCFs: streaming %.2f s (cpu %.2f s, %s MB), sharded %.2f s (cpu %.2f s, %s MB), " \
           "bcftools %.2f s (cpu %.2f s, %s MB); sharded/streaming %.2fx (cpu %.2fx), " \
           "bcftools/streaming %.2fx (cpu %.2fx); outputs equal: %s\n",
           n, t, ct, mt, s, cs, ms, p, cp, mp, s / t, cs / ct, p / t, cp / ct, same }'
done
