#!/usr/bin/env bash
# Training time of one tree model (bench_vmodel's TreeTraining: our matrix reading, XGBoost's
# rounds, per-round validation log-loss and error, model text) against Debian's `xgboost`
# command-line tool on the same CSV matrices with the same parameters, evaluating the same
# validation rows every round. Prints both times and their ratio.
#
#   variant/bench/algo/vmodel/tree_training_vs_xgboost.sh [build_dir]
#
# Environment: ROWS (training rows, default 200000; a quarter as many validation rows),
# COLUMNS (default 60), ROUNDS (default 200), THREADS (default 8), RUNS (default 3; the best
# run of each counts).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
ROWS=${ROWS:-200000}
COLUMNS=${COLUMNS:-60}
ROUNDS=${ROUNDS:-200}
THREADS=${THREADS:-8}
RUNS=${RUNS:-3}
BENCH="$BUILD_DIR/variant/bench/algo/vmodel/bench_vmodel"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
P="$WORK/m"

/usr/bin/python3 - "$P" "$ROWS" "$COLUMNS" <<'PY'
import sys
import numpy as np
prefix, rows, cols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(11)
for name, n in (('train', rows), ('valid', rows // 4), ('test', 0)):
    X = rng.normal(size=(n, cols))
    score = X[:, :5].sum(axis=1) + 0.5 * X[:, 5] * X[:, 6]
    y = np.digitize(score + rng.normal(scale=1.0, size=n), [-1.5, 0, 1.5])
    np.savetxt(prefix + '.' + name, np.column_stack([y, X]), fmt=['%d'] + ['%.6g'] * cols, delimiter=',')
    np.savetxt(prefix + '.' + name + '.weight', np.ones(n), fmt='%g')
PY

best() { sort -g | head -1; }

ours=$(for _ in $(seq "$RUNS"); do
    HX_TREE_BENCH_PREFIX="$P" HX_TREE_BENCH_ROUNDS="$ROUNDS" HX_TREE_BENCH_THREADS="$THREADS" \
        "$BENCH" --benchmark_filter=TreeTraining --benchmark_format=json 2>/dev/null |
        /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["real_time"])'
done | best)

# The XGBoost form of the SNP model's default parameters (see xgboostParameters).
cat > "$WORK/train.conf" <<CONF
booster = gbtree
objective = multi:softprob
num_class = 4
tree_method = hist
grow_policy = lossguide
max_leaves = 21
max_depth = 0
eta = 0.05
colsample_bytree = 0.6
subsample = 0.8
min_child_weight = 10
gamma = 0
alpha = 0.5
lambda = 0.07
seed = 2019
nthread = $THREADS
num_round = $ROUNDS
eval_metric = mlogloss
eval_metric = merror
data = "$P.train?format=csv&label_column=0"
eval[valid] = "$P.valid?format=csv&label_column=0"
model_out = "$WORK/xgb.model"
CONF
theirs=$(for _ in $(seq "$RUNS"); do
    start=$(date +%s.%N)
    (cd "$WORK" && xgboost train.conf >/dev/null 2>&1)
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
done | best)

printf 'rows %d x %d, %d rounds, %d threads\n' "$ROWS" "$COLUMNS" "$ROUNDS" "$THREADS"
printf 'ours    %.2f s\nxgboost %.2f s\nratio   %.2f\n' "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
