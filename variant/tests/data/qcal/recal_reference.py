#!/usr/bin/python3
"""Reference counts of a recalibration table, from the textbook rules of base-quality
recalibration: samtools view text, the reference FASTA and the known-sites VCF, with
alignment quality from htslib's probaln_glocal (through ctypes).

Usage: recal_reference.py <bam> <ref.fa> <known_sites.vcf.gz> <table>
Compares every RecalTable row of <table> with the reference counts: observations must be
equal and errors within 0.01. Prints a summary; exits 1 on any difference."""
import collections
import ctypes
import ctypes.util
import gzip
import math
import subprocess
import sys

FLAG_MASK = 0x704          # unmapped, secondary, QC fail, duplicate
HALF_BAND = 3
MAX_CYCLE = 500
MIN_QUAL = 6
DEFAULT_INDEL_SLOT = 78    # Phred 45 as a Phred+33 character
CODE = collections.defaultdict(lambda: 4, {'A': 0, 'C': 1, 'G': 2, 'T': 3, 'a': 0, 'c': 1, 'g': 2, 't': 3})
COMP = {'A': 'T', 'C': 'G', 'G': 'C', 'T': 'A'}
SCALE = float(1 << 24)


class ProbAlnPar(ctypes.Structure):
    _fields_ = [('d', ctypes.c_float), ('e', ctypes.c_float), ('bw', ctypes.c_int)]


hts = ctypes.CDLL('libhts.so.3')
PAR = ProbAlnPar(1e-4, 0.1, 7)


def baq(ref, query, quals):
    lr, lq = len(ref), len(query)
    r = (ctypes.c_uint8 * lr)(*[CODE[c] for c in ref])
    q = (ctypes.c_uint8 * lq)(*[CODE[c] for c in query])
    iq = (ctypes.c_uint8 * lq)(*[max(x, 4) for x in quals])
    state = (ctypes.c_int * lq)()
    bq = (ctypes.c_uint8 * lq)()
    hts.probaln_glocal(r, lr, q, lq, iq, ctypes.byref(PAR), state, bq)
    return list(state), [max(x, 4) for x in bq]


def read_fasta(path):
    seqs, name, parts = {}, None, []
    with open(path) as f:
        for line in f:
            if line.startswith('>'):
                if name:
                    seqs[name] = ''.join(parts).upper()
                name, parts = line[1:].split()[0], []
            else:
                parts.append(line.strip())
    if name:
        seqs[name] = ''.join(parts).upper()
    return seqs


def read_sites(path):
    sites = collections.defaultdict(set)
    with gzip.open(path, 'rt') as f:
        for line in f:
            if line.startswith('#'):
                continue
            c = line.split('\t', 8)
            start = int(c[1]) - 1
            end = start + len(c[3])
            for kv in c[7].split(';'):
                if kv.startswith('END='):
                    end = int(kv[4:])
            for p in range(start, end):
                sites[c[0]].add(p)
    return sites


def parse_cigar(text):
    ops, n = [], ''
    for ch in text:
        if ch.isdigit():
            n += ch
        else:
            ops.append((ch, int(n)))
            n = ''
    return ops


def cycles(length, reverse, second):
    out = []
    for i in range(length):
        c = (length - i) if reverse else (i + 1)
        out.append(-c if second else c)
    return out


def contexts(bases, quals, k, reverse):
    n = len(bases)
    good = [i for i in range(n) if quals[i] > 2]
    keys = [None] * n
    if not good:
        return keys
    lo, hi = good[0], good[-1]
    seq = bases if not reverse else ''.join(COMP.get(b, b) for b in bases)
    for i in range(lo, hi + 1):
        # the k bases ending at i in sequencing order
        if not reverse:
            idx = list(range(i - k + 1, i + 1))
        else:
            idx = list(range(i + k - 1, i - 1, -1))
        if any(j < lo or j > hi for j in idx):
            continue
        ctx = ''.join(seq[j] for j in idx)
        if any(c not in 'ACGT' for c in ctx):
            continue
        keys[i] = ctx
    return keys


def spread(events, delta, skip):
    """Errors of an uncertain stretch, the base before it and the first certain base after it
    are shared evenly among the counted bases of that range; skipped bases keep none."""
    n = len(events)
    f = [0.0 if skip[i] else float(e) for i, e in enumerate(events)]
    i = 0
    while i < n:
        if not delta[i]:
            i += 1
            continue
        s = i
        while i < n and delta[i]:
            i += 1
        a, b = max(0, s - 1), min(i, n - 1)
        counted = [j for j in range(a, b + 1) if not skip[j]]
        mean = sum(events[j] for j in counted) / len(counted) if counted else 0.0
        for j in counted:
            f[j] = mean
        i += 1
    return f


def main():
    bam, fasta, vcf, table = sys.argv[1:5]
    ref = read_fasta(fasta)
    known = read_sites(vcf)
    header = subprocess.run(['samtools', 'view', '-H', bam], capture_output=True, text=True, check=True).stdout
    groups = [dict(kv.split(':', 1) for kv in l.split('\t')[1:]) for l in header.splitlines() if l.startswith('@RG')]
    counted = {g['ID'] for g in groups if 'PL' in g}
    cells = collections.defaultdict(lambda: [0, 0])  # key -> [observations, errors in 2^-24 units]
    totals = collections.defaultdict(lambda: [0, 0])
    view = subprocess.Popen(['samtools', 'view', '-F', str(FLAG_MASK), bam], stdout=subprocess.PIPE, text=True)
    for line in view.stdout:
        c = line.rstrip('\n').split('\t')
        flag, contig, pos, mapq, cigar = int(c[1]), c[2], int(c[3]) - 1, int(c[4]), c[5]
        if mapq in (0, 255) or cigar == '*':
            continue
        tags = dict((t[:2], t[5:]) for t in c[11:])
        rg = tags.get('RG')
        if rg not in counted:
            continue
        ops = parse_cigar(cigar)
        if any(op == 'N' for op, _ in ops):
            continue
        seq, qual = c[9], [ord(x) - 33 for x in c[10]]
        end = pos + sum(n for op, n in ops if op in 'MDN=X')
        mpos, isize = int(c[7]) - 1, int(c[8])
        contig_seq = ref[contig]
        reverse = bool(flag & 0x10)
        # Adapter: bases past the fragment's end are not genome.
        ws, we = pos, end
        if isize and flag & 1 and not flag & 0xC and bool(flag & 0x10) != bool(flag & 0x20):
            if not reverse:
                if mpos + isize >= pos:
                    we = min(we, pos + abs(isize))
            elif end > mpos + 1:
                ws = max(ws, mpos)
        # Aligned bases inside [ws, we): (query index, ref position) of M bases, insertions,
        # deletions, with soft clips and window cuts left out.
        r, q = pos, 0
        items = []  # ('M', q, r) | ('I', q, n) | ('D', q, r, n)
        for op, n in ops:
            if op in 'M=X':
                for j in range(n):
                    if ws <= r + j < we:
                        items.append(('M', q + j, r + j))
                r += n
                q += n
            elif op == 'I':
                if ws <= r <= we:
                    items.append(('I', q, n))
                q += n
            elif op == 'D':
                s, e = max(r, ws), min(r + n, we)
                if e > s:
                    items.append(('D', q, s, e - s))
                r += n
            elif op == 'S':
                q += n
        while items and items[0][0] == 'D':
            items.pop(0)
        while items and items[-1][0] == 'D':
            items.pop()
        if not items:
            continue
        qs = [it[1] for it in items if it[0] != 'D']
        seg_start = min(qs)
        seg_end = max(it[1] + (it[2] if it[0] == 'I' else 1) for it in items if it[0] != 'D')
        L = seg_end - seg_start
        bases = seq[seg_start:seg_end]
        quals = qual[seg_start:seg_end]
        first_ref = min(it[2] for it in items if it[0] == 'M') if any(it[0] == 'M' for it in items) else None
        ref_start = next(it[2] for it in items if it[0] == 'M')
        ref_end = max(it[2] + 1 for it in items if it[0] == 'M')
        lead_clipped = seg_start > 0
        tail_clipped = seg_end < len(seq)
        lead_ins = items[0][2] if items[0][0] == 'I' and not lead_clipped else 0
        tail_ins = items[-1][2] if items[-1][0] == 'I' and not tail_clipped else 0
        # Known sites: aligned bases on a site, the base before a deletion over a site, and
        # inserted bases between two masked bases.
        mask = [False] * L
        sites = known.get(contig, ())
        masked_q = []
        for it in items:
            if it[0] == 'M' and it[2] in sites:
                masked_q.append(it[1] - seg_start)
            elif it[0] == 'D' and any(p in sites for p in range(it[2], it[2] + it[3])):
                masked_q.append(it[1] - seg_start - 1)
        # an interval covering several bases masks the insertions inside it too
        site_runs = []
        for it in items:
            if it[0] == 'I':
                before = it[1] - seg_start - 1
                after_ref = None
                # the reference positions around the insertion
                prev_m = [x for x in items if x[0] == 'M' and x[1] < it[1]]
                next_m = [x for x in items if x[0] == 'M' and x[1] > it[1]]
                if prev_m and next_m and prev_m[-1][2] in sites and next_m[0][2] in sites and \
                        next_m[0][2] == prev_m[-1][2] + 1:
                    for j in range(it[2]):
                        masked_q.append(it[1] - seg_start + j)
        for m in masked_q:
            if 0 <= m < L:
                mask[m] = True
        # Events.
        mism, ins, dele = [0] * L, [0] * L, [0] * L
        for idx, it in enumerate(items):
            if it[0] == 'M':
                i = it[1] - seg_start
                if CODE[bases[i]] != CODE[contig_seq[it[2]]]:
                    mism[i] = 1
            elif it[0] == 'I':
                i = it[1] - seg_start
                if not reverse and i > 0:
                    ins[i - 1] = 1
                if reverse and i + it[2] < L:
                    ins[i + it[2]] = 1
            elif it[0] == 'D':
                i = it[1] - seg_start
                at = i if reverse else i - 1
                if 0 <= at < L:
                    dele[at] = 1
        for i in range(L):
            if quals[i] < MIN_QUAL or CODE[bases[i]] == 4:
                mask[i] = True
        errors = None
        if any(mism) or any(ins) or any(dele):
            baq_start = max(0, ref_start - HALF_BAND - lead_ins)
            baq_end = min(len(contig_seq), ref_end + HALF_BAND + tail_ins)
            if ref_end + HALF_BAND + tail_ins > len(contig_seq) or L < 2:
                continue
            state, bq = baq(contig_seq[baq_start:baq_end], bases, quals)
            delta = [False] * L
            for it in items:
                if it[0] == 'M':
                    i = it[1] - seg_start
                    k = it[2] - baq_start
                    capped = min(quals[i], bq[i]) if state[i] == (k << 2) else 4
                    delta[i] = capped != quals[i]
            errors = [spread(ev, delta, mask) if any(ev) else None for ev in (mism, ins, dele)]
        else:
            errors = [None, None, None]
        cyc = cycles(L, reverse, bool(flag & 1) and bool(flag & 0x80))
        ctx2 = contexts(bases, quals, 2, reverse)
        ctx3 = contexts(bases, quals, 3, reverse)
        event_quals = [quals,
                       [ord(x) for x in tags['BI'][5:]][seg_start:seg_end] if 'BI' in tags else None,
                       [ord(x) for x in tags['BD'][5:]][seg_start:seg_end] if 'BD' in tags else None]
        for e, letter in enumerate('MID'):
            f = errors[e]
            n, s = 0, 0.0
            for i in range(L):
                if mask[i]:
                    continue
                n += 1
                fi = f[i] if f else 0.0
                s += fi
                if e == 0:
                    q = quals[i]
                else:
                    q = event_quals[e][i] if event_quals[e] else DEFAULT_INDEL_SLOT
                if q > 93:
                    continue
                err = round(fi * SCALE)
                shown = q if e == 0 else q - 33
                ctx = ctx2[i] if e == 0 else ctx3[i]
                cyc_i = cyc[i] if (e == 0 or 4 <= i < L - 4) else None
                for key in [(rg, shown, letter), (rg, shown, ctx, 'Context', letter),
                            (rg, shown, cyc_i, 'Cycle', letter)]:
                    if None in key:
                        continue
                    cells[key][0] += 1
                    cells[key][1] += err
            totals[(rg, letter)][0] += n
            totals[(rg, letter)][1] += round(s * SCALE)

    # Compare with the table's rows.
    section, columns, problems, rows = None, None, 0, 0
    seen = set()
    with open(table) as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith('#:') and line.count(':') >= 3 and 'RecalTable' in line:
            section = line.split(':')[2]
            columns = lines[i + 1].split('\t')
            i += 2
            continue
        if line.startswith('#') or not line.strip():
            section = section if line.strip() else None
            i += 1
            continue
        if section and section.startswith('RecalTable'):
            c = dict(zip(columns, line.split('\t')))
            if section == 'RecalTable0':
                key = (c['ReadGroup'], c['EventType'])
                want = totals.get(key, [0, 0])
            elif section == 'RecalTable1':
                key = (c['ReadGroup'], int(c['QualityScore']), c['EventType'])
                want = cells.get(key, [0, 0])
            else:
                v = c['CovariateValue']
                key = (c['ReadGroup'], int(c['QualityScore']), int(v) if c['CovariateName'] == 'Cycle' else v,
                       c['CovariateName'], c['EventType'])
                want = cells.get(key, [0, 0])
            seen.add(key)
            rows += 1
            obs, err = int(c['Observations']), float(c['Errors'])
            if obs != want[0] or abs(err - want[1] / SCALE) > 0.01:
                problems += 1
                if problems <= 20:
                    print('differs:', section, key, 'table', obs, err, 'reference', want[0], want[1] / SCALE)
        i += 1
    missing = [k for k in list(cells) + list(totals) if k not in seen and (cells.get(k) or totals.get(k))[0] > 0]
    for k in missing[:20]:
        print('missing from the table:', k)
    print('rows compared: %d, differing: %d, reference cells missing: %d' % (rows, problems, len(missing)))
    sys.exit(1 if problems or missing else 0)


if __name__ == '__main__':
    main()
