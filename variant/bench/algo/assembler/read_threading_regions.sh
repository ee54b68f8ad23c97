#!/usr/bin/env bash
# Event and haplotype recall of the read-threading assembler on the region harness, against
# freebayes on the same active windows and BAM, with the assembly wall time at 1 and 8 threads.
#
#   read_threading_regions.sh BUILD_DIR SIMDATA_DIR [SIMDATA_DIR...]
#
# A SIMDATA_DIR is an OUT of make-simdata.sh (ref/ref.fa, bam/SIM001.bam, truth/), e.g.
#   SEED=7 OUT=/tmp/sim7 DO_SOMATIC=0 bash make-simdata.sh
set -euo pipefail
build=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
harness_dir=$here/../../../tests/algo/assembler/harness
tool=$build/variant/tests/algo/assembler/harness/region_harness
py=/usr/bin/python3
for data in "$@"; do
  work=$(mktemp -d)
  ref=$data/ref/ref.fa bam=$data/bam/SIM001.bam truth=$data/truth/germline.truth.vcf.gz
  $py "$harness_dir/make_windows.py" "$truth" "$data/truth/confident.bed" "$ref" "$work/w.tsv" "$work/t.fa" \
    > /dev/null 2>&1
  for t in 1 8; do
    start=$(date +%s.%N)
    "$tool" --ref "$ref" --bam "$bam" --windows "$work/w.tsv" -t $t --read-threading > "$work/out$t.tsv"
    end=$(date +%s.%N)
    echo "$data threads=$t windows=$(wc -l < "$work/w.tsv") seconds=$(echo "$end - $start" | bc)"
  done
  cmp -s "$work/out1.tsv" "$work/out8.tsv" && echo "identical output at 1 and 8 threads" \
    || echo "OUTPUT DIFFERS between 1 and 8 threads"
  echo "== read-threading"
  $py "$harness_dir/score.py" "$work/w.tsv" "$work/out1.tsv" "$truth" "$ref" 2>/dev/null | grep -v '^miss' || true
  $py "$harness_dir/score.py" "$work/w.tsv" "$work/out1.tsv" "$truth" "$ref" 2>/dev/null | grep '^miss' || true
  awk -v OFS='\t' '$7 == "active" {print $2, $3, $4}' "$work/w.tsv" > "$work/active.bed"
  freebayes -f "$ref" -t "$work/active.bed" "$bam" | bcftools norm -f "$ref" -a -m -any 2>/dev/null \
    | awk -v OFS='\t' '!/^#/ {print "fb", 0, $1 ":1-10", ".", $2 ":" $4 ":" $5, "N"}' > "$work/fb.tsv"
  echo "== freebayes"
  $py "$harness_dir/score.py" "$work/w.tsv" "$work/fb.tsv" "$truth" "$ref" 2>/dev/null | grep -E '^(snp|indel)_' || true
  rm -rf "$work"
done
