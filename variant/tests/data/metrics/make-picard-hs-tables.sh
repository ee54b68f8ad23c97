#!/usr/bin/env bash
# Writes Picard's (picard-tools 2.27.5) hybrid-selection tables for the metric tests over
# sim/SIM001.bam, with the run's comment lines (paths, dates) left out:
#   SIM001.hs.txt         targets hs.targets.interval_list as targets and baits
#   SIM001.hs.baits50.txt targets hs.targets.interval_list, baits hs.baits.interval_list
# and SIM001.hs.base.gz, Picard's per-base target coverage (chrom, pos, target, coverage),
# the same for both runs.
# The interval lists come from make-hs-intervals.py and BedToIntervalList.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim="$here/../sim"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
picard() { java -jar /usr/share/java/picard.jar "$@" 2>/dev/null; }
/usr/bin/python3 "$here/make-hs-intervals.py"
for k in targets baits; do
  picard BedToIntervalList I="$here/hs.$k.bed" O="$here/hs.$k.interval_list" SD="$sim/ref.dict"
done
run() {
  local name=$1 baits=$2
  picard CollectHsMetrics I="$sim/SIM001.bam" R="$sim/ref.fa" O="$work/$name" \
    TARGET_INTERVALS="$here/hs.targets.interval_list" BAIT_INTERVALS="$baits" \
    PER_BASE_COVERAGE="$work/$name.base" VALIDATION_STRINGENCY=SILENT
  grep -v '^# ' "$work/$name" > "$here/picard/SIM001.$name.txt"
}
run hs "$here/hs.targets.interval_list"
run hs.baits50 "$here/hs.baits.interval_list"
gzip -n -9 < "$work/hs.base" > "$here/picard/SIM001.hs.base.gz"
