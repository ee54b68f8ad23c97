#!/usr/bin/env bash
# Full-run benchmark of the repeat error models on make-simdata.sh output (a directory with
# ref/ref.fa, bam/SIM001.bam and work/hap_germ_{1,2}.fa):
#   1. RepeatStat's counting pass over the 2x150 BAM at 8 threads against one
#      `samtools mpileup -B` pass over the same BAM;
#   2. long reads simulated with pbsim (CLR model, accuracy 0.99-0.999, 10-15 kb, 10x per
#      haplotype) from the two germline haplotypes, aligned with minimap2 -ax map-hifi,
#      HP tags set from the source haplotype; RepeatModel's pass at 8 threads against
#      mpileup over that BAM, and the fit time per group.
# usage: repeat_bench.sh <simdata dir> <driver> [work dir]
set -euo pipefail
data=$1
driver=$2
work=${3:-$(mktemp -d)}
mkdir -p "$work"
ref=$data/ref/ref.fa
bam=$data/bam/SIM001.bam

# Wall seconds of a command whose output goes to the file named first.
timed() {
  local out=$1; shift
  local t0; t0=$(date +%s.%N)
  "$@" >"$out" 2>&1
  echo "$(date +%s.%N) - $t0" | bc -l | cut -c1-6
}

stat_t=$(timed "$work/stat.log" "$driver" -t 8 -r "$ref" -i "$bam" --algo RepeatStat \
    --detail "$work/stat.detail" "$work/stat.model")
pile_t=$(timed /dev/null samtools mpileup -B -f "$ref" "$bam")
echo "RepeatStat -t 8: ${stat_t}s  samtools mpileup -B: ${pile_t}s  ratio $(echo "$pile_t / $stat_t" | bc -l | cut -c1-5)x"
grep -o 'fitted.*' "$work/stat.log" || true
echo "model lines: $(wc -l <"$work/stat.model")  detail lines: $(wc -l <"$work/stat.detail")"

if [ ! -s "$work/long.bam" ]; then
  for h in 1 2; do
    (cd "$work" && pbsim --data-type CLR --depth 10 --length-mean 12500 --length-sd 1500 \
      --length-min 10000 --length-max 15000 --accuracy-mean 0.995 --accuracy-sd 0.003 \
      --accuracy-min 0.99 --accuracy-max 0.999 --seed $((7 + h)) \
      --model_qc /usr/share/pbsim/models/model_qc_clr --prefix "hap$h" "$data/work/hap_germ_$h.fa" >/dev/null 2>&1)
    # The source haplotype as an HP tag in the read comment, which minimap2 -y copies.
    cat "$work"/hap${h}_*.fastq | awk -v h=$h 'NR % 4 == 1 { print $1 "_h" h "\tHP:i:" h; next } { print }'
  done >"$work/long.fq"
  minimap2 -y -ax map-hifi -t 3 -R '@RG\tID:l\tSM:SIM001' "$ref" "$work/long.fq" 2>/dev/null |
    samtools sort -@ 2 -o "$work/long.bam" -
  samtools index "$work/long.bam"
fi
model_t=$(timed "$work/model.log" "$driver" -t 8 -r "$ref" -i "$work/long.bam" --algo RepeatModel \
    --detail "$work/model.detail" "$work/model.txt")
lpile_t=$(timed /dev/null samtools mpileup -B -f "$ref" "$work/long.bam")
echo "RepeatModel -t 8: ${model_t}s  samtools mpileup -B: ${lpile_t}s  ratio $(echo "$lpile_t / $model_t" | bc -l | cut -c1-5)x"
grep -o 'fitted.*' "$work/model.log" || true
echo "model lines: $(wc -l <"$work/model.txt")  detail lines: $(wc -l <"$work/model.detail")"
