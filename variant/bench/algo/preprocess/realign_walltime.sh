#!/usr/bin/env bash
# Wall time of Realigner (with known sites) against ReadWriter on the same input at -t 8;
# prints the median of RUNS runs of each and the ratio (target: at most 2x). Made for the
# 30x output of make-simdata.sh.
#
# usage: realign_walltime.sh <driver> <simdata dir> [work dir]    env: RUNS (default 5)
set -euo pipefail
DRIVER=$1
SIM=$2
WORK=${3:-$(mktemp -d)}
RUNS=${RUNS:-5}
mkdir -p "$WORK"
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
time_algo() {
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f %e "$DRIVER" -t 8 -r "$SIM/ref/ref.fa" -i "$SIM/bam/SIM001.bam" --algo "$@" \
      2>&1 >/dev/null | tail -1
  done | median
}
rw=$(time_algo ReadWriter "$WORK/rw.bam")
ra=$(time_algo Realigner -k "$SIM/truth/known_sites.vcf.gz" "$WORK/ra.bam")
echo "ReadWriter $rw s  Realigner $ra s  ratio $(echo "$ra / $rw" | bc -l | cut -c1-5)"
