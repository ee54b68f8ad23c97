#!/usr/bin/python3
"""Reference of RNA read splitting, written from the definition, to check the splitter's
output against: each read is cut at its N operations into pieces whose hard clips hold the
reference span of the rest (D and N next to a hard clip fold into it); a piece end reaching
L bases into the gap of a junction seen in the same window is clipped when L is at most 40
and at most half the piece, and its bases there have more than max_mismatches mismatches
or at least (L + 1) / 2. Windows follow the walker: one shard per contig, windows of
`step` bases, write ranges trailing them by `readahead`, reads and junctions taken within
`readahead` of the write range, reference within twice that.

usage: rna_split_reference.py in.sam ref.fa step readahead max_bases max_mismatches
                              mapq_from mapq_to ignore_overhang(0/1)
Prints the expected records as SAM lines (no PG tags), sorted.
"""
import re
import subprocess
import sys

REF_OPS, QUERY_OPS = "MDN=X", "MIS=X"


def fasta(path):
    seqs, name = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            seqs[name] = []
        elif name:
            seqs[name].append(line.upper())
    return {k: "".join(v) for k, v in seqs.items()}


def parse_cigar(text):
    return [] if text == "*" else [(int(n), o) for n, o in re.findall(r"(\d+)([MIDNSHP=X])", text)]


def cigar_text(ops):
    return "".join("%d%s" % op for op in ops) or "*"


def span(ops, a, b, kinds):
    return sum(n for n, o in ops[a:b] if o in kinds)


class Rec:
    def __init__(self, f):
        self.f = f  # SAM fields, PG dropped
        self.pos = int(f[3]) - 1
        self.cigar = parse_cigar(f[5])
        self.seq, self.qual = f[9], f[10]

    def end(self):
        return self.pos + span(self.cigar, 0, len(self.cigar), REF_OPS)

    def copy(self, pos, cigar, off, cnt):
        r = Rec(list(self.f))
        r.pos, r.cigar = pos, cigar
        r.seq = self.seq[off:off + cnt]
        r.qual = self.qual if self.qual == "*" else self.qual[off:off + cnt]
        return r

    def line(self, mapq_from, mapq_to):
        f = list(self.f)
        f[3], f[5], f[9], f[10] = str(self.pos + 1), cigar_text(self.cigar), self.seq, self.qual
        if mapq_from >= 0 and int(f[4]) == mapq_from:
            f[4] = str(mapq_to)
        return "\t".join(f)


def clips(ops):
    """(leading hard, leading soft, trailing soft, trailing hard)."""
    i, lh, ls = 0, 0, 0
    while i < len(ops) and ops[i][1] == "H":
        lh += ops[i][0]
        i += 1
    while i < len(ops) and ops[i][1] == "S":
        ls += ops[i][0]
        i += 1
    j, th, ts = len(ops) - 1, 0, 0
    while j >= i and ops[j][1] == "H":
        th += ops[j][0]
        j -= 1
    while j >= i and ops[j][1] == "S":
        ts += ops[j][0]
        j -= 1
    return lh, ls, ts, th


def fold(ops):
    shift = 0
    if ops and ops[0][1] == "H":
        k = 1
        while k < len(ops) and ops[k][1] in "DN":
            shift += ops[k][0]
            k += 1
        ops[:k] = [(ops[0][0] + shift, "H")]
    if len(ops) > 1 and ops[-1][1] == "H":
        k, add = len(ops) - 1, 0
        while k > 0 and ops[k - 1][1] in "DN":
            k -= 1
            add += ops[k][0]
        ops[k:] = [(ops[-1][0] + add, "H")]
    return shift


def segment(r, a, b):
    ops = r.cigar
    _, ls, ts, _ = clips(ops)
    s0 = r.pos + span(ops, 0, a, REF_OPS)
    s1 = r.pos + span(ops, 0, b, REF_OPS)
    q0, q1 = span(ops, 0, a, QUERY_OPS), span(ops, 0, b, QUERY_OPS)
    new = list(ops[a:b])
    if a > 0:
        new.insert(0, (ls + s0 - r.pos, "H"))
    if b < len(ops) - 1:
        new.append((ts + r.end() - s1, "H"))
    shift = fold(new)
    return r.copy(s0 + shift, new, q0, q1 - q0)


class Piece:
    def __init__(self, r):
        self.set(r)

    def set(self, r):
        self.r = r
        _, ls, ts, _ = clips(r.cigar)
        self.us, self.ue = r.pos - ls, r.end() + ts
        self.ks, self.ke = max(self.us, 0), self.ue
        self.n = len(r.seq)

    def materialize(self):
        c = clip(self)
        if c is not None:
            self.set(c)


def clip(p):
    same_start = p.ks == p.us or (p.ks == 0 and p.us < 0)
    if (same_start and p.ke == p.ue) or p.ks >= p.ke:
        return None
    r, ops = p.r, p.r.cigar
    lh, _, _, th = clips(ops)
    g = 0 if (p.ks == 0 and p.us < 0) else p.ks - p.us
    tail = p.ue - p.ke
    limit = p.n - tail
    if limit <= g:
        return None
    body, lead_adj, trail_adj, dropped, t = [], 0, 0, 0, 0
    for n, o in ops:
        if o == "H":
            continue
        if o not in "MINS=X":
            if g <= t < limit:
                body.append((n, o))
            elif o == "D" and t < g:
                lead_adj += n
            elif o == "D":
                trail_adj += n
            continue
        a, b = t, t + n
        lo, hi = max(a, g), min(b, limit)
        if hi > lo:
            body.append((hi - lo, o))
        if o in QUERY_OPS and a < g:
            dropped += min(b, g) - a
        if o == "I":
            if a < g:
                lead_adj -= min(b, g) - a
            if b > limit:
                trail_adj -= b - max(a, limit)
        t = b
    new = []
    if g + lh > 0 and g + lh + lead_adj > 0:
        new.append((g + lh + lead_adj, "H"))
    new += body
    if tail + th + trail_adj > 0:
        new.append((tail + th + trail_adj, "H"))
    fold(new)

    def leading(x):
        total = 0
        for n, o in x:
            if o not in "HS":
                break
            total += n
        return total
    pos = r.pos + (leading(new) - leading(ops) if dropped > 0 else 0)
    return r.copy(pos, new, dropped, limit - g)


class State:
    def __init__(self, ref, ref_start, max_bases, max_mm):
        self.ref, self.ref_start = ref, ref_start
        self.max_bases, self.max_mm = max_bases, max_mm
        self.junctions = set()
        self.pending = []

    def fix(self, j, p):
        us, ue, n = p.us, p.ue, p.n
        if us < j[0] < ue < j[1]:
            left, L = False, ue - j[0]
        elif j[0] < us < j[1] < ue:
            left, L = True, j[1] - us
        else:
            return
        if L > n // 2 or L > self.max_bases:
            return
        start = us if left else ue - L
        if start < self.ref_start or start + L > self.ref_start + len(self.ref):
            return
        bases = p.r.seq[:L] if left else p.r.seq[n - L:]
        ref = self.ref[start - self.ref_start:start - self.ref_start + L]
        mm = sum(1 for x, y in zip(bases, ref) if x != y)
        if mm <= self.max_mm and mm < (L + 1) // 2:
            return
        if left:
            p.ks = max(p.ks, j[1])
        else:
            p.ke = min(p.ke, j[0])
        p.materialize()

    def add_piece(self, p):
        for j in sorted(j for j in self.junctions if j[0] < p.ue and j[1] > p.us):
            self.fix(j, p)
        self.pending.append(p)

    def add_junction(self, j):
        if j in self.junctions:
            return
        for p in self.pending:
            self.fix(j, p)
        self.junctions.add(j)


def split_read(r, lo, hi, state, out):
    ops, cur, seg, prev, has_n = r.cigar, r.pos, r.pos, -1, False

    def take(a, b, seg_end):
        if seg < hi and lo < seg_end:
            p = Piece(segment(r, a, b))
            state.add_piece(p) if state else out.append(p)
    for t, (n, o) in enumerate(ops):
        if o != "N":
            if o in REF_OPS:
                cur += n
            continue
        has_n = True
        take(prev + 1, t, cur)
        j = (cur, cur + n)
        if state and j[0] < hi and lo < j[1]:
            state.add_junction(j)
        cur, prev, seg = j[1], t, j[1]
    if has_n:
        take(prev + 1, len(ops), cur)
    elif state:
        state.add_piece(Piece(r))
    else:
        out.append(Piece(r))


def main():
    sam_path, ref_path = sys.argv[1], sys.argv[2]
    step, ra, max_bases, max_mm, mapq_from, mapq_to, ignore = map(int, sys.argv[3:10])
    refs = fasta(ref_path)
    header = subprocess.run(["samtools", "view", "-H", sam_path], capture_output=True, text=True,
                            check=True).stdout
    contigs = re.findall(r"@SQ\tSN:(\S+)\tLN:(\d+)", header)
    body = subprocess.run(["samtools", "view", sam_path], capture_output=True, text=True,
                          check=True).stdout
    by_contig, lines = {}, []
    for line in body.splitlines():
        f = [x for x in line.split("\t") if not x.startswith("PG:")]
        if f[2] == "*":
            lines.append("\t".join(f))  # unplaced reads pass unchanged
            continue
        by_contig.setdefault(f[2], []).append(Rec(f))
    for name, length in contigs:
        length, reads, ref = int(length), by_contig.get(name, []), refs[name]
        for s in range(0, length, step):
            e = min(s + step, length)
            ws = max(s - ra, 0)
            we = e if e == length else max(e - ra, 0)
            r0, r1 = max(ws - ra, 0), we + ra
            window = [r for r in reads if r.pos < r1 and max(r.end(), r.pos + 1) > r0]
            f0, f1 = max(ws - 2 * ra, 0), min(we + 2 * ra, length)
            state = None if ignore else State(ref[f0:f1], f0, max_bases, max_mm)
            out = []
            lo, hi = max(ws - ra, 0), we + ra
            for r in window:
                split_read(r, lo, hi, state, out)
            if state:
                out += state.pending
            for p in out:
                p.materialize()
                end = max(p.r.end(), p.r.pos + 1)
                if ws <= p.r.pos < we and end > ws:
                    lines.append(p.r.line(mapq_from, mapq_to))
    print("\n".join(sorted(lines)))


if __name__ == "__main__":
    main()
