// Python side of the tree-training tests (python3-xgboost and numpy).
//   gen <prefix> <seed> <train> <valid> <test> <categorical 0|1>
//       writes the six matrix and weight files of the training format, with missing values,
//       infinities and (optionally) a categorical column, and the valid and test rows as
//       float64 (<prefix>.valid.f64, <prefix>.test.f64);
//   ref <prefix> <setup.json> <out>
//       the reference loop: XGBoost grows the same booster one round at a time, each round's
//       own validation margins are summed, the metrics come from their textbook definitions
//       and the first metric without a strict improvement for the patience stops. Writes
//       history.txt (log-loss and error per round), kept.txt, and XGBoost's probabilities of
//       the kept rounds on the valid and test rows (valid.probs.f64, test.probs.f64).
#pragma once

const char kTreeTrainOracleScript[] = R"PY(
import json, sys
import numpy as np
import xgboost as xgb

def fmt(v):
    return repr(float(v)) if np.isfinite(v) else ('nan' if np.isnan(v) else ('inf' if v > 0 else '-inf'))

def gen(prefix, seed, sizes, categorical):
    rng = np.random.default_rng(seed)
    cols = 6
    for name, n in zip(('train', 'valid', 'test'), sizes):
        X = rng.normal(size=(n, cols)) * np.array([1, 10, 1, 1000, 1, 1])
        X[:, 4] = rng.integers(0, 9, n)
        score = X[:, 0] + 0.3 * X[:, 1] / 10 + (np.isin(X[:, 4], [2, 5, 7]) if categorical else 0)
        y = np.digitize(score + rng.normal(scale=0.8, size=n), [-0.5, 0.5, 1.5])
        X[rng.random((n, cols)) < 0.05] = np.nan
        X[rng.random((n, cols)) < 0.01] = np.inf
        X[rng.random((n, cols)) < 0.01] = -np.inf
        X[np.isinf(X[:, 4]), 4] = np.nan
        w = rng.uniform(0.5, 2.0, n)
        with open(prefix + '.' + name, 'w') as out:
            for label, row in zip(y, X):
                out.write(str(label) + ',' + ','.join(fmt(v) for v in row) + '\n')
        with open(prefix + '.' + name + '.weight', 'w') as out:
            out.write(''.join(fmt(v) + '\n' for v in w))
        if name != 'train':
            X.astype('<f8').tofile(prefix + '.' + name + '.f64')

def load(path):
    rows = [l.split(',') for l in open(path).read().splitlines()]
    M = np.array([[float(v) for v in r] for r in rows])
    w = np.array([float(l) for l in open(path + '.weight').read().splitlines()])
    f = float(np.finfo(np.float32).max)
    X = M[:, 1:]
    X = np.where(np.isnan(X), X, np.clip(X, -f, f)).astype(np.float32)
    return X, M[:, 0], w

def softmax(m):
    e = np.exp(m - m.max(axis=1, keepdims=True))
    return e / e.sum(axis=1, keepdims=True)

def metrics(m, y, w):
    p = softmax(m)
    y = y.astype(int)
    truth = p[np.arange(len(y)), y]
    logloss = np.sum(w * -np.log(np.maximum(truth, 1e-15))) / np.sum(w)
    other = p.copy()
    other[np.arange(len(y)), y] = -1
    error = np.sum(w * (other.max(axis=1) >= truth)) / np.sum(w)
    return logloss, error

def ref(prefix, setup_path, out):
    setup = json.load(open(setup_path))
    types = ['c' if c in setup['categorical'] else 'q' for c in range(6)]
    def matrix(X, **kw):
        return xgb.DMatrix(X, missing=np.nan, feature_types=types, enable_categorical=True, **kw)
    Xt, yt, wt = load(prefix + '.train')
    Xv, yv, wv = load(prefix + '.valid')
    wv = wv.astype(np.float32).astype(np.float64)  # weights are stored as float32
    dtrain = matrix(Xt, label=yt, weight=wt)
    dvalid = matrix(Xv, label=yv, weight=wv, base_margin=np.zeros((len(yv), 4), dtype=np.float32))
    b = xgb.Booster(dict(setup['params']), [dtrain])
    margins = np.zeros((len(yv), 4))
    best, best_round, history = [np.inf, np.inf], [0, 0], []
    kept = setup['num_trees']
    for i in range(setup['num_trees']):
        b.update(dtrain, i)
        margins += b.predict(dvalid, output_margin=True, iteration_range=(i, i + 1),
                             strict_shape=True).astype(np.float64)
        values = metrics(margins, yv, wv)
        history.append(values)
        stop = False
        for j, v in enumerate(values):
            if v < best[j]:
                best[j], best_round[j] = v, i
            elif i - best_round[j] >= setup['patience']:
                kept, stop = best_round[j] + 1, True
                break
        if stop:
            break
    with open(out + '/history.txt', 'w') as f:
        f.write(''.join('%.17g %.17g\n' % h for h in history))
    open(out + '/kept.txt', 'w').write(str(kept))
    for name in ('valid', 'test'):
        X = np.fromfile(prefix + '.' + name + '.f64').reshape(-1, 6)
        f = float(np.finfo(np.float32).max)
        X = np.where(np.isnan(X), X, np.clip(X, -f, f)).astype(np.float32)
        P = b.predict(matrix(X), iteration_range=(0, kept), strict_shape=True)
        P.astype('<f8').tofile(out + '/' + name + '.probs.f64')

if sys.argv[1] == 'gen':
    gen(sys.argv[2], int(sys.argv[3]), [int(v) for v in sys.argv[4:7]], sys.argv[7] == '1')
else:
    ref(sys.argv[2], sys.argv[3], sys.argv[4])
)PY";
