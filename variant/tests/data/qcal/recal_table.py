#!/usr/bin/python3
"""Reference recalibration table text, written from the table layout and its rules (sections,
head-line counts, number formats, row order, quantization) for counts given as
semantic cells, independent of how the engine lays its cells out in memory.

Input lines:
  arg <name> <value>                          maximum_cycle_value and quantizing_levels
  key <index> <key> <names comma-separated, or ->
  cell <key> <M|I|D> rg - - <obs> <errors>    errors in units of 2^-24
  cell <key> <M|I|D> q <slot> - <obs> <errors>
  cell <key> <M|I|D> ctx <slot> <context index> <obs> <errors>
  cell <key> <M|I|D> cyc <slot> <cycle or none> <obs> <errors>
The table goes to standard output."""
import math
import sys
from collections import defaultdict

from empirical_quality import estimate

MAXQ = 93
EVENTS = "MID"
TAG = "#:HALVORIX_QCAL_TABLE"


def main():
    args = {"maximum_cycle_value": 500, "quantizing_levels": 16}
    keys = []  # (index, key, names)
    cells = defaultdict(lambda: [0, 0])  # (key, event, kind, slot, cov) -> [obs, errors]
    covered = defaultdict(set)  # (key, event, kind, slot) -> covariate values with counts
    for line in sys.stdin:
        f = line.split()
        if not f:
            continue
        if f[0] == "arg":
            args[f[1]] = int(f[2])
        elif f[0] == "key":
            keys.append((int(f[1]), f[2], None if f[3] == "-" else f[3].split(",")))
        elif f[0] == "cell":
            cov = f[5] if f[5] in ("-", "none") else int(f[5])
            c = cells[(int(f[1]), f[2], f[3], None if f[4] == "-" else int(f[4]), cov)]
            c[0] += int(f[6])
            c[1] += int(f[7])
            if isinstance(cov, int):
                covered[(int(f[1]), f[2], f[3], int(f[4]))].add(cov)
    keys.sort()
    present = {k for (k, _, _, _, _) in cells}
    keys = [k for k in keys if k[0] in present]
    maxc = args["maximum_cycle_value"]
    ctx_size = {"M": 2, "I": 3, "D": 3}

    out = []
    w = out.append
    w("#:HALVORIX_QCAL_TABLE.V1:5")
    w(TAG + ":2:17;")
    w(TAG + ":Arguments:Recalibration argument collection values used in this run")
    w("Argument\tValue")
    for name, value in [
        ("binary_tag_name", "null"),
        ("covariate", "ReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate"),
        ("default_platform", "null"), ("deletions_default_quality", "45"), ("force_platform", "null"),
        ("indels_context_size", "3"), ("insertions_default_quality", "45"), ("low_quality_tail", "2"),
        ("maximum_cycle_value", str(maxc)), ("mismatches_context_size", "2"),
        ("mismatches_default_quality", "-1"), ("no_standard_covs", "false"),
        ("quantizing_levels", str(args["quantizing_levels"])), ("recalibration_report", "null"),
        ("run_without_dbsnp", "false"), ("solid_nocall_strategy", "THROW_EXCEPTION"),
        ("solid_recal_mode", "SET_Q_ZERO")]:
        w(name + "\t" + value)
    w("")

    def cell(k, e, kind, slot, cov):
        return cells.get((k, e, kind, slot, cov), [0, 0])

    def offset(e):
        return 0 if e == "M" else 33

    # Histogram of empirical qualities and mean reported quality per key and event.
    hist = [0] * (MAXQ + 1)
    mean_reported = {}
    for k, _, _ in keys:
        for e in EVENTS:
            s_sum, n_sum = 0.0, 0
            for s in range(94):
                n, err = cell(k, e, "q", s, "-")
                if n > 0:
                    x = estimate(n, err, s - offset(e), MAXQ)
                    hist[x] += n
                    s_sum += n * 10.0 ** (-(s - offset(e)) / 10.0)
                    n_sum += n
            if n_sum > 0:
                mean_reported[(k, e)] = -10.0 * math.log10(s_sum / n_sum)

    quantized = quantize(hist, args["quantizing_levels"], 6)
    w(TAG + ":3:%d" % (MAXQ + 1))
    w(TAG + ":Quantized:Quality quantization map")
    w("QualityScore\tCount\tQuantizedScore")
    for q in range(MAXQ + 1):
        w("%d\t%d\t%d" % (q, hist[q], quantized[q]))
    w("")

    def emit(rows, columns, name, header):
        w(TAG + ":%d:%d" % (columns, len(rows)))
        w(TAG + ":" + name + ":")
        w(header)
        out.extend(rows)
        w("")

    def names(k, key, listed):
        return listed if listed is not None else [key]

    rows = []
    for k, key, listed in keys:
        for e in EVENTS:
            n, err = cell(k, e, "rg", None, "-")
            if n == 0 or (k, e) not in mean_reported:
                continue
            est = mean_reported[(k, e)]
            text = "%s\t%.4f\t%.4f\t%d\t%.2f" % (e, estimate(n, err, est, MAXQ), est, n, err / 2.0**24)
            rows += [nm + "\t" + text for nm in names(k, key, listed)]
    emit(rows, 6, "RecalTable0",
         "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors")

    rows = []
    for k, key, listed in keys:
        for e in EVENTS:
            for s in range(94):
                n, err = cell(k, e, "q", s, "-")
                if n == 0:
                    continue
                qs = s - offset(e)
                text = "%d\t%s\t%.2f\t%d\t%.2f" % (qs, e, estimate(n, err, qs, MAXQ), n, err / 2.0**24)
                rows += [nm + "\t" + text for nm in names(k, key, listed)]
    emit(rows, 6, "RecalTable1", "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors")

    rows = []
    for kind in ("ctx", "cyc"):
        for k, key, listed in keys:
            for e in EVENTS:
                for s in range(94):
                    limits = (0, 4 ** ctx_size[e] - 1) if kind == "ctx" else (-maxc, maxc)
                    values = sorted(v for v in covered[(k, e, kind, s)] if limits[0] <= v <= limits[1])
                    for v in values:
                        n, err = cell(k, e, kind, s, v)
                        if n == 0:
                            continue
                        qs = s - offset(e)
                        if kind == "ctx":
                            cov = "".join("ACGT"[(v >> (2 * i)) & 3] for i in range(ctx_size[e])) + "\tContext"
                        else:
                            cov = "%d\tCycle" % v
                        text = "%d\t%s\t%s\t%.2f\t%d\t%.2f" % (qs, cov, e, estimate(n, err, qs, MAXQ), n,
                                                              err / 2.0**24)
                        rows += [nm + "\t" + text for nm in names(k, key, listed)]
    emit(rows, 8, "RecalTable2", "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\t"
         "EmpiricalQuality\tObservations\tErrors")
    sys.stdout.write("\n".join(out) + "\n")


def quantize(hist, levels, min_base_quality):
    n = MAXQ + 1
    units = []
    for q in range(n):
        rate = 10.0 ** (-q / 10.0)
        units.append((q, q + 1, hist[q], int(hist[q] * rate), math.log10(rate)))
    intervals = list(units)
    merges = n - levels if levels <= MAXQ else 0
    for _ in range(merges):
        best = None
        for i in range(len(intervals) - 1):
            a, b = intervals[i], intervals[i + 1]
            count, errors = a[2] + b[2], a[3] + b[3]
            rate, penalty = 0.0, 0.0
            if count != 0:
                rate = math.log10((errors + 1) / (count + 1))
                for j in range(max(a[0], min_base_quality + 1), b[1]):
                    penalty += units[j][2] * abs(units[j][4] - rate)
            if best is None or penalty < best[0]:
                best = (penalty, i, (a[0], b[1], count, errors, rate))
        _, i, merged = best
        intervals[i:i + 2] = [merged]
    result = [0] * n
    for first, end, count, _, rate in intervals:
        value = first
        if end - first > 1:
            value = MAXQ
            if count > 0:
                r = -10.0 * rate
                value = min(max(int(math.floor(abs(r) + 0.5)) * (1 if r >= 0 else -1), 1), MAXQ)
        for q in range(first, end):
            result[q] = value
    return result


if __name__ == "__main__":
    main()
