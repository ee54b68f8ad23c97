#!/usr/bin/python3
"""Reference computation of the short-read repeat statistics, written from the definitions
with pysam: reference repeat loci per walk window, per-locus read counts, the table rows.

usage: repeat_stat_oracle.py ref.fa reads.bam detail|loci [step]
  detail: the detail file lines
  loci:   one line per counted locus: contig, position, motif, copies, then
          "ins:<copies>=<reads>" and "del:<copies>=<reads>" counts
"""
import bisect
import sys

import pysam

U, C, M, Q, D, FRAC = 3, 3, 100, 20, 1, 0.1


def find_loci(seq, rs, re, start, end):
    loci = {}
    F = rs
    while F < end:
        if seq[F] == "N":
            F += 1
            continue
        nxt = F + 1
        for J in range(1, U + 1):
            if F + C * J > re:
                break
            if F + 2 * J > re:
                continue
            unit = seq[F:F + J]
            c = 1
            while F + (c + 1) * J <= re and seq[F + c * J:F + (c + 1) * J] == unit:
                c += 1
            if c < 2 or c < C:
                continue
            if F >= start:
                loci[F] = (unit, c)
            nxt = F + (c - 1) * J + 1
            break
        F = nxt
    return loci


def count_read(r, loci, start, end, counts):
    ws, we = r.reference_start, r.reference_end
    f, tlen = r.flag, r.template_length
    if tlen != 0 and tlen <= 100 and f & 1 and not f & 4 and not f & 8 and bool(f & 16) != bool(f & 32):
        if f & 16:
            if r.reference_end > r.next_reference_start + 1:
                ws = max(ws, r.next_reference_start)
        elif r.next_reference_start + tlen >= r.reference_start:
            we = min(we, r.reference_start + abs(tlen))
    p = r.reference_start
    for op, n in r.cigartuples:
        if op in (0, 7, 8):  # match
            q = p + n
            if p >= we:
                break
            if q > ws:
                bs, be = max(p, ws), min(q, we)
                for j in range(max(bs, start), min(be, end)):
                    if j in loci:
                        unit, c = loci[j]
                        if j > bs and j + len(unit) * c < be:
                            counts[j][1] += 1
            p = q
        elif op == 1:  # insertion
            if p >= we:
                break
            if p >= ws and p in loci and n % len(loci[p][0]) == 0:
                v = n // len(loci[p][0])
                counts[p][1 + min(v, 7)] += 1
                counts[p][0] += v
        elif op == 2:  # deletion
            q = p + n
            if p >= we:
                break
            if q > ws:
                bs, be = max(p, ws), min(q, we)
                if bs in loci and (be - bs) % len(loci[bs][0]) == 0 and bs < end and bs >= start:
                    v = (be - bs) // len(loci[bs][0])
                    counts[bs][8 + min(v, 7)] += 1
                    counts[bs][0] -= v
            p = q
        elif op == 3:
            p += n


def main():
    fa, bamf, mode = sys.argv[1:4]
    step = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    ref = pysam.FastaFile(fa)
    bam = pysam.AlignmentFile(bamf)
    table = {}
    out = []
    for contig, length in zip(ref.references, ref.lengths):
        seq = ref.fetch(contig).upper()
        reads = [r for r in bam.fetch(contig) if not r.flag & 0x704 and r.reference_end is not None]
        starts = [r.reference_start for r in reads]
        longest = max((r.reference_end - r.reference_start for r in reads), default=0)
        for start in range(0, length, step):
            end = min(start + step, length)
            rs = max(0, start - U)
            re = min(length, end + U * M)
            window = [r for r in reads[bisect.bisect_left(starts, start - longest):bisect.bisect_left(starts, end)]
                      if r.reference_end > start]
            if not window:
                continue
            loci = find_loci(seq, rs, re, start, end)
            counts = {j: [0] * 16 for j in loci}
            for r in window:
                if r.mapping_quality >= Q:
                    count_read(r, loci, start, end, counts)
            for j in sorted(loci):
                unit, c = loci[j]
                k = counts[j]
                R, T = k[1], sum(k[1:])
                if not (T < (1 + FRAC) * R and T >= D):
                    continue
                rows = table.setdefault(unit, [[0] * 16 for _ in range(M)])
                row = rows[min(M, c) - 1]
                for i in range(16):
                    row[i] += k[i]
                ins = ",".join("%d=%d" % (v, k[1 + v]) for v in range(1, 8) if k[1 + v])
                dels = ",".join("%d=%d" % (v, k[8 + v]) for v in range(1, 8) if k[8 + v])
                out.append("%s\t%d\t%s\t%d\tins:%s\tdel:%s" % (contig, j, unit, c, ins, dels))
    if mode == "loci":
        print("\n".join(out))
        return
    order = [0, 15, 14, 13, 12, 11, 10, 9, 1, 2, 3, 4, 5, 6, 7, 8]
    for unit in sorted(table, key=lambda s: s.encode()):
        for i, row in enumerate(table[unit]):
            if row[1]:
                print("\t".join([unit, str(i + 1)] + [str(row[o]) for o in order]))


main()
