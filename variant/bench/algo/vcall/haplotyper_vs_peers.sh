#!/usr/bin/env bash
# The haplotype caller against `bcftools mpileup | bcftools call -m` and freebayes on
# simulated data (make-simdata.sh):
#  - accuracy: every call set and the truth normalised by `bcftools norm -a -m -any -f ref.fa`
#    (left-aligned), compared inside confident.bed by the data's evalvcf.py (SNP and indel,
#    all/STR/non-STR, F1 and GT concordance);
#  - speed: `driver -t THREADS` in VCF and in GVCF mode against each peer scattered over
#    THREADS regions of the same BAM in parallel (median of RUNS), written to timings.tsv;
#    targets: ours faster than both peers; the GVCF-to-VCF time ratio is printed.
#
# usage: haplotyper_vs_peers.sh <driver> <simdata dir> [out dir]
#   env: RUNS (default 1), THREADS (default 8)
set -euo pipefail
source "$(dirname "$0")/caller_bench_setup.sh"
timed() { local s; s=$(now); "$@" >/dev/null 2>&1; echo "$(now) - $s" | bc -l; }

# THREADS regions of about equal length over the contigs, as "name:from-to".
regions=$(awk -v k="$THREADS" '{t+=$2; l[NR]=$1; n[NR]=$2} END{c=int(t/k)+1; for(i=1;i<=NR;i++) for(s=1;s<=n[i];s+=c){e=s+c-1; if(e>n[i]) e=n[i]; printf "%s:%d-%d\n", l[i], s, e}}' "$REF.fai")
tag() { echo "$1" | tr ':-' '__'; }

ours() { "$DRIVER" -t "$THREADS" -r "$REF" -i "$BAM" --algo Haplotyper "$@"; }
bcf() {
  echo "$regions" | xargs -P "$THREADS" -I{} sh -c 'bcftools mpileup -r "$1" -f "$2" "$3" 2>/dev/null | bcftools call -mv -Oz -o "$4/bcf_$(echo "$1" | tr ":-" "__").vcf.gz" 2>/dev/null' _ {} "$REF" "$BAM" "$WORK"
}
fb() {
  echo "$regions" | xargs -P "$THREADS" -I{} sh -c 'freebayes -f "$2" -r "$1" "$3" > "$4/fb_$(echo "$1" | tr ":-" "__").vcf" 2>/dev/null' _ {} "$REF" "$BAM" "$WORK"
}

t_vcf=$(for i in $(seq "$RUNS"); do timed ours "$OUTDIR/haplotyper.vcf.gz"; done | median)
t_gvcf=$(for i in $(seq "$RUNS"); do timed ours --emit_mode gvcf "$OUTDIR/haplotyper.g.vcf.gz"; done | median)
t_bcf=$(for i in $(seq "$RUNS"); do timed bcf; done | median)
t_fb=$(for i in $(seq "$RUNS"); do timed fb; done | median)
bcftools concat $(for r in $regions; do echo "$WORK/bcf_$(tag "$r").vcf.gz"; done) -Oz -o "$OUTDIR/bcftools.vcf.gz" 2>/dev/null
for r in $regions; do bgzip -f "$WORK/fb_$(tag "$r").vcf"; done
bcftools concat $(for r in $regions; do echo "$WORK/fb_$(tag "$r").vcf.gz"; done) -Oz -o "$OUTDIR/freebayes.vcf.gz" 2>/dev/null

norm "$TRUTH" "$WORK/truth.vcf"
first=1
for caller in haplotyper bcftools freebayes; do
  norm "$OUTDIR/$caller.vcf.gz" "$WORK/$caller.vcf"
  $PY "$SIM/scripts/evalvcf.py" --truth "$WORK/truth.vcf" --query "$WORK/$caller.vcf" --conf "$CONF" \
    --str "$STR" --label "$caller" --quals 0 $([ $first = 1 ] && echo --header)
  first=0
done | tee "$OUTDIR/accuracy.tsv"

printf 'what\tseconds\nhaplotyper_vcf\t%.2f\nhaplotyper_gvcf\t%.2f\nbcftools_%d_regions\t%.2f\nfreebayes_%d_regions\t%.2f\n' \
  "$t_vcf" "$t_gvcf" "$THREADS" "$t_bcf" "$THREADS" "$t_fb" | tee "$OUTDIR/timings.tsv"
awk -v v="$t_vcf" -v g="$t_gvcf" -v b="$t_bcf" -v f="$t_fb" 'BEGIN{
  printf "ours/bcftools %.3f (target < 1)\nours/freebayes %.3f (target < 1)\ngvcf/vcf %.3f\n", v/b, v/f, g/v}' \
  | tee -a "$OUTDIR/timings.tsv"
