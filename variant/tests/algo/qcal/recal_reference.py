#!/usr/bin/python3
"""Reference recalibration and plot aggregation, written from the definitions over the
table text.

usage: recal_reference.py TABLE INPUT.sam [--every N] OUTPUT.sam[@key=value,...] ...
keys: prior, min_qual, levels (a/b/c), rounding_down (true/false), indel (true/false).
  Recomputes the qualities, BI and BD of every read (or every N-th, in name order) of
  INPUT.sam (as `samtools view` prints it) and compares them with each OUTPUT.sam written
  with its settings. Prints the first differences and exits 1 on any.

usage: recal_reference.py plot LABEL=TABLE ...
  Prints the plot CSV of the tables in order.
"""
import functools
import math
import sys

MAX_Q = 93
INDEL_OFFSET = 33
DBL_MAX = sys.float_info.max
COMP = {"A": "T", "C": "G", "G": "C", "T": "A"}
CODE = {"A": 0, "C": 1, "G": 2, "T": 3}


@functools.lru_cache(maxsize=None)
def empirical(obs, errors_fixed, prior_mean):
    """Most likely Phred quality of the counts under a Gaussian prior around prior_mean."""
    n = obs + 2.0
    k = math.floor(errors_fixed / 2.0**24 + 0.5) + 1
    if obs >= 2147483645:
        k = math.floor(k * 2147483646.0 / n + 0.5)
        n = 2147483646.0
    valid = 0 <= k <= n
    binom = (math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)) / math.log(10) if valid else None
    best, best_score = 0, -DBL_MAX
    for q in range(61):
        d = abs(math.trunc(q - prior_mean))
        d = int(d) if d < 40 else 40
        p = 0.9 * math.exp(-2.0 * d * d)
        prior = math.log10(p) if p > 0 else -DBL_MAX
        lik = None
        if valid:
            err = 10 ** (-q / 10.0)
            correct = math.log10(1 - err) if err < 1 else -math.inf
            lik = binom + k * (-q / 10.0) + (n - k) * correct if (n - k) > 0 or correct != -math.inf else math.nan
        if lik is None or not math.isfinite(lik):
            lik = -DBL_MAX
        score = prior + lik
        if score > best_score:
            best_score, best = score, q
    return float(min(best, MAX_Q))


class Cell:
    def __init__(self, reported, obs, errors):
        self.reported = float(reported)
        self.obs = int(obs)
        self.errors = round(float(errors) * 2**24)


def read_table(path):
    args, rg, qual, ctx, cyc, ranges = {}, {}, {}, {}, {}, {}
    min_cycle, max_cycle = None, None
    section = None
    with open(path) as f:
        lines = f.read().split("\n")
    i = 1
    while i < len(lines):
        line = lines[i]
        if line.startswith("#:") and i + 1 < len(lines) and lines[i + 1].startswith("#:"):
            section = lines[i + 1].split(":")[2]
            i += 3
            continue
        if not line:
            i += 1
            continue
        f = line.split("\t")
        if section == "Arguments":
            args[f[0]] = f[1]
        elif section == "RecalTable0":
            ev = "MID".index(f[1])
            rg[(f[0], ev)] = Cell(f[3], f[4], f[5])
        elif section in ("RecalTable1", "RecalTable2"):
            ev = "MID".index(f[2] if section == "RecalTable1" else f[4])
            key = int(f[1]) + (0 if ev == 0 else INDEL_OFFSET)
            if key > MAX_Q:
                i += 1
                continue
            r = ranges.setdefault((f[0], ev), [key, key])
            r[0], r[1] = min(r[0], key), max(r[1], key)
            if section == "RecalTable1":
                qual[(f[0], ev, key)] = Cell(f[1], f[4], f[5])
            elif f[3] == "Context":
                ctx[(f[0], ev, key, f[2])] = Cell(f[1], f[6], f[7])
            else:
                v = int(f[2])
                cyc[(f[0], ev, key, v)] = Cell(f[1], f[6], f[7])
                min_cycle = v if min_cycle is None else min(min_cycle, v)
                max_cycle = v if max_cycle is None else max(max_cycle, v)
        i += 1
    return args, rg, qual, ctx, cyc, ranges, min_cycle, max_cycle


def quantization_map(levels, rounding_down):
    qmap = list(range(MAX_Q + 1))
    if not levels:
        return qmap
    if len(levels) == 1:
        return [levels[0] if m > 5 else m for m in qmap]
    levels = sorted(levels)
    acc = lambda q: 1 - 10 ** (-q / 10.0)
    t = list(range(254))
    bounds = [6] + levels
    for lower, upper in zip(bounds, bounds[1:]):
        for q in range(max(lower, 0), min(upper, 254)):
            if rounding_down:
                t[q] = lower
            else:
                t[q] = upper if acc(q) - acc(lower) > acc(upper) - acc(q) else lower
    for q in range(levels[-1], 254):
        t[q] = levels[-1]
    return [t[m] for m in qmap]


class Model:
    def __init__(self, table, params):
        (self.args, self.rg, self.qual, self.ctx, self.cyc, self.ranges, self.min_cycle,
         self.max_cycle) = read_table(table)
        self.prior = float(params.get("prior", -1))
        self.min_qual = int(params.get("min_qual", 6))
        levels = [int(x) for x in params["levels"].split("/")] if "levels" in params else []
        self.qmap = quantization_map(levels, params.get("rounding_down", "false") == "true")
        self.kM = int(self.args.get("mismatches_context_size", 2))
        self.kID = int(self.args.get("indels_context_size", 3))
        self.cache = {}

    def Q(self, v, ev):
        r = math.floor(abs(v) + 0.5) * (1 if v >= 0 else -1)
        r = int(min(max(r, 1), MAX_Q))
        return self.qmap[r] + (0 if ev == 0 else INDEL_OFFSET)

    def value(self, group, ev, q, context, cycle):
        key = (group, ev, q, context, cycle)
        if key in self.cache:
            return self.cache[key]
        R = self.rg[(group, ev)]
        x = self.prior if ev == 0 and self.prior > 0 else R.reported
        u0 = x + (empirical(R.obs, R.errors, x) - x)
        rng = self.ranges.get((group, ev))
        result = self.Q(u0, ev)
        if rng and rng[0] <= q <= rng[1]:
            P = u0
            qc = self.qual.get((group, ev, q))
            if qc:
                empQ = empirical(qc.obs, qc.errors, u0)
                result = self.Q(u0 + (empQ - u0), ev)
                P = empQ
            D = None
            cc = self.ctx.get((group, ev, q, context)) if context else None
            if cc:
                D = empirical(cc.obs, cc.errors, P) - P
                result = self.Q(P + D, ev)
            yc = self.cyc.get((group, ev, q, cycle)) if cycle is not None else None
            if yc:
                dY = empirical(yc.obs, yc.errors, P) - P
                result = self.Q(D + P + dY, ev) if D is not None else self.Q(P + dY, ev)
        self.cache[key] = result
        return result


def contexts(bases, quals, k, reverse):
    n = len(bases)
    last = n - 1
    while last >= 0 and quals[last] <= 2:
        last -= 1
    first = 0
    while first < last and quals[first] <= 2:
        first += 1
    if last < 0:
        return [None] * n
    out = [None] * n
    for i in range(n):
        if not reverse:
            lo, hi = i - k + 1, i
            if lo < first or hi > last:
                continue
            text = bases[lo:hi + 1]
        else:
            lo, hi = i, i + k - 1
            if lo < first or hi > last:
                continue
            text = "".join(COMP.get(b, "N") for b in reversed(bases[lo:hi + 1]))
        if all(c in CODE for c in text):
            out[i] = text
    return out


def cycles(n, flag, indel):
    reverse = bool(flag & 16)
    second = bool(flag & 1) and bool(flag & 128)
    out = []
    for i in range(n):
        c = n - i if reverse else i + 1
        if second:
            c = -c
        if indel and (i < 4 or i >= n - 4):
            c = None
        out.append(c)
    return out


def recalibrate(model, group, values, ev, covariates):
    if (group, ev) not in model.rg:
        return values
    ctxs, cycs = covariates
    out = []
    for j, q in enumerate(values):
        c = cycs[j]
        if c is not None and model.min_cycle is not None and not (model.min_cycle <= c <= model.max_cycle):
            c = None
        out.append(q if q < model.min_qual else model.value(group, ev, q, ctxs[j], c))
    return out


def parse_sam(path):
    reads = {}
    with open(path) as f:
        for line in f:
            f_ = line.rstrip("\n").split("\t")
            tags = {t[:2]: t[5:] for t in f_[11:]}
            key = (f_[0], int(f_[1]))
            reads[key] = (f_[9], f_[10], tags)
    return reads


def main():
    """TABLE INPUT.sam [--every N] OUTPUT.sam[@key=value,...] ..."""
    table, inp = sys.argv[1:3]
    rest = sys.argv[3:]
    every = 1
    if rest[:1] == ["--every"]:
        every, rest = int(rest[1]), rest[2:]
    runs = []
    for item in rest:
        path, _, settings = item.partition("@")
        params = dict(a.split("=", 1) for a in settings.split(",") if a)
        runs.append((path, params, Model(table, params), parse_sam(path)))
    before = parse_sam(inp)
    bad = 0
    checked = 0
    for path, params, model, after in runs:
        if set(before) != set(after):
            print("%s: read sets differ: %d vs %d" % (path, len(before), len(after)))
            bad += 1
    for n, (key, (seq, qual, tags)) in enumerate(sorted(before.items())):
        if n % every:
            continue
        group = tags.get("RG")
        quals = [ord(c) - 33 for c in qual]
        flag = key[1]
        reverse = bool(flag & 16)
        shared = {}
        for ev in (0, 1, 2):
            k = runs[0][2].kM if ev == 0 else runs[0][2].kID
            shared[ev] = (contexts(seq, quals, k, reverse), cycles(len(seq), flag, ev != 0))
        for path, params, model, after in runs:
            indel = params.get("indel", "true") == "true"
            expect = {"QUAL": "".join(chr(q + 33) for q in recalibrate(model, group, quals, 0, shared[0]))}
            if indel:
                for ev, tag in ((1, "BI"), (2, "BD")):
                    vals = [ord(c) for c in tags.get(tag, "N" * len(seq))]
                    expect[tag] = "".join(chr(v) for v in recalibrate(model, group, vals, ev, shared[ev]))
            out_seq, out_qual, out_tags = after[key]
            got = {"QUAL": out_qual}
            for tag in ("BI", "BD"):
                if tag in out_tags:
                    got[tag] = out_tags[tag]
            if not indel and (("BI" in out_tags) != ("BI" in tags) or ("BD" in out_tags) != ("BD" in tags)):
                print("%s: %s BI/BD tags changed with indel=false" % (path, key[0]))
                bad += 1
            for name, text in expect.items():
                checked += len(text)
                if got.get(name) != text:
                    bad += 1
                    if bad <= 5:
                        print("%s: %s flag %d %s\n  expected %s\n  got      %s" % (
                            path, key[0], flag, name, text, got.get(name)))
    print("checked %d values of %d reads in %d runs, %d differences" % (checked, len(before), len(runs), bad))
    return 1 if bad else 0


def combine(agg, reported, obs, errors):
    if agg[1] == 0:
        agg[:] = [reported, obs, errors]
        return
    n = agg[1] + obs
    agg[0] = -10 * math.log10((10 ** (-agg[0] / 10) * agg[1] + 10 ** (-reported / 10) * obs) / n)
    agg[1] = n
    agg[2] += errors


def plot(inputs):
    out = ["ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,"
           "AverageReportedQuality,Accuracy,Recalibration"]
    kinds = {2: "Context", 3: "Cycle", 4: "QualityScore"}
    events = ["Base Substitution", "Base Insertion", "Base Deletion"]
    for item in inputs:
        label, table = item.split("=", 1)
        agg = {}
        section = None
        for line in open(table).read().split("\n"):
            if line.startswith("#:"):
                parts = line.split(":")
                if len(parts) > 2 and not parts[2][:1].isdigit():
                    section = parts[2]
                continue
            f = line.split("\t")
            if f[0] == "ReadGroup":
                continue
            if section == "RecalTable1" and len(f) == 6:
                key = (f[0].encode(), 4, f[1].encode(), "MID".index(f[2]))
                cell = (float(f[1]), int(f[4]), round(float(f[5]) * 2**24))
            elif section == "RecalTable2" and len(f) == 8:
                key = (f[0].encode(), 2 if f[3] == "Context" else 3, f[2].encode(), "MID".index(f[4]))
                cell = (float(f[1]), int(f[6]), round(float(f[7]) * 2**24))
            else:
                continue
            combine(agg.setdefault(key, [0.0, 0, 0]), *cell)
        for key in sorted(agg):
            reported, obs, errors = agg[key]
            e = empirical(obs, errors, reported)
            out.append("%s,%s,%s,%s,%d,%.2f,%.2f,%.2f,%.2f,%s" % (
                key[0].decode(), key[2].decode(), kinds[key[1]], events[key[3]], obs, errors / 2.0**24, e,
                reported, e - reported, label))
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(plot(sys.argv[2:]) if sys.argv[1] == "plot" else main())
