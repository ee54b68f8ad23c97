// XGBoost as the oracle of the tree predictor: trains a four-class booster on a random matrix
// with missing values, infinities (clamped for XGBoost), huge values and categorical columns,
// then writes, per case "seed:rounds:depth" into <dir>/<seed>, the booster (UBJSON), the rows (raw float64, unclamped) with extra rows sitting
// on, just below and just above every numeric split point, and XGBoost's own probabilities.
#pragma once

const char kXgboostOracleScript[] = R"PY(
import sys, json
import numpy as np
import xgboost as xgb

def case(out, seed, rounds, depth):
    rng = np.random.default_rng(seed)
    n, cols = 600, 6
    cat = [4, 5]
    X = rng.normal(size=(n, cols)) * rng.choice([1.0, 1000.0], size=cols)
    for c in cat:
        X[:, c] = rng.integers(0, 12, n)
    X[rng.random((n, cols)) < 0.08] = np.nan
    X[rng.random((n, cols)) < 0.03] = np.inf
    X[rng.random((n, cols)) < 0.03] = -np.inf
    X[rng.random((n, cols)) < 0.01] = 1e300
    for c in cat:
        X[np.abs(X[:, c]) > 100, c] = np.nan
    y = ((np.nan_to_num(X[:, 0], posinf=3, neginf=-3) > 0).astype(int) +
         2 * (np.nan_to_num(X[:, 4]) % 3 == 1) + rng.integers(0, 2, n)) % 4

    def mapped(M):
        f = float(np.finfo(np.float32).max)
        return np.where(np.isnan(M), M, np.clip(M, -f, f))

    types = ['c' if c in cat else 'q' for c in range(cols)]
    params = {'objective': 'multi:softprob', 'num_class': 4, 'tree_method': 'hist',
              'max_depth': depth, 'eta': 0.3, 'max_cat_to_onehot': 1, 'seed': seed, 'nthread': 1}
    d = xgb.DMatrix(mapped(X), label=y, feature_types=types, enable_categorical=True)
    b = xgb.train(params, d, rounds)
    raw = b.save_raw('ubj')
    open(out + '/model.ubj', 'wb').write(raw)

    # Rows whose values sit on, just below and just above every numeric split point.
    j = json.loads(b.save_raw('json').replace(b'NaN', b'null'))
    points = []
    for t in j['learner']['gradient_booster']['model']['trees']:
        for i, l in enumerate(t['left_children']):
            if l != -1 and t['split_type'][i] == 0:
                points.append((t['split_indices'][i], np.float32(t['split_conditions'][i])))
    edge = []
    for f, v in [p for p in points if np.isfinite(p[1])][:400]:
        for x in (float(v), np.nextafter(float(v), -np.inf), np.nextafter(float(v), np.inf),
                  float(np.nextafter(v, np.float32(-np.inf))),
                  (float(v) + float(np.nextafter(v, np.float32(-np.inf)))) / 2):
            row = X[rng.integers(0, n)].copy()
            row[f] = x
            edge.append(row)
    T = np.vstack([X] + ([np.array(edge)] if edge else []))
    P = b.predict(xgb.DMatrix(mapped(T), feature_types=types, enable_categorical=True))
    T.astype('<f8').tofile(out + '/rows.f64')
    P.astype('<f8').tofile(out + '/probs.f64')
    print(T.shape[0], cols)

for arg in sys.argv[2:]:
    seed, rounds, depth = map(int, arg.split(':'))
    case(sys.argv[1] + '/' + str(seed), seed, rounds, depth)
)PY";
