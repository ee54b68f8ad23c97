# Shared set-up of the germline-caller comparisons against peers on make-simdata output;
# sourced by the benchmark scripts after `set -euo pipefail`, with their arguments
# <driver> <simdata dir> [out dir].
DRIVER=$1
SIM=$2
OUTDIR=${3:-$(mktemp -d)}
RUNS=${RUNS:-1}
THREADS=${THREADS:-8}
mkdir -p "$OUTDIR"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
REF=$SIM/ref/ref.fa BAM=$SIM/bam/SIM001.bam TRUTH=$SIM/truth/germline.truth.vcf.gz
CONF=$SIM/truth/confident.bed STR=$SIM/truth/tandem_repeats.bed
PY=/usr/bin/python3
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
norm() { bcftools norm -a -m -any -f "$REF" "$1" 2>/dev/null | bcftools view -Ov -o "$2"; }
