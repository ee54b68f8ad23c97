#!/usr/bin/python3
"""Reference for the Dirichlet-multinomial allele-count model, written from its definition
with exact log10 sums (numpy). Reads a JSON list of sites {"alts", "alphas", "samples":
[[ploidy, [gl...]]]} on standard input and writes one line per site: the MLE counts, the
log10 absence per alternate, then lik0 likgt0 post0 postgt0, space-separated."""
import json
import math
import sys

import numpy as np


def log10sum(values):
    values = np.asarray(values, dtype=np.float64)
    if values.size == 0:
        return -np.inf
    m = values.max()
    if m == -np.inf:
        return -np.inf
    return m + np.log10(np.sum(np.power(10.0, values - m)))


def genotypes(ploidy, n):
    """Copies per allele of every genotype, in VCF order (sorted allele lists)."""
    out = []

    def rec(prefix, lowest):
        if len(prefix) == ploidy:
            c = [0] * n
            for a in prefix:
                c[a] += 1
            out.append(c)
            return
        for a in range(lowest, n):
            rec(prefix + [a], a)

    rec([], 0)
    # VCF order: by the sorted allele list compared from the highest allele down.
    out.sort(key=lambda c: [a for a in range(n - 1, -1, -1) for _ in range(c[a])])
    return out


def posteriors(freqs, gl, ploidy, gts):
    lf = math.lgamma(ploidy + 1) / math.log(10)
    v = []
    for g, c in zip(gl, gts):
        x = lf + g
        for a, k in enumerate(c):
            if k > 0:
                x += k * freqs[a] - math.lgamma(k + 1) / math.log(10)
        v.append(x)
    v = np.array(v)
    return v - log10sum(v)


def site(data):
    alts = data["alts"]
    n = alts + 1
    alphas = np.array(data["alphas"], dtype=np.float64)
    samples = [(p, np.array(gl, dtype=np.float64)) for p, gl in data["samples"] if gl]
    tables = {}
    freqs = np.full(n, -math.log10(n))
    e = np.zeros(n)
    while True:
        acc = [[] for _ in range(n)]
        for p, gl in samples:
            gts = tables.setdefault(p, genotypes(p, n))
            post = posteriors(freqs, gl, p, gts)
            for g, c in zip(post, gts):
                for a in range(n):
                    if c[a] > 0:
                        acc[a].append(g + math.log10(c[a]))
        e_new = np.array([10.0 ** log10sum(x) for x in acc])
        d = np.max(np.abs(e - e_new))
        e = e_new
        alpha = e + alphas
        freqs = np.log10(alpha) - np.log10(alpha.sum())
        if d <= 0.1:
            break
    mle = [int(math.floor(x + 0.5)) for x in e[1:]]
    no_variant = 0.0
    absent = [0.0] * alts
    for p, gl in samples:
        gts = tables.setdefault(p, genotypes(p, n))
        post = posteriors(freqs, gl, p, gts)
        no_variant += post[0]
        for a in range(1, n):
            x = log10sum([g for g, c in zip(post, gts) if c[a] > 0])
            absent[a - 1] += -math.inf if x >= 0 else math.log10(1 - 10.0 ** x)
    rest = 1 - 10.0 ** no_variant
    lik0, likgt0 = no_variant, math.log10(rest) if rest > 0 else -math.inf
    s = log10sum([lik0, likgt0])
    post0, postgt0 = lik0 - 1e-10, likgt0 - 1e-10
    t = log10sum([post0, postgt0])
    values = mle + absent + [lik0 - s, likgt0 - s, post0 - t, postgt0 - t]
    return " ".join(repr(float(v)) if isinstance(v, float) else str(v) for v in values)


for item in json.load(sys.stdin):
    print(site(item))
