// A pysam script over the committed 30x slice: for each truth SNP, the pileup annotations
// from their definitions with scipy. Arguments: the BAM and the truth VCF. One line per SNP:
// 0-based position, REF, ALT, DP, MQ, MQ0, QD of QUAL 100, FS, SOR and the BaseQ, MQ and
// ReadPos rank sums ("NA" for none).
#pragma once

#include <string>

// The rank-sum z score of two value lists from its definition (None for an empty side): the
// mid-p of the exact U distribution when both sides have at most 9 values, else the
// tie-corrected normal approximation. Needs itertools, numpy as np, mannwhitneyu and norm.
inline const char* const kRankSumZ = R"PY(
def z(alt, ref):
    m, n = len(alt), len(ref)
    if m == 0 or n == 0: return None
    if m <= 9 and n <= 9:
        pool = alt + ref; us = []
        for pick in itertools.combinations(range(m + n), m):
            a = [pool[i] for i in pick]; b = [pool[i] for i in range(m + n) if i not in pick]
            us.append(sum((x > y) + 0.5 * (x == y) for x in a for y in b))
        u = sum((x > y) + 0.5 * (x == y) for x in alt for y in ref)
        return norm.ppf((sum(v < u for v in us) + 0.5 * sum(v == u for v in us)) / len(us))
    u = mannwhitneyu(alt, ref, alternative='two-sided', use_continuity=False)[0]
    N = m + n; _, t = np.unique(alt + ref, return_counts=True); T = float((t ** 3 - t).sum())
    if T == N ** 3 - N: return 0.0
    return (u - m * n / 2 + 0.5) / np.sqrt(m * n * (N + 1) / 12 * (1 - T / (N ** 3 - N)))
)PY";

// Its functions, for scripts of their own: span(read) the adapter-narrowed reference span,
// z(alt, ref) the rank-sum z score (None for an empty side), f3(v) "%.3f" or "NA".
inline const std::string kSliceOracleFunctions = std::string(R"PY(
import itertools, sys
import numpy as np, pysam
from scipy.stats import fisher_exact, mannwhitneyu, norm
bam = pysam.AlignmentFile(sys.argv[1]); truth = pysam.VariantFile(sys.argv[2])
SKIP = 0x4 | 0x100 | 0x200 | 0x400 | 0x800

def span(r):
    s, e = r.reference_start, r.reference_end
    t = r.template_length
    if t != 0 and t <= 100 and r.flag & 0xD == 0x1 and r.is_reverse != r.mate_is_reverse:
        if not r.is_reverse:
            if s <= r.next_reference_start + t: e = min(e, s + abs(t))
        elif r.next_reference_start + 1 < e:
            s = max(s, r.next_reference_start)
    return s, e

)PY") + kRankSumZ + R"PY(
def f3(v): return 'NA' if v is None else '%.3f' % v
)PY";

inline const std::string kSliceOracle = kSliceOracleFunctions + R"PY(
for rec in truth:
    if len(rec.ref) != 1 or len(rec.alts) != 1 or len(rec.alts[0]) != 1: continue
    pos = rec.pos - 1; ref = rec.ref; alt = rec.alts[0]
    dp = mq0 = nmq = 0; sq = 0
    table = [0] * 4; hq = [0] * 4
    vals = {k: ([], []) for k in ('q', 'mq', 'rp')}
    for r in bam.fetch(rec.chrom, pos, pos + 1):
        if r.flag & SKIP or r.reference_start > pos: continue
        s, e = span(r)
        if not (s <= pos < e): continue
        dp += 1
        if r.mapping_quality == 0: mq0 += 1
        if r.mapping_quality != 255: sq += r.mapping_quality ** 2; nmq += 1
        if r.mapping_quality in (0, 255): continue
        qpos = [q for q, p in r.get_aligned_pairs(matches_only=True) if p == pos]
        if not qpos: continue
        q = qpos[0]; bq = r.query_qualities[q]
        if bq < 6: continue
        b = r.query_sequence[q]
        if b == ref: side = 0
        elif b == alt: side = 1
        else: continue
        L = r.query_length
        table[side * 2 + r.is_reverse] += 1
        if min(bq, r.mapping_quality) >= 17: hq[side * 2 + r.is_reverse] += 1
        vals['q'][side].append(bq); vals['mq'][side].append(r.mapping_quality)
        vals['rp'][side].append(q if q < L // 2 else L - q - 1)
    if dp == 0: continue
    # A table of fewer than 3 reads stays out of its test (an empty table has p = 1).
    p = fisher_exact([table[:2], table[2:]])[1] if sum(table) >= 3 else 1.0
    p = max(p, fisher_exact([hq[:2], hq[2:]])[1] if sum(hq) >= 3 else 1.0)
    t = np.array(table) + 1.0; R = t[1] * t[2] / (t[0] * t[3])
    sor = np.log((R + 1 / R) * min(t[0], t[1]) / max(t[0], t[1]) / (min(t[2], t[3]) / max(t[2], t[3])))
    print(pos, ref, alt, dp, '%.2f' % (np.sqrt(sq / nmq) if nmq else 0), mq0, '%.2f' % (100.0 / dp),
          '%.3f' % max(0.0, -10 * np.log10(p)), '%.3f' % sor,
          f3(z(vals['q'][1], vals['q'][0])), f3(z(vals['mq'][1], vals['mq'][0])),
          f3(z(vals['rp'][1], vals['rp'][0])))
)PY";
