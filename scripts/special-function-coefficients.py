#!/usr/bin/env python3
"""Prints the Chebyshev coefficient tables of variant/src/base/Digamma.cpp and
InverseErfc.cpp, computed in 60-digit arithmetic (needs python3-mpmath).

Digamma series (first coefficient counted half, as DCSEVL sums them):
  psi:         psi(1 + f), f in [0, 1], t = 2f - 1
  asymptotic:  psi(x) - ln(x) + 1/(2x), x >= 10, t = 2 (10/x)^2 - 1
Inverse erfc series (first coefficient counted whole), with c = min(x, 2 - x),
a = |1 - x| and s = sqrt(-ln(c (2 - c))):
  A  y / a, t = 3.125 a^2 - 1
  B  y / s, t = -1.5488130423732616 s + 2.565490123147816
  C  y / s, t = -0.5594576313298323 s + 2.2879157162633574
  D  y / s, t = -9.199992358830151 / sqrt(s) + 2.7949908201245997
"""
import mpmath as mp

mp.mp.dps = 60
NODES = 240


def chebyshev(f, terms, halve_first):
    xs = [mp.cos(mp.pi * (j + mp.mpf(0.5)) / NODES) for j in range(NODES)]
    vals = [f(x) for x in xs]
    out = []
    for k in range(terms):
        s = mp.fsum(vals[j] * mp.cos(mp.pi * k * (j + mp.mpf(0.5)) / NODES) for j in range(NODES))
        out.append(2 * s / NODES)
    if not halve_first:
        out[0] /= 2
    return out


def erfc_inv(c):
    # Solved on the logarithm so that the far tail keeps its digits.
    return mp.findroot(lambda y: mp.log(mp.erfc(y)) - mp.log(c), mp.sqrt(-mp.log(c)))


def c_of_s(s):
    q = mp.exp(-s * s)  # c (2 - c)
    return q / (1 + mp.sqrt(1 - q))


def tail(s_of_t):
    return lambda t: erfc_inv(c_of_s(s_of_t(t))) / s_of_t(t)


def central(t):
    a = mp.sqrt((t + 1) / mp.mpf("3.125"))
    return mp.erfinv(a) / a


def asymptotic(t):
    x = 10 / mp.sqrt((t + 1) / 2)
    return mp.digamma(x) - mp.log(x) + mp.mpf(0.5) / x


def s_linear(alpha, beta):
    return lambda t: (mp.mpf(beta) - t) / mp.mpf(alpha)


def s_extreme(t):
    r = mp.mpf(-9.199992358830151) / (t - mp.mpf(2.7949908201245997))
    return r * r


TABLES = [
    ("psi", chebyshev(lambda t: mp.digamma(1 + (t + 1) / 2), 42, True)),
    ("asymptotic", chebyshev(asymptotic, 16, True)),
    ("C", chebyshev(tail(s_linear(0.5594576313298323, 2.2879157162633574)), 38, False)),
    ("B", chebyshev(tail(s_linear(1.5488130423732616, 2.565490123147816)), 27, False)),
    ("D", chebyshev(tail(s_extreme), 26, False)),
    ("A", chebyshev(central, 39, False)),
]

for name, values in TABLES:
    print(f"// {name}")
    texts = ["%.17g" % float(v) for v in values]
    for i in range(0, len(texts), 3):
        print("    " + ", ".join(texts[i:i + 3]) + ",")
