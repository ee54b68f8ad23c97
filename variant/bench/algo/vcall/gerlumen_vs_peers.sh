#!/usr/bin/env bash
# The tuned germline caller against the haplotype caller, `bcftools mpileup | bcftools call -m`
# and freebayes on simulated data (make-simdata.sh):
#  - accuracy: every call set and the truth normalised by `bcftools norm -a -m -any -f ref.fa`
#    (left-aligned), compared inside confident.bed by the data's evalvcf.py (SNP and indel,
#    all/STR/non-STR, F1 and GT concordance); with MODEL set to a PCR indel model file (as
#    RepeatStat writes it) a further Gerlumen run uses it;
#  - phasing: PGT of heterozygous pairs sharing a PID against the phased truth;
#  - determinism: the Gerlumen VCF at -t 1 and with 100 kb shards equals the one at
#    -t THREADS (records only);
#  - speed: `driver -t THREADS` against each peer scattered over THREADS regions of the same
#    BAM in parallel (median of RUNS): wall and CPU seconds in timings.tsv; targets: faster
#    than freebayes, within 1.3x of the haplotype caller.
#
# usage: gerlumen_vs_peers.sh <driver> <simdata dir> [out dir]
#   env: RUNS (default 1), THREADS (default 8), MODEL (optional), SKIP_T1 (skip determinism)
set -euo pipefail
source "$(dirname "$0")/caller_bench_setup.sh"
# "wall cpu" seconds of a command, children included.
timed() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null 2>&1; } 2>"$WORK/time"
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' "$WORK/time"
}

regions=$(awk -v k="$THREADS" '{t+=$2; l[NR]=$1; n[NR]=$2} END{c=int(t/k)+1; for(i=1;i<=NR;i++) for(s=1;s<=n[i];s+=c){e=s+c-1; if(e>n[i]) e=n[i]; printf "%s:%d-%d\n", l[i], s, e}}' "$REF.fai")
tag() { echo "$1" | tr ':-' '__'; }

run() { local algo=$1; shift; "$DRIVER" -t "$THREADS" -r "$REF" -i "$BAM" --algo "$algo" "$@"; }
bcf() {
  echo "$regions" | xargs -P "$THREADS" -I{} sh -c 'bcftools mpileup -r "$1" -f "$2" "$3" 2>/dev/null | bcftools call -mv -Oz -o "$4/bcf_$(echo "$1" | tr ":-" "__").vcf.gz" 2>/dev/null' _ {} "$REF" "$BAM" "$WORK"
}
fb() {
  echo "$regions" | xargs -P "$THREADS" -I{} sh -c 'freebayes -f "$2" -r "$1" "$3" > "$4/fb_$(echo "$1" | tr ":-" "__").vcf" 2>/dev/null' _ {} "$REF" "$BAM" "$WORK"
}
# Median wall time of RUNS runs, with that run's CPU time.
measure() { for i in $(seq "$RUNS"); do timed "$@"; done | sort -n | awk '{a[NR]=$0} END{print a[int((NR+1)/2)]}'; }

t_ger=$(measure run Gerlumen "$OUTDIR/gerlumen.vcf.gz")
t_hap=$(measure run Haplotyper "$OUTDIR/haplotyper.vcf.gz")
t_bcf=$(measure bcf)
t_fb=$(measure fb)
bcftools concat $(for r in $regions; do echo "$WORK/bcf_$(tag "$r").vcf.gz"; done) -Oz -o "$OUTDIR/bcftools.vcf.gz" 2>/dev/null
for r in $regions; do bgzip -f "$WORK/fb_$(tag "$r").vcf"; done
bcftools concat $(for r in $regions; do echo "$WORK/fb_$(tag "$r").vcf.gz"; done) -Oz -o "$OUTDIR/freebayes.vcf.gz" 2>/dev/null
callers="gerlumen haplotyper bcftools freebayes"
if [ -n "${MODEL:-}" ]; then
  run Gerlumen --pcr_indel_model "$MODEL" "$OUTDIR/gerlumen_model.vcf.gz" 2>"$OUTDIR/model.log" >/dev/null
  callers="$callers gerlumen_model"
fi

norm "$TRUTH" "$WORK/truth.vcf"
first=1
for caller in $callers; do
  norm "$OUTDIR/$caller.vcf.gz" "$WORK/$caller.vcf"
  $PY "$SIM/scripts/evalvcf.py" --truth "$WORK/truth.vcf" --query "$WORK/$caller.vcf" --conf "$CONF" \
    --str "$STR" --label "$caller" --quals 0 $([ $first = 1 ] && echo --header)
  first=0
done | tee "$OUTDIR/accuracy.tsv"

$PY "$(dirname "$0")/gerlumen_phasing_check.py" "$OUTDIR/gerlumen.vcf.gz" "$TRUTH" | tee "$OUTDIR/phasing.txt"

if [ -z "${SKIP_T1:-}" ]; then
  : >"$OUTDIR/determinism.txt"
  for words in "-t 1" "-t $THREADS --traverse_param 100000/1000"; do
    "$DRIVER" $words -r "$REF" -i "$BAM" --algo Gerlumen "$OUTDIR/gerlumen_other.vcf.gz" >/dev/null 2>&1
    if cmp -s <(bcftools view -H "$OUTDIR/gerlumen.vcf.gz") <(bcftools view -H "$OUTDIR/gerlumen_other.vcf.gz"); then
      echo "determinism '$words' against -t $THREADS: identical records"
    else
      echo "determinism '$words' against -t $THREADS: RECORDS DIFFER"
    fi
  done | tee "$OUTDIR/determinism.txt"
fi

{
  printf 'what\twall_s\tcpu_s\n'
  printf 'gerlumen\t%s\t%s\n' $t_ger
  printf 'haplotyper\t%s\t%s\n' $t_hap
  printf 'bcftools_%d_regions\t%s\t%s\n' "$THREADS" $t_bcf
  printf 'freebayes_%d_regions\t%s\t%s\n' "$THREADS" $t_fb
  set -- $t_ger; g=$1; gc=$2; set -- $t_hap; h=$1; hc=$2; set -- $t_fb; f=$1; fc=$2; set -- $t_bcf; b=$1; bc=$2
  awk -v g="$g" -v gc="$gc" -v h="$h" -v hc="$hc" -v f="$f" -v fc="$fc" -v b="$b" -v bc="$bc" 'BEGIN{
    printf "gerlumen/haplotyper wall %.3f cpu %.3f (target <= 1.3)\n", g/h, gc/hc
    printf "gerlumen/freebayes wall %.3f cpu %.3f (target < 1)\n", g/f, gc/fc
    printf "gerlumen/bcftools wall %.3f cpu %.3f\n", g/b, gc/bc}'
} | tee "$OUTDIR/timings.tsv"
