#!/usr/bin/env bash
# Simulated long-read data for the repeat-length caller: 2 Mb of vt-examples chr20
# (20:10000001-12000000, contig "chr20_10M") with planted homopolymer and dinucleotide length
# changes (make_repeat_truth.py), reads per haplotype from pbsim (CLR model, accuracy about
# 0.995, 10-15 kb, 15x each) plus stutter-simulator long reads (3x per haplotype), aligned with
# minimap2 -ax map-hifi (one read group per simulator), sorted and indexed. A second sample
# simulated the same way from the unchanged reference trains the repeat model with RepeatModel.
# usage: make_gerlumenhp_data.sh <work dir> <driver>
# Writes into the work dir: ref.fa, hap1.fa, hap2.fa, truth.vcf.gz, sample.bam, train.bam,
# model.txt; the small pieces committed next to this script are copied out of it at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
driver=$2
py=/usr/bin/python3
stutter=$here/../../algo/demo/simulate_stutter_reads.py
mkdir -p "$work"
cd "$work"

zcat /usr/share/doc/vt/examples/ref/20.fa.gz >chr20.fa
samtools faidx chr20.fa
samtools faidx chr20.fa 20:10000001-12000000 | sed 's/^>.*/>chr20_10M/' >ref.fa
samtools faidx ref.fa
rm -f chr20.fa chr20.fa.fai
$py "$here/make_repeat_truth.py" ref.fa chr20_10M hap1.fa hap2.fa truth.raw.vcf 11 4000
bcftools norm -f ref.fa -Oz -o truth.vcf.gz truth.raw.vcf 2>/dev/null
tabix -f -p vcf truth.vcf.gz

# Reads of one sample from two haplotype FASTAs: pbsim CLR plus stutter reads.
simulate() {
  local name=$1 h1=$2 h2=$3 seed=$4
  local h
  for h in 1 2; do
    local fa=$h1
    [ "$h" = 2 ] && fa=$h2
    pbsim --data-type CLR --depth 15 --length-mean 12500 --length-sd 1500 \
      --length-min 10000 --length-max 15000 --accuracy-mean 0.995 --accuracy-sd 0.002 \
      --accuracy-min 0.99 --accuracy-max 0.999 --seed $((seed + h)) \
      --model_qc /usr/share/pbsim/models/model_qc_clr --prefix "${name}_pb$h" "$fa" >/dev/null 2>&1
    cat ${name}_pb${h}_*.fastq | awk -v h=$h -v n=$name 'NR % 4 == 1 { print $1 "_" n "_h" h; next } { print }'
    rm -f ${name}_pb${h}_*
  done >${name}_pb.fq
  for h in 1 2; do
    local fa=$h1
    [ "$h" = 2 ] && fa=$h2
    $py "$stutter" "$fa" /dev/null /dev/null 3 $((seed + 10 + h)) ${name}_st$h.fq 12000
    sed "1~4s/^@\([^\t]*\).*/@\1_${name}_s$h/" ${name}_st$h.fq
    rm -f ${name}_st$h.fq
  done >${name}_st.fq
  minimap2 -ax map-hifi -t 3 -R "@RG\tID:${name}_pb\tSM:$name" ref.fa ${name}_pb.fq 2>/dev/null |
    samtools sort -@ 2 -o ${name}_pb.bam - 2>/dev/null
  minimap2 -ax map-hifi -t 3 -R "@RG\tID:${name}_st\tSM:$name" ref.fa ${name}_st.fq 2>/dev/null |
    samtools sort -@ 2 -o ${name}_st.bam - 2>/dev/null
  samtools merge -f -o $name.bam ${name}_pb.bam ${name}_st.bam
  samtools index $name.bam
  rm -f ${name}_pb.fq ${name}_st.fq ${name}_pb.bam ${name}_st.bam
}

simulate sample hap1.fa hap2.fa 100
simulate train ref.fa ref.fa 200
mv sample.bam SIM001.bam 2>/dev/null || true
samtools view -H SIM001.bam | sed 's/SM:sample/SM:SIM001/' >hdr.sam
samtools reheader hdr.sam SIM001.bam >sample.bam && rm -f SIM001.bam hdr.sam
samtools index sample.bam
"$driver" -t 8 -r ref.fa -i train.bam --algo RepeatModel model.txt

# The committed pieces: the truth, the trained model and a 60 kb slice of the sample.
cp truth.vcf.gz truth.vcf.gz.tbi model.txt "$here/"
samtools faidx ref.fa chr20_10M:1000001-1060000 | sed 's/^>.*/>slice/' >"$here/slice.fa"
samtools faidx "$here/slice.fa"
samtools view -h sample.bam chr20_10M:1020000-1040000 |
  awk -v OFS='\t' '/^@SQ/ { next } /^@/ { print; next }
    { $4 = $4 - 1000000; if ($7 == "=" || $7 == "*") {} ; $3 = "slice"; print }' |
  awk 'BEGIN { print "@SQ\tSN:slice\tLN:60000" } { print }' |
  samtools view -b -o "$here/slice.bam" -
samtools index "$here/slice.bam"
bcftools view -r chr20_10M:1000001-1060000 truth.vcf.gz |
  awk -v OFS='\t' '/^##contig/ { print "##contig=<ID=slice,length=60000>"; next } /^#/ { print; next }
    { $1 = "slice"; $2 = $2 - 1000000; print }' >"$here/slice.truth.vcf"
