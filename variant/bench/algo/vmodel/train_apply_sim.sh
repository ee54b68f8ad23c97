#!/usr/bin/env bash
# End to end on the simulated calls: bcftools calls the simulated BAM, the tests' truth
# comparison labels them, DNAModelTrain trains both tree models (default hyper-parameters
# unless HP names a file) and DNAModelApply scores the calls. Prints the training time and
# the AUC of ML_PROB for label-0 calls (absent from the truth set) against the others, on the
# validation rows (POS modulo 100 of 80 or more, which only chose the stopping round) and
# on all calls.
#
#   variant/bench/algo/vmodel/train_apply_sim.sh [build_dir]
#
# Environment: SIM (make-simdata.sh output, default /tmp/dedup1_sim30x), CALLS (bcftools calls
# of its BAM; made when missing), THREADS (default 8), HP (hyper-parameter file).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
SIM=${SIM:-/tmp/dedup1_sim30x}
THREADS=${THREADS:-8}
DRIVER="$BUILD_DIR/variant/src/driver/driver"
REF="$SIM/ref/ref.fa"
TRUTH="$SIM/truth/germline.truth.vcf.gz"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RAW=${CALLS:-$WORK/raw.vcf.gz}
if [ ! -s "$RAW" ]; then
    bcftools mpileup -a AD -f "$REF" "$SIM/bam/SIM001.bam" -Ou 2>/dev/null | bcftools call -m -v -Oz -o "$RAW"
fi
/usr/bin/python3 - "$ROOT/variant/tests/algo/vmodel/TrainOracleScript.h" "$WORK/comparison.py" <<'PY'
import sys
text = open(sys.argv[1]).read()
start = text.index('kComparisonScript[] = R"PY(') + len('kComparisonScript[] = R"PY(')
open(sys.argv[2], 'w').write(text[start:text.index(')PY"', start)])
PY
/usr/bin/python3 "$WORK/comparison.py" "$REF" "$RAW" "$TRUTH" "$WORK/calls.vcf.gz" "$WORK/cmp.vcf.gz" >&2

openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=bench -days 1 -keyout "$WORK/key.pem" \
    -out "$WORK/cert.pem" 2>/dev/null
export HALVORIX_MODEL_KEY="$WORK/key.pem" HALVORIX_MODEL_CERT="$WORK/cert.pem"
echo '{"model_ID": "", "algo_name": "Gerlumen", "algo_param": ""}' > "$WORK/p.json"
"$DRIVER" --algo DNAModelTrain --param "$WORK/p.json" "$WORK/base.model" 2>/dev/null
HP=${HP:-$WORK/hp.json}
[ -s "$HP" ] || echo '{}' > "$HP"

t0=$(date +%s.%N)
"$DRIVER" -r "$REF" -t "$THREADS" --temp_dir "$WORK" --algo DNAModelTrain -v "$WORK/calls.vcf.gz" \
    -t "$WORK/cmp.vcf.gz" -m "$WORK/base.model" -h "$HP" --out_mat 2 "$WORK/m.model" 2>"$WORK/train.log"
t1=$(date +%s.%N)
"$DRIVER" -r "$REF" -t "$THREADS" --algo DNAModelApply -m "$WORK/m.model" -v "$WORK/calls.vcf.gz" \
    "$WORK/scored.vcf.gz" 2>"$WORK/apply.log"
rows=$(cat "$WORK"/m.model.{SNP,INDEL}.{train,valid} | wc -l)
printf 'training rows %d, DNAModelTrain -t %d: %.1f s\n' "$rows" "$THREADS" "$(echo "$t1 - $t0" | bc -l)"

/usr/bin/python3 - "$WORK/scored.vcf.gz" "$WORK/cmp.vcf.gz" <<'PY'
import sys
import numpy as np
import pysam
# Label 0: a call the comparison calls FP where the truth has no genotype.
false = set()
for r in pysam.VariantFile(sys.argv[2]):
    if r.samples[1]['BD'] == 'FP' and all(a is None for a in r.samples[0]['GT']):
        false.add((r.chrom, r.pos, r.ref, r.alts))
rows = [(r.info['ML_PROB'], (r.chrom, r.pos, r.ref, r.alts) in false, r.pos - 1,
         len(r.ref) == 1 and all(len(a) == 1 for a in r.alts)) for r in pysam.VariantFile(sys.argv[1])]
def auc(sel):
    s = np.array([p for p, _, _, _ in sel]); t = np.array([f for _, f, _, _ in sel])
    pos, neg = s[t], s[~t]
    if len(pos) == 0 or len(neg) == 0:
        return float('nan'), len(pos), len(neg)
    return ((pos[:, None] > neg[None, :]).sum() + 0.5 * (pos[:, None] == neg[None, :]).sum()) / (len(pos) * len(neg)), len(pos), len(neg)
for name, kind in (('SNP', True), ('INDEL', False)):
    for where, sel in (('validation', lambda r: r[2] % 100 >= 80), ('all calls', lambda r: True)):
        a, p, n = auc([r for r in rows if r[3] == kind and sel(r)])
        print('%-5s %-10s AUC %.4f (%d label 0, %d other)' % (name, where, a, p, n))
PY
