#!/usr/bin/python3
"""Reference empirical quality of recalibration cells, from the Bayesian definition:
the Phred quality Q in 0..60 maximising log10 prior(|trunc(Q - mean)|) + log10 Binomial(k; n,
10^(-Q/10)), with prior(d) = 0.9 exp(-2 d^2), n = observations + 2, k = errors rounded half up
plus one (both scaled down past 2147483645 observations), capped at the maximum quality.

Input lines: observations errors_in_units_of_2^-24 prior_mean max_quality.
Output: one integer per line."""
import math
import sys

import numpy as np

DBL_MAX = sys.float_info.max
Q = np.arange(61, dtype=np.float64)
with np.errstate(divide="ignore"):
    LOG10_ERROR = -Q / 10.0
    LOG10_CORRECT = np.log10(1.0 - np.power(10.0, -Q / 10.0))
    D = np.arange(41, dtype=np.float64)
    PRIOR = np.log10(0.9 * np.exp(-2.0 * D * D))
PRIOR[np.isinf(PRIOR)] = -DBL_MAX


def estimate(observations, errors, mean, max_quality):
    n = observations + 2.0
    k = math.floor(errors / 2.0**24 + 0.5) + 1.0
    if observations >= 2147483645:
        k = math.floor(k * 2147483646.0 / (observations + 2.0) + 0.5)
        n = 2147483646.0
    log10_binomial = (math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)) / math.log(10.0)
    with np.errstate(invalid="ignore"):
        likelihood = log10_binomial + k * LOG10_ERROR + (n - k) * LOG10_CORRECT
    likelihood[~np.isfinite(likelihood)] = -DBL_MAX
    best, best_score = 0, -DBL_MAX
    with np.errstate(over="ignore"):
        for q in range(61):
            d = min(abs(math.trunc(q - mean)), 40)
            score = PRIOR[d] + likelihood[q]
            if score > best_score:
                best, best_score = q, score
    return min(best, max_quality)


if __name__ == "__main__":
    for line in sys.stdin:
        obs, err, mean, maxq = line.split()
        print(estimate(int(obs), int(err), float(mean), int(maxq)))
