#!/usr/bin/env bash
# The pileup genotyper against `bcftools mpileup | bcftools call -m` on simulated 30x data:
#  - accuracy: both call sets and the truth normalised by `bcftools norm -f ref.fa -m -any`,
#    compared inside confident.bed by the data's evalvcf.py (SNP and indel precision, recall,
#    F1), and the genotype agreement at the SNP sites both callers report;
#  - given alleles: `--given truth --emit_mode all` must write a record at every truth SNP,
#    and the share of those whose genotype matches the truth is printed;
#  - speed: `driver -t 8` against bcftools run over 8 regions in parallel on the same BAM
#    (median of RUNS; target ratio <= 1), and the table build time (a run over 1 base).
#
# usage: genotyper_vs_bcftools.sh <driver> [simdata dir]    env: RUNS (default 3)
# Without a data directory it is made with make-simdata.sh (30x, two regions, 500 kb).
set -euo pipefail
DRIVER=$1
SIM=${2:-}
RUNS=${RUNS:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
if [ -z "$SIM" ]; then
  SIM=$WORK/sim
  OUT=$SIM DO_PEERS=0 bash /work/shared/tools/make-simdata.sh >/dev/null
fi
REF=$SIM/ref/ref.fa BAM=$SIM/bam/SIM001.bam TRUTH=$SIM/truth/germline.truth.vcf.gz
CONF=$SIM/truth/confident.bed STR=$SIM/truth/tandem_repeats.bed
PY=/usr/bin/python3
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
norm() { bcftools norm -f "$REF" -m -any "$1" 2>/dev/null | bcftools view -Ov -o "$2"; }

# Eight regions of about equal length over the contigs, as "name:from-to".
regions=$(awk '{t+=$2; l[NR]=$1; n[NR]=$2} END{c=t/8; for(i=1;i<=NR;i++) for(s=1;s<=n[i];s+=c){e=s+c-1; if(e>n[i]) e=n[i]; printf "%s:%d-%d\n", l[i], s, e}}' "$REF.fai")

ours=$(for i in $(seq "$RUNS"); do
  s=$(now); "$DRIVER" -t 8 -r "$REF" -i "$BAM" --algo Genotyper --var_type both "$WORK/ours.vcf.gz" >/dev/null 2>&1; e=$(now)
  echo "$e - $s" | bc -l
done | median)
theirs=$(for i in $(seq "$RUNS"); do
  s=$(now)
  echo "$regions" | xargs -P 8 -I{} sh -c 'bcftools mpileup -r "$1" -f "$2" "$3" 2>/dev/null | bcftools call -mv -Oz -o "$4/bcf_$(echo "$1" | tr ":-" "__").vcf.gz" 2>/dev/null' _ {} "$REF" "$BAM" "$WORK"
  e=$(now)
  echo "$e - $s" | bc -l
done | median)
bcftools concat $(for r in $regions; do echo "$WORK/bcf_$(echo "$r" | tr ':-' '__').vcf.gz"; done) -Oz -o "$WORK/theirs.vcf.gz" 2>/dev/null
s=$(now); "$DRIVER" -t 8 -r "$REF" -i "$BAM" --interval "$(echo "$regions" | head -1 | cut -d: -f1):1-1" --algo Genotyper "$WORK/one.vcf" >/dev/null 2>&1; e=$(now)
build=$(echo "$e - $s" | bc -l)

norm "$TRUTH" "$WORK/truth.vcf"; norm "$WORK/ours.vcf.gz" "$WORK/ours.vcf"; norm "$WORK/theirs.vcf.gz" "$WORK/theirs.vcf"
$PY "$SIM/scripts/evalvcf.py" --truth "$WORK/truth.vcf" --query "$WORK/ours.vcf" --conf "$CONF" --str "$STR" --label Genotyper --quals 0 --header | awk '$4 == "all"'
$PY "$SIM/scripts/evalvcf.py" --truth "$WORK/truth.vcf" --query "$WORK/theirs.vcf" --conf "$CONF" --str "$STR" --label bcftools --quals 0 | awk '$4 == "all"'

# Genotype agreement at the SNP sites both report.
q() { bcftools view -v snps "$1" 2>/dev/null | bcftools query -f '%CHROM:%POS:%REF:%ALT[ %GT]\n' | tr '|' '/'; }
agree=$(join <(q "$WORK/ours.vcf" | sort) <(q "$WORK/theirs.vcf" | sort) | awk '{n++; a+=($2==$3)} END{printf "%d of %d (%.4f)", a, n, a/n}')
echo "SNP genotypes agreeing with bcftools call -m: $agree"

# Given alleles: every truth SNP gets a record; genotypes against the truth.
"$DRIVER" -t 8 -r "$REF" -i "$BAM" --algo Genotyper --given "$TRUTH" --emit_mode all "$WORK/given.vcf.gz" >/dev/null 2>&1
tq() { bcftools view -v snps "$1" 2>/dev/null | bcftools query -f '%CHROM:%POS[ %GT]\n' | tr '|' '/' | sed 's# 1/0# 0/1#' | sort; }
given=$(join -a 1 <(tq "$TRUTH") <(tq "$WORK/given.vcf.gz") | awk '{n++; w+=(NF==3); a+=($2==$3)} END{printf "records at %d of %d truth SNPs; genotype matches %d (%.4f)", w, n, a, a/n}')
echo "given truth SNPs: $given"

printf 'Genotyper -t 8 (s) %.2f\nbcftools 8 regions (s) %.2f\nratio %.2f\nrun over one base (table build and start-up, s) %.2f\n' \
  "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN{print a / b}')" "$build"
