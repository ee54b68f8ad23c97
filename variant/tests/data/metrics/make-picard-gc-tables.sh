#!/usr/bin/env bash
# Writes Picard's (picard-tools 2.27.5) GC-bias tables for the metric tests over
# sim/SIM001.bam, with the run's comment lines (paths, dates) left out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim="$here/../sim"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
java -jar /usr/share/java/picard.jar CollectGcBiasMetrics I="$sim/SIM001.bam" R="$sim/ref.fa" \
  O="$work/gc" S="$work/gc_sum" CHART="$work/gc.pdf" \
  METRIC_ACCUMULATION_LEVEL=ALL_READS METRIC_ACCUMULATION_LEVEL=SAMPLE \
  METRIC_ACCUMULATION_LEVEL=READ_GROUP ALSO_IGNORE_DUPLICATES=true \
  VALIDATION_STRINGENCY=SILENT 2>/dev/null
grep -v '^# ' "$work/gc" > "$here/picard/SIM001.gc.txt"
grep -v '^# ' "$work/gc_sum" > "$here/picard/SIM001.gc_sum.txt"
