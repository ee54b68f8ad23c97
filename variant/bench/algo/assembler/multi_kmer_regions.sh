#!/usr/bin/env bash
# Event recall of the multi-k-mer assembler on the region harness (defaults, co-alignment,
# read-base masking) against the read-threading assembler on the same windows and trim, over
# all windows and over the windows touching a tandem repeat; wall time at 1 and 8 threads and
# whether the outputs are identical.
#
#   multi_kmer_regions.sh BUILD_DIR SIMDATA_DIR [SIMDATA_DIR...]
#
# A SIMDATA_DIR is an OUT of make-simdata.sh (ref/ref.fa, bam/SIM001.bam, truth/), e.g.
#   SEED=8 OUT=/tmp/sim8 DO_SOMATIC=0 bash make-simdata.sh
set -euo pipefail
build=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
harness_dir=$here/../../../tests/algo/assembler/harness
tool=$build/variant/tests/algo/assembler/harness/region_harness
py=/usr/bin/python3
figures() { $py "$harness_dir/score.py" "$1" "$2" "$truth" "$ref" 2>/dev/null | grep -E '^(snp|indel|hap)_' | tr '\n' ' '; echo; }
for data in "$@"; do
  work=$(mktemp -d)
  ref=$data/ref/ref.fa bam=$data/bam/SIM001.bam truth=$data/truth/germline.truth.vcf.gz
  $py "$harness_dir/make_windows.py" "$truth" "$data/truth/confident.bed" "$ref" "$work/w.tsv" "$work/t.fa" \
    > /dev/null 2>&1
  # Windows whose extended span touches a tandem repeat of the truth set.
  $py - "$work/w.tsv" "$data/truth/tandem_repeats.bed" > "$work/wtr.tsv" <<'PY'
import sys
reps = {}
for line in open(sys.argv[2]):
    f = line.split()
    reps.setdefault(f[0], []).append((int(f[1]), int(f[2])))
for line in open(sys.argv[1]):
    f = line.split()
    if not f[4].isdigit():  # the header
        sys.stdout.write(line)
        continue
    s, e = int(f[4]), int(f[5])
    if any(a < e and b > s for a, b in reps.get(f[1], [])):
        sys.stdout.write(line)
PY
  for mode in "--multi-kmer" "--read-threading --extend-over-indels" "--multi-kmer --mk-coalign" \
              "--multi-kmer --mk-clean-nocall"; do
    for t in 1 8; do
      start=$(date +%s.%N)
      $tool --ref "$ref" --bam "$bam" --windows "$work/w.tsv" -t $t $mode > "$work/out$t.tsv"
      end=$(date +%s.%N)
      echo "$data [$mode] threads=$t windows=$(wc -l < "$work/w.tsv") seconds=$(echo "$end - $start" | bc)"
    done
    cmp -s "$work/out1.tsv" "$work/out8.tsv" && echo "  identical output at 1 and 8 threads" \
      || echo "  OUTPUT DIFFERS between 1 and 8 threads"
    echo "  all windows:           $(figures "$work/w.tsv" "$work/out1.tsv")"
    echo "  tandem-repeat windows: $(figures "$work/wtr.tsv" "$work/out1.tsv")"
  done
  rm -rf "$work"
done
