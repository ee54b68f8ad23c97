#!/usr/bin/env bash
# Writes the variant-call and sequencing-artifact oracle tables (picard-tools 2.27.5) over
# sim/: bcftools calls of SIM001.bam (calls/SIM001.calls.vcf.gz), Picard's
# CollectVariantCallingMetrics of those calls and of the truth set against known_sites, and
# CollectSequencingArtifactMetrics (+ ConvertSequencingArtifactToOxoG) of SIM001.bam in five
# option variants. The run's comment lines (paths, dates) are left out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim="$here/../sim"
out="$here/picard"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
picard() { java -jar /usr/share/java/picard.jar "$@" VALIDATION_STRINGENCY=SILENT 2>/dev/null; }
strip() { grep -v '^# ' "$1" > "$2"; }

mkdir -p "$here/calls"
calls="$here/calls/SIM001.calls.vcf.gz"
bcftools mpileup -a AD -f "$sim/ref.fa" "$sim/SIM001.bam" 2>/dev/null \
  | bcftools call -mv 2>/dev/null \
  | bcftools filter -s LowQual -e 'QUAL<20' -Oz -o "$calls"
bcftools index -t -f "$calls"

for vcf in "$calls" "$sim/germline.truth.vcf.gz"; do
  stem=$(basename "$vcf" .vcf.gz)
  picard CollectVariantCallingMetrics I="$vcf" DBSNP="$sim/known_sites.vcf.gz" \
    SEQUENCE_DICTIONARY="$sim/ref.dict" O="$work/vc"
  strip "$work/vc.variant_calling_summary_metrics" "$out/$stem.vc_summary.txt"
  strip "$work/vc.variant_calling_detail_metrics" "$out/$stem.vc_detail.txt"
done

# name, then Picard's options
art() {
  picard CollectSequencingArtifactMetrics I="$sim/SIM001.bam" R="$sim/ref.fa" \
    DB_SNP="$sim/known_sites.vcf.gz" O="$work/art" "${@:2}"
  picard ConvertSequencingArtifactToOxoG I="$work/art" R="$sim/ref.fa"
  for t in pre_adapter_detail_metrics pre_adapter_summary_metrics bait_bias_detail_metrics \
           bait_bias_summary_metrics error_summary_metrics oxog_metrics; do
    strip "$work/art.$t" "$out/SIM001.art.$1.$t"
  done
}
art c0 CONTEXT_SIZE=0
art c1 CONTEXT_SIZE=1
art c2 CONTEXT_SIZE=2
art unpaired INCLUDE_UNPAIRED=true
art tandem TANDEM_READS=true
art minins0 MINIMUM_INSERT_SIZE=0
