#!/usr/bin/env bash
# Accuracy and speed of the long-read repeat caller GerlumenHP against
# `bcftools mpileup -X pacbio-ccs | bcftools call -mv` on the simulated data of
# variant/tests/data/gerlumenhp/make_gerlumenhp_data.sh (a work dir with ref.fa, sample.bam,
# truth.raw.vcf, truth.vcf.gz and the trained model.txt):
#   - indel precision, recall, F1 and genotype concordance at the planted repeat sites (both
#     call sets and the truth normalised with bcftools norm, matched with bcftools isec,
#     restricted to the planted repeats), for the trained model and the Poisson fallback;
#   - whether bcftools norm -f ref.fa changes any of our records;
#   - wall time of one 8-thread run against bcftools scattered over 8 regions in parallel.
# usage: gerlumenhp_vs_bcftools.sh <data work dir> <driver> [out dir]
set -euo pipefail
data=$(cd "$1" && pwd)
driver=$2
out=${3:-$(mktemp -d)}
mkdir -p "$out"
cd "$out"
ref=$data/ref.fa
bam=$data/sample.bam

now() { date +%s.%N; }

# The planted repeats (anchor base to repeat end, 0-based BED), from the raw truth.
grep -v '^#' "$data/truth.raw.vcf" | awk -v OFS='\t' '{
    split($8, f, ";"); ru = substr(f[1], 4); rc = substr(f[2], 4);
    print $1, $2 - 2, $2 + rc * length(ru) + 1 }' | sort -k1,1 -k2,2n >repeats.bed

t0=$(now)
"$driver" -t 8 -r "$ref" -i "$bam" --algo GerlumenHP --repeat_model "$data/model.txt" ours_model.vcf.gz 2>ours.log
t1=$(now)
"$driver" -t 8 -r "$ref" -i "$bam" --algo GerlumenHP ours_fallback.vcf.gz 2>>ours.log

# bcftools scattered over 8 regions, run in parallel, then joined.
len=$(cut -f2 "$ref.fai" | head -1)
contig=$(cut -f1 "$ref.fai" | head -1)
t2=$(now)
for i in 0 1 2 3 4 5 6 7; do
  from=$((i * len / 8 + 1)); to=$(((i + 1) * len / 8))
  (bcftools mpileup -X pacbio-ccs -r "$contig:$from-$to" -f "$ref" "$bam" 2>/dev/null |
    bcftools call -mv -Oz -o part$i.vcf.gz 2>/dev/null) &
done
wait
t3=$(now)
bcftools concat -Oz -o bcftools.vcf.gz part{0..7}.vcf.gz 2>/dev/null
rm -f part*.vcf.gz

evaluate() {
  local name=$1 vcf=$2
  bcftools norm -f "$ref" -m -any "$vcf" 2>/dev/null | bcftools view -v indels -T repeats.bed -Oz -o $name.norm.vcf.gz
  tabix -f -p vcf $name.norm.vcf.gz
  bcftools view -T repeats.bed -Oz -o truth.norm.vcf.gz "$data/truth.vcf.gz"
  tabix -f -p vcf truth.norm.vcf.gz
  rm -rf isec_$name
  bcftools isec -c none -p isec_$name truth.norm.vcf.gz $name.norm.vcf.gz
  local fn fp tp gt
  fn=$(grep -vc '^#' isec_$name/0000.vcf || true)
  fp=$(grep -vc '^#' isec_$name/0001.vcf || true)
  tp=$(grep -vc '^#' isec_$name/0002.vcf || true)
  local f
  for f in 0002 0003; do
    grep -v '^#' isec_$name/$f.vcf | cut -f10 | cut -d: -f1 | tr '|' '/' | sed 's#1/0#0/1#' >isec_$name/$f.gt
  done
  gt=$(paste isec_$name/0002.gt isec_$name/0003.gt | awk '$1 == $2' | wc -l)
  awk -v n=$name -v tp=$tp -v fp=$fp -v fn=$fn -v gt=$gt 'BEGIN {
    p = tp / (tp + fp); r = tp / (tp + fn); f = 2 * p * r / (p + r);
    printf "%-16s TP %4d FP %4d FN %4d precision %.4f recall %.4f F1 %.4f GT concordance %.4f\n",
      n, tp, fp, fn, p, r, f, gt / tp }'
}

echo "truth sites: $(grep -vc '^#' "$data/truth.raw.vcf")"
evaluate GerlumenHP_model ours_model.vcf.gz
evaluate GerlumenHP_fallback ours_fallback.vcf.gz
evaluate bcftools bcftools.vcf.gz
echo "bcftools norm on our records: $(bcftools norm -f "$ref" ours_model.vcf.gz -Ov -o /dev/null 2>&1 | tail -1)"
ours=$(echo "$t1 - $t0" | bc -l)
peer=$(echo "$t3 - $t2" | bc -l)
printf "GerlumenHP -t 8: %.2fs  bcftools mpileup|call over 8 regions: %.2fs  speed-up %.2fx\n" \
  "$ours" "$peer" "$(echo "$peer / $ours" | bc -l)"
