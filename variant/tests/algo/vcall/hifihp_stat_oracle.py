#!/usr/bin/python3
"""Reference computation of the long-read repeat caller's statistics file, written from the
definitions with pysam: repeats of units 1-2 with at least 4 copies beginning in (start, end]
of each 1000-base walk window, a per-window pile-up of errors, the length in bases every
spanning read shows, the bad-read acceptance rule, and one line per accepted site.

usage: hifihp_stat_oracle.py ref.fa reads.bam [ploidy]
"""
import bisect
import os
import sys
from collections import Counter

import pysam

# The trainer's oracle holds the repeat scan and the CIGAR block walk this one shares.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "demo"))
from repeat_model_oracle import blocks as aligned_blocks, find as repeats  # noqa: E402

U, M, Q, STEP = 2, 100, 20, 1000
MASK = 0x370704 & 0xFFFF  # SAM flag bits of the default mask


def measure(r, seq, pile, lo, v, L, N):
    """Bases gained over the repeat and whether a block decided it; None for a bad read."""
    end, unit, b = v + N * L, seq[v:v + L], r.query_sequence
    delta, decided = 0, False
    for k, s, e, qs, qe, before, after in aligned_blocks(r, v, end):
        if k == "I":
            n = qe - qs
            if s == end:
                continue
            if s == v:
                if n % L == 0 and all(b[qs + i] == unit[i % L] for i in range(n)):
                    delta += n
                    decided = True
                continue
            if n >= L or pile[s - lo] > 1:
                return None
            delta += n
        elif k == "D":
            if (s == v and before == "D") or (e == end and after == "D"):
                return None
            if s != v and (e - s >= L or any(pile[x - lo] > 1 for x in range(s, e))):
                return None
            delta -= e - s
        elif any(b[qs + x - s] != seq[x] and pile[x - lo] > 1 for x in range(s, e)):
            return None
        decided = True
    return delta, decided


def main():
    fa, bamf = sys.argv[1:3]
    ploidy = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    ref, bam = pysam.FastaFile(fa), pysam.AlignmentFile(bamf)
    for contig, length in zip(ref.references, ref.lengths):
        seq = ref.fetch(contig).upper()
        reads = [r for r in bam.fetch(contig) if not r.flag & MASK and r.reference_end is not None]
        starts = [r.reference_start for r in reads]
        longest = max((r.reference_end - r.reference_start for r in reads), default=0)
        for start in range(0, length, STEP):
            end = min(start + STEP, length)
            lo, top = max(0, start - U), min(length, end + U * M)
            window = [r for r in reads[bisect.bisect_left(starts, start - longest):
                                       bisect.bisect_left(starts, end + 1)]
                      if r.reference_end > start]
            if not window:
                continue
            used = [r for r in window if r.mapping_quality >= Q]
            pile = [0] * (top - lo)
            for r in used:
                b = r.query_sequence
                for k, s, e, qs, qe, _, _ in aligned_blocks(r, lo, top):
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
            for v, L, N in repeats(seq, lo, top, start, end):
                hist, bad, good = Counter(), 0, 0
                for r in used:
                    if r.reference_start > v or r.reference_end < v + N * L:
                        continue
                    m = measure(r, seq, pile, lo, v, L, N)
                    if m is None:
                        bad += 1
                    elif m[1]:
                        hist[N * L + m[0]] += 1
                        good += 1
                if not hist or good < 2 * bad or (ploidy >= 2 and good < 10 * bad):
                    continue
                items = "".join(" %d:%d" % kv for kv in sorted(hist.items()))
                print("%s\t%d\t%s\t%d%s" % (contig, v, seq[v:v + L], N * L, items))


main()
