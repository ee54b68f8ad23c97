#!/usr/bin/python3
"""Simulates reads over a reference slice whose tandem repeats (units of 1 to 3 bases, at
least 3 copies) gain or lose one copy per read at known rates that grow with the copy count:
insertion INS_PER_COPY x copies, deletion DEL_PER_COPY x copies (copies above 8 as 8).
Reads carry no other error; each read of a pair is drawn from its own copy of the fragment.

usage: simulate_stutter_reads.py ref.fa out_1.fq out_2.fq depth seed [long.fq long_len]
  With long.fq, also writes single reads of long_len bases (same stutter rates), each
  with a random haplotype tag HP:i:1 or HP:i:2 in its comment.
"""
import random
import sys

INS_PER_COPY = 0.002
DEL_PER_COPY = 0.003
READ_LEN = 150
FRAGMENT = 400


def rates(copies):
    c = min(copies, 8)
    return INS_PER_COPY * c, DEL_PER_COPY * c


def read_fasta(path):
    seqs, name = {}, None
    for line in open(path):
        line = line.strip()
        if line.startswith(">"):
            name = line[1:].split()[0]
            seqs[name] = []
        elif name:
            seqs[name].append(line.upper())
    return {k: "".join(v) for k, v in seqs.items()}


def find_repeats(seq):
    reps, F = [], 0
    while F < len(seq):
        step = 1
        for J in (1, 2, 3):
            unit = seq[F:F + J]
            if len(unit) < J or "N" in unit:
                break
            c = 1
            while seq[F + c * J:F + (c + 1) * J] == unit:
                c += 1
            if c >= 3:
                reps.append((F, J, c))
                step = (c - 1) * J + 1
                break
        F += step
    return reps


def mutate(seq, lo, hi, reps, starts, rng):
    """The reference [lo, hi) with each repeat inside it changed by one copy at its rate."""
    import bisect
    out, p = [], lo
    for F, J, c in reps[bisect.bisect_left(starts, lo):]:
        if F + J * c > hi:
            break
        ins, dele = rates(c)
        u = rng.random()
        if u < ins:
            out.append(seq[p:F + J])
            p = F
        elif u < ins + dele:
            out.append(seq[p:F])
            p = F + J
    out.append(seq[p:hi])
    return "".join(out)


COMP = str.maketrans("ACGTN", "TGCAN")


def main():
    ref, out1, out2, depth, seed = sys.argv[1:6]
    rng = random.Random(int(seed))
    seqs = read_fasta(ref)
    f1, f2 = open(out1, "w"), open(out2, "w")
    qual = "I" * READ_LEN
    n = 0
    repeats = {}
    for name, seq in seqs.items():
        reps = find_repeats(seq)
        starts = [r[0] for r in reps]
        repeats[name] = (reps, starts)
        pairs = int(len(seq) * float(depth) / (2 * READ_LEN))
        for _ in range(pairs):
            fs = rng.randrange(0, len(seq) - FRAGMENT - 20)
            a = mutate(seq, fs, fs + FRAGMENT + 20, reps, starts, rng)[:READ_LEN]
            b = mutate(seq, fs, fs + FRAGMENT + 20, reps, starts, rng)
            b = b[FRAGMENT - READ_LEN:FRAGMENT].translate(COMP)[::-1]
            if "N" in a or "N" in b:
                continue
            n += 1
            f1.write("@p%d/1\n%s\n+\n%s\n" % (n, a, qual))
            f2.write("@p%d/2\n%s\n+\n%s\n" % (n, b, qual))
    if len(sys.argv) > 7:
        longf, long_len = open(sys.argv[6], "w"), int(sys.argv[7])
        for name, seq in seqs.items():
            reps, starts = repeats[name]
            for i in range(int(len(seq) * float(depth) / long_len)):
                fs = rng.randrange(0, max(1, len(seq) - long_len - 50))
                r = mutate(seq, fs, min(len(seq), fs + long_len + 50), reps, starts, rng)[:long_len]
                if rng.random() < 0.5:
                    r = r.translate(COMP)[::-1]
                # The source haplotype rides in the comment (minimap2 -y copies it).
                longf.write("@l%d\tHP:i:%d\n%s\n+\n%s\n" % (i, rng.randint(1, 2), r, "I" * len(r)))


main()
