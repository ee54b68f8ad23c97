#!/usr/bin/python3
"""Reference computation of the long-read repeat model's detail file, written from the
definitions with pysam: repeats of units 1-2 with at least 4 copies beginning in (start, end]
of each walk window, a per-window error pile-up, per-read copy counts, the acceptance rules.

usage: repeat_model_oracle.py ref.fa reads.bam [phased] [step]
"""
import bisect
import sys
from collections import Counter

import pysam

U, C, M, Q, DECAY = 2, 4, 100, 20, 1.5
MASK = 0x370704 & 0xFFFF  # SAM flag bits of the default mask


def find(seq, lo, top, start, end):
    cands, v = [], lo
    while v <= end and v < top:
        if seq[v] == "N":
            v += 1
            continue
        nxt = v + 1
        for m in range(1, U + 1):
            if v + C * m > top:
                break
            if v + 2 * m > top:
                continue
            unit, n = seq[v:v + m], 1
            while v + (n + 1) * m <= top and seq[v + n * m:v + (n + 1) * m] == unit:
                n += 1
            if n < C:
                continue
            if v > start and n <= 255:
                cands.append((v, m, n))
            nxt = v + (n - 1) * m
            break
        v = nxt
    return cands


def blocks(r, ws, we):
    """(kind, refStart, refEnd, queryStart, queryEnd, prevKind, nextKind) clipped to [ws, we)."""
    out, p, q = [], r.reference_start, 0
    kinds = {0: "M", 7: "M", 8: "M", 1: "I", 2: "D"}
    ops = r.cigartuples
    prev = None
    for i, (op, n) in enumerate(ops):
        k = kinds.get(op, "O" if op != 5 else "H")
        rp = p + n if op in (0, 2, 3, 7, 8) else p
        qp = q + n if op in (0, 1, 4, 7, 8) else q
        nk = kinds.get(ops[i + 1][0], "O") if i + 1 < len(ops) else None
        if k in "MID" and (rp > ws or (rp == ws and p == rp)) and p <= we:
            if k == "I" and p >= we + 1:
                break
            s, e, qs, qe, pk, nn = p, rp, q, qp, prev, nk
            if p < ws:
                if k == "M":
                    qs += ws - p
                s, pk = ws, k
            if rp > we:
                if k == "M":
                    qe -= rp - we
                e, nn = we, k
            if e > s or qe > qs:
                out.append((k, s, e, qs, qe, pk, nn))
            if rp > we:
                break
        prev = k
        p, q = rp, qp
    return out


def main():
    fa, bamf = sys.argv[1:3]
    phased = len(sys.argv) > 3 and sys.argv[3] == "phased"
    step = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    ref, bam = pysam.FastaFile(fa), pysam.AlignmentFile(bamf)
    table = {}
    for contig, length in zip(ref.references, ref.lengths):
        seq = ref.fetch(contig).upper()
        reads = [r for r in bam.fetch(contig) if not r.flag & MASK and r.reference_end is not None]
        starts = [r.reference_start for r in reads]
        longest = max((r.reference_end - r.reference_start for r in reads), default=0)
        for start in range(0, length, step):
            end = min(start + step, length)
            lo, top = max(0, start - U), min(length, end + U * M)
            window = [r for r in reads[bisect.bisect_left(starts, start - longest):bisect.bisect_left(starts, end + 1)]
                      if r.reference_end > start]
            if not window:
                continue
            cands = find(seq, lo, top, start, end)
            used = [r for r in window if r.mapping_quality >= Q and
                    (not phased or (r.has_tag("HP") and isinstance(r.get_tag("HP"), int) and r.get_tag("HP") == 1))]
            pile = [0] * (top - lo)
            for r in used:
                b = r.query_sequence
                for k, s, e, qs, qe, _, _ in blocks(r, lo, top):
                    if k == "D":
                        for x in range(s, e):
                            pile[x - lo] += 1
                    elif k == "I":
                        if s < top:
                            pile[s - lo] += 1
                    else:
                        for x in range(s, e):
                            if b[qs + x - s] != seq[x]:
                                pile[x - lo] += 1
            for v, L, N in cands:
                rl, re_ = N * L, v + N * L
                unit = seq[v:v + L]
                hist, bad, good = Counter(), 0, 0
                for r in used:
                    if r.reference_start > v or r.reference_end < re_:
                        continue
                    b, delta, isbad = r.query_sequence, 0, False
                    for k, s, e, qs, qe, pk, nk in blocks(r, v, re_):
                        if k == "I":
                            n = qe - qs
                            if s == re_:
                                continue
                            if s == v:
                                if n % L == 0 and all(b[qs + i] == unit[i % L] for i in range(n)):
                                    delta += n
                                continue
                            if n >= L or pile[s - lo] > 1:
                                isbad = True
                                break
                            delta += n
                        elif k == "D":
                            if (s == v and pk == "D") or (e == re_ and nk == "D"):
                                isbad = True
                                break
                            if s != v and (e - s >= L or any(pile[x - lo] > 1 for x in range(s, e))):
                                isbad = True
                                break
                            delta -= e - s
                        else:
                            if any(b[qs + x - s] != seq[x] and pile[x - lo] > 1 for x in range(s, e)):
                                isbad = True
                                break
                    if isbad:
                        bad += 1
                    else:
                        hist[(rl + delta) // L] += 1
                        good += 1
                if 2 * bad > good or not hist or (not phased and 10 * bad > good):
                    continue
                if len(hist) == 1:
                    if N not in hist:
                        continue
                else:
                    order = sorted(hist.items(), key=lambda kv: (-kv[1], kv[0]))
                    (best, nb), (second, ns) = order[0], order[1]
                    if best != N or abs(second - N) > 1 or ns * DECAY > nb:
                        continue
                if any(ch not in "ACGT" for ch in unit):
                    continue
                key = (L, unit, N)
                c = table.setdefault(key, [0] * (3 * rl))
                for n, cnt in hist.items():
                    if n < len(c):
                        c[n] += cnt

    def keyval(k):
        L, unit, N = k
        return sum("ACGT".index(ch) << (12 + 2 * i) for i, ch in enumerate(unit)) | L << 8 | N

    for k in sorted(table, key=keyval):
        L, unit, N = k
        counts = ",".join("%d:%d" % (i, x) for i, x in enumerate(table[k]) if x)
        print("%s\t%d%s" % (unit, N, "\t" + counts if counts else ""))


if __name__ == "__main__":
    main()
