#!/usr/bin/env bash
# Matrix rows per second of DNAModelTrain (labels, features, the twelve matrix files) at -t 8
# against `bcftools query` printing the same INFO and FORMAT fields of the same calls.
#
#   variant/bench/algo/vmodel/train_matrix_vs_bcftools.sh [build_dir]
#
# Environment: SIM (simulated data made by make-simdata.sh, default /tmp/dedup1_sim30x: ref/ref.fa,
# bam/SIM001.bam, truth/germline.truth.vcf.gz), CALLS (bcftools calls of that BAM; made when
# missing), THREADS (default 8), RUNS (default 3; the best run of each counts).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
SIM=${SIM:-/tmp/dedup1_sim30x}
THREADS=${THREADS:-8}
RUNS=${RUNS:-3}
DRIVER="$BUILD_DIR/variant/src/driver/driver"
REF="$SIM/ref/ref.fa"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RAW=${CALLS:-$WORK/raw.vcf.gz}
if [ ! -s "$RAW" ]; then
    bcftools mpileup -a AD -f "$REF" "$SIM/bam/SIM001.bam" -Ou 2>/dev/null | bcftools call -m -v -Oz -o "$RAW"
fi

# The truth comparison the tests build, taken from their source.
/usr/bin/python3 - "$ROOT/variant/tests/algo/vmodel/TrainOracleScript.h" "$WORK/comparison.py" <<'PY'
import sys
text = open(sys.argv[1]).read()
start = text.index('kComparisonScript[] = R"PY(') + len('kComparisonScript[] = R"PY(')
open(sys.argv[2], 'w').write(text[start:text.index(')PY"', start)])
PY
/usr/bin/python3 "$WORK/comparison.py" "$REF" "$RAW" "$SIM/truth/germline.truth.vcf.gz" \
    "$WORK/calls.vcf.gz" "$WORK/cmp.vcf.gz" >&2

# A throw-away key pair seals the base model.
openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=bench -days 1 -keyout "$WORK/key.pem" \
    -out "$WORK/cert.pem" 2>/dev/null
export HALVORIX_MODEL_KEY="$WORK/key.pem" HALVORIX_MODEL_CERT="$WORK/cert.pem"
echo '{"model_ID": "", "algo_name": "Gerlumen", "algo_param": ""}' \
    > "$WORK/p.json"
"$DRIVER" --algo DNAModelTrain --param "$WORK/p.json" "$WORK/base.model" 2>/dev/null

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
# The same run on a call set without records gives the driver's fixed cost (reference, start).
bcftools view -h "$WORK/calls.vcf.gz" | bgzip > "$WORK/empty.vcf.gz"
tabix -p vcf "$WORK/empty.vcf.gz"
train() {
    local times=()
    for _ in $(seq 1 "$RUNS"); do
        t0=$(now)
        "$DRIVER" -r "$REF" -t "$THREADS" --temp_dir "$WORK" --algo DNAModelTrain -v "$WORK/$1.vcf.gz" \
            -t "$WORK/cmp.vcf.gz" -m "$WORK/base.model" --out_mat 1 "$WORK/$1" 2>/dev/null
        t1=$(now)
        times+=("$(echo "$t1 - $t0" | bc -l)")
    done
    best "${times[@]}"
}
t_ours=$(train calls)
t_fixed=$(train empty)
rows=$(cat "$WORK"/calls.{SNP,INDEL}.{train,valid,test} | wc -l)

FORMAT='%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t%INFO/DP\t%INFO/MQ\t%INFO/AC[\t%GT\t%AD\t%PL]\n'
theirs=()
for _ in $(seq 1 "$RUNS"); do
    t0=$(now)
    bcftools query -f "$FORMAT" "$WORK/calls.vcf.gz" > /dev/null
    t1=$(now)
    theirs+=("$(echo "$t1 - $t0" | bc -l)")
done
records=$(bcftools view -H "$WORK/calls.vcf.gz" | wc -l)
t_theirs=$(best "${theirs[@]}")
t_net=$(echo "$t_ours - $t_fixed" | bc -l)
printf 'calls %d, matrix rows %d\n' "$records" "$rows"
printf 'DNAModelTrain -t %d: %.3f s (%.0f rows/s); without the %.3f s of an empty call set: %.0f rows/s\n' \
    "$THREADS" "$t_ours" "$(echo "$rows / $t_ours" | bc -l)" "$t_fixed" "$(echo "$rows / $t_net" | bc -l)"
printf 'bcftools query:     %.3f s (%.0f records/s)\n' "$t_theirs" "$(echo "$records / $t_theirs" | bc -l)"
printf 'ratio rows/s ours / records/s bcftools: %.2f (net of the fixed cost: %.2f)\n' \
    "$(echo "($rows / $t_ours) / ($records / $t_theirs)" | bc -l)" \
    "$(echo "($rows / $t_net) / ($records / $t_theirs)" | bc -l)"
