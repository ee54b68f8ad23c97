#!/usr/bin/env bash
# Writes Picard's (picard-tools 2.27.5) tables for the metric tests: each program over
# sim/SIM001.bam and SIM001.qcfail.bam, with the run's comment lines (paths, dates) left out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim="$here/../sim"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
picard() { java -jar /usr/share/java/picard.jar "$@" VALIDATION_STRINGENCY=SILENT 2>/dev/null; }
for bam in "$sim/SIM001.bam" "$here/SIM001.qcfail.bam"; do
  stem=$(basename "$bam" .bam)
  picard CollectAlignmentSummaryMetrics I="$bam" R="$sim/ref.fa" O="$work/aln"
  picard CollectQualityYieldMetrics I="$bam" USE_ORIGINAL_QUALITIES=false O="$work/qy"
  picard MeanQualityByCycle I="$bam" PF_READS_ONLY=true O="$work/mq" CHART="$work/mq.pdf"
  picard QualityScoreDistribution I="$bam" PF_READS_ONLY=true O="$work/qd" CHART="$work/qd.pdf"
  picard CollectBaseDistributionByCycle I="$bam" O="$work/bd" CHART="$work/bd.pdf"
  for t in aln qy mq qd bd; do
    grep -v '^# ' "$work/$t" > "$here/picard/$stem.$t.txt"
  done
done
# Whole-genome coverage (default, over confident.bed, and three option variants) and insert
# sizes of sim/SIM001.bam.
bam="$sim/SIM001.bam"
picard BedToIntervalList I="$sim/confident.bed" SD="$sim/ref.dict" O="$work/confident.interval_list" \
  || { samtools dict "$sim/ref.fa" > "$work/ref.dict";
       picard BedToIntervalList I="$sim/confident.bed" SD="$work/ref.dict" O="$work/confident.interval_list"; }
wgs() { picard CollectWgsMetrics I="$bam" R="$sim/ref.fa" INCLUDE_BQ_HISTOGRAM=true O="$work/wgs" "${@:2}";
        grep -v '^# ' "$work/wgs" > "$here/picard/SIM001.$1.txt"; }
wgs wgs
wgs wgs.interval INTERVALS="$work/confident.interval_list"
wgs wgs.cap5 COVERAGE_CAP=5
wgs wgs.unpaired COUNT_UNPAIRED=true
wgs wgs.bq30 MINIMUM_BASE_QUALITY=30
picard CollectInsertSizeMetrics I="$bam" O="$work/is" H="$work/is.pdf"
grep -v '^# ' "$work/is" > "$here/picard/SIM001.is.txt"
