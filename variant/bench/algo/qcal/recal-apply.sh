#!/usr/bin/env bash
# Recalibration applied as reads load, on simulated data made by
# /work/shared/tools/make-simdata.sh (30x):
#  1. accuracy: qualities shifted by a script (q -> min(q + 8, 60)) are recalibrated; the
#     observation-weighted mean |EmpiricalQuality - QualityScore| over the M rows of the
#     RecalTable1 of the table before ("Before") and after ("After") recalibration, and the
#     largest one among qualities of at least 10^5 observations (targets: After <= 0.5 and
#     <= 2); the plot CSV of both tables against the Python aggregation;
#  2. speed: ReadWriter -t 8 with and without -q on the unshifted BAM (target: at most
#     1.25x the time without);
#  3. the Python reference over every read of the bundled data (variant/tests/data/sim).
# Usage: recal-apply.sh <driver> <simdata dir> [out dir]
# The simdata dir holds ref/ref.fa, bam/SIM001.bam and truth/known_sites.vcf.gz.
set -euo pipefail
driver=$1
data=$2
out=${3:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
reference=$here/../../../tests/algo/qcal/recal_reference.py
sim=$here/../../../tests/data/sim
ref=$data/ref/ref.fa
known=$data/truth/known_sites.vcf.gz
py=/usr/bin/python3

samtools view -h "$data/bam/SIM001.bam" | $py -c '
import sys
shift = bytes(min(q - 33 + 8, 60) + 33 if 33 <= q else q for q in range(256))
for line in sys.stdin.buffer:
    if line.startswith(b"@"):
        sys.stdout.buffer.write(line); continue
    f = line.split(b"\t")
    if f[10] != b"*":
        f[10] = f[10].translate(shift)
    sys.stdout.buffer.write(b"\t".join(f))
' | samtools view -b -@ 4 -o "$out/shifted.bam" -
samtools index "$out/shifted.bam"

"$driver" -t 8 -r "$ref" -i "$out/shifted.bam" --algo QualCal -k "$known" "$out/before.table" 2>"$out/before.log"
"$driver" -t 8 -r "$ref" -i "$out/shifted.bam" -q "$out/before.table" --algo ReadWriter "$out/recal.bam" \
  2>"$out/recal.log"
"$driver" -t 8 -r "$ref" -i "$out/recal.bam" --algo QualCal -k "$known" "$out/after.table" 2>"$out/after.log"

deviation() {
  awk -F'\t' '
    /RecalTable1:/ {t = 1; next}
    /RecalTable2:/ {t = 0}
    t && $3 == "M" {d = $4 - $2; if (d < 0) d = -d; s += d * $5; n += $5; if ($5 >= 100000 && d > m) m = d}
    END {printf "mean %.3f, largest at >= 1e5 observations %.2f, over %d observations", s / n, m, n}' "$1"
}
echo "Before: $(deviation "$out/before.table")"
echo "After:  $(deviation "$out/after.table")"

"$driver" --algo QualCal --plot --before "$out/before.table" --after "$out/after.table" "$out/plot.csv"
$py "$reference" plot "Before=$out/before.table" "After=$out/after.table" >"$out/plot.expected.csv"
cmp "$out/plot.csv" "$out/plot.expected.csv" && echo "plot CSV equals the Python aggregation ($(wc -l <"$out/plot.csv") lines)"

declare -A seconds
for mode in plain recal; do
  extra=()
  [ "$mode" = recal ] && extra=(-q "$out/before.table")
  best=
  for run in 1 2 3; do
    start=$(date +%s.%N)
    "$driver" -t 8 -r "$ref" -i "$data/bam/SIM001.bam" "${extra[@]}" --algo ReadWriter "$out/$mode.bam" \
      2>"$out/$mode.log"
    took=$(echo "$(date +%s.%N) - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
  done
  seconds[$mode]=$best
  printf 'ReadWriter -t 8 %s: best of 3 %.2f s\n' "$mode" "$best"
done
printf 'ratio with -q / without: %.2fx (target <= 1.25x)\n' "$(echo "${seconds[recal]} / ${seconds[plain]}" | bc -l)"

"$driver" -t 4 -r "$sim/ref.fa" -i "$sim/SIM001.bam" --algo QualCal -k "$sim/known_sites.vcf.gz" \
  "$out/sim.table" 2>/dev/null
samtools view "$sim/SIM001.bam" >"$out/sim.sam"
runs=()
for setting in "" "levels=10/20/30" "levels=10/20/30,rounding_down=true" "levels=25" "prior=30,min_qual=12" \
  "min_qual=0,indel=false"; do
  name=sim$((${#runs[@]}))
  params=${setting:+,$setting}
  "$driver" -t 8 -r "$sim/ref.fa" -i "$sim/SIM001.bam" --read_filter "QualCalFilter,table=$out/sim.table$params" \
    --algo ReadWriter "$out/$name.bam" 2>/dev/null
  samtools quickcheck "$out/$name.bam"
  samtools view "$out/$name.bam" >"$out/$name.sam"
  runs+=("$out/$name.sam@$setting")
done
$py "$reference" "$out/sim.table" "$out/sim.sam" "${runs[@]}"
