#!/usr/bin/env bash
# SequenceArtifactMetricsAlgo against Picard's CollectSequencingArtifactMetrics on the same
# reads, and CollectVCMetrics against Picard's CollectVariantCallingMetrics on bcftools calls
# of those reads: wall-clock times, their ratios, and whether the counts agree.
#
#   variant/bench/algo/metrics/artifact_vc_vs_picard.sh [build_dir] [sim_dir]
#
# sim_dir holds make-simdata.sh output (ref/ref.fa, bam/SIM001.bam, truth/known_sites.vcf.gz);
# full size: REGIONS="chr20_10M=20:10000001-20000000", 30x. Environment: THREADS (default 8),
# CALLS (bcftools calls to reuse; made in the work directory when unset).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
SIM=${2:-/tmp/dedup1_sim30x}
THREADS=${THREADS:-8}
DRIVER="$BUILD_DIR/variant/src/driver/driver"
REF="$SIM/ref/ref.fa"
BAM="$SIM/bam/SIM001.bam"
DBSNP="$SIM/truth/known_sites.vcf.gz"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
picard() { java -jar /usr/share/java/picard.jar "$@" VALIDATION_STRINGENCY=SILENT 2>/dev/null; }
now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

t0=$(now)
"$DRIVER" -t "$THREADS" -r "$REF" -i "$BAM" --algo SequenceArtifactMetricsAlgo --dbsnp "$DBSNP" \
    "$WORK/ours" 2>/dev/null
t1=$(now)
picard CollectSequencingArtifactMetrics I="$BAM" R="$REF" DB_SNP="$DBSNP" O="$WORK/picard"
t2=$(now)
ours=$(elapsed "$t0" "$t1")
theirs=$(elapsed "$t1" "$t2")
printf 'artifacts: SequenceArtifactMetricsAlgo -t %s %.2fs  CollectSequencingArtifactMetrics %.2fs  speed-up %.1fx\n' \
    "$THREADS" "$ours" "$theirs" "$(echo "$theirs / $ours" | bc -l)"
counts() { grep -v '^#' "$1" | awk -F'\t' 'NF > 8 && $1 != "SAMPLE_ALIAS" {print $3, $4, $5, $6, $7, $8, $9}' | sort; }
if cmp -s <(counts "$WORK/ours.pre_adapter_detail_metrics") <(counts "$WORK/picard.pre_adapter_detail_metrics"); then
    echo "artifacts: pre-adapter detail counts equal"
else
    echo "artifacts: pre-adapter detail counts DIFFER"
fi

CALLS=${CALLS:-}
if [ -z "$CALLS" ]; then
    CALLS="$WORK/calls.vcf.gz"
    bcftools mpileup --threads "$THREADS" -a AD -f "$REF" "$BAM" 2>/dev/null \
      | bcftools call -mv 2>/dev/null \
      | bcftools filter -s LowQual -e 'QUAL<20' -Oz -o "$CALLS"
    bcftools index -t "$CALLS"
fi
t3=$(now)
"$DRIVER" -t "$THREADS" -r "$REF" --algo CollectVCMetrics -v "$CALLS" -d "$DBSNP" "$WORK/vc" 2>/dev/null
t4=$(now)
picard CollectVariantCallingMetrics I="$CALLS" DBSNP="$DBSNP" SEQUENCE_DICTIONARY="${REF%.fa}.dict" \
    O="$WORK/pvc"
t5=$(now)
ours=$(elapsed "$t3" "$t4")
theirs=$(elapsed "$t4" "$t5")
printf 'variant calls (%s records): CollectVCMetrics -t %s %.2fs  CollectVariantCallingMetrics %.2fs  speed-up %.1fx\n' \
    "$(bcftools view -H "$CALLS" | wc -l)" "$THREADS" "$ours" "$theirs" "$(echo "$theirs / $ours" | bc -l)"
echo "ours:";   grep -A1 '^TOTAL_SNPS' "$WORK/vc.variant_calling_summary_metrics" | cut -f1-12
echo "Picard:"; grep -A1 '^TOTAL_SNPS' "$WORK/pvc.variant_calling_summary_metrics" | cut -f1-12
