#!/usr/bin/env bash
# Wall time of the read-rewriting algos Realigner (no targets yet) and RNASplitReadsAtJunction
# against ReadWriter on the same input, all at -t 8; prints each median of RUNS runs and the
# ratios (target: within 1.3x of ReadWriter). The input is the bundled simulated BAM copied
# COPIES times under new read names, copy i moved i bases on (mates too), so that the runs
# last long enough to measure and reads do not pile up at the same positions.
#
# usage: rewriter_walltime.sh <driver> [work dir]    env: COPIES (default 30), RUNS (3)
set -euo pipefail
DRIVER=$1
WORK=${2:-$(mktemp -d)}
COPIES=${COPIES:-30}
RUNS=${RUNS:-3}
DATA=$(cd "$(dirname "$0")/../../../tests/data/sim" && pwd)
mkdir -p "$WORK"
IN=$WORK/copies.bam
if [ ! -s "$IN" ]; then
  samtools view -h "$DATA/SIM001.bam" | perl -ne 'if (/^@/) { print; next }
    my @f = split /\t/;
    for my $i (0 .. '"$COPIES"' - 1) {
      my @g = @f;
      $g[0] .= "_c$i";
      $g[3] += $i if $g[3] > 0;
      $g[7] += $i if $g[7] > 0;
      print join("\t", @g);
    }' \
    | samtools sort -@ 4 -o "$IN" - && samtools index "$IN"
fi
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
time_algo() {
  for _ in $(seq "$RUNS"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$DRIVER" -t 8 -r "$DATA/ref.fa" -i "$IN" --temp_dir "$WORK" --algo "$@" "$WORK/out.bam" \
      >/dev/null 2>&1
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc
  done | median
}
echo "reads: $(samtools view -c "$IN")"
rw=$(time_algo ReadWriter)
ra=$(time_algo Realigner)
rs=$(time_algo RNASplitReadsAtJunction)
printf "ReadWriter %.3f s\nRealigner %.3f s (%.2fx)\nRNASplitReadsAtJunction %.3f s (%.2fx)\n" \
  "$rw" "$ra" "$(echo "$ra / $rw" | bc -l)" "$rs" "$(echo "$rs / $rw" | bc -l)"
