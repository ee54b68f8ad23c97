#!/usr/bin/python3
"""Writes a hand-made SAM of spliced reads on chr20_30M of the simulated reference: N next
to soft and hard clips, I and D; reads without N that overhang 2-41 bases into the junction
gaps with 0-3 mismatches; reads whose gap spans several 1000-base windows; MAPQ 255 on some.

usage: make_spliced_sam.py ref.fa > spliced.sam
"""
import os
import sys

sys.dont_write_bytecode = True  # leave no cache beside the test data
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rna_split_reference import fasta  # noqa: E402

REF = fasta(sys.argv[1])["chr20_30M"]
OTHER = {"A": "C", "C": "G", "G": "T", "T": "A", "N": "A"}
reads = []

def add(name, pos, cigar, bases, flag=0, mapq=60):
    reads.append((pos, name, flag, mapq, cigar, bases))

def spliced(name, pos, parts, flag=0, mapq=60):
    """parts: (op, length) in order; bases come from the reference (S and I: 'T')."""
    cigar, bases, at = "", "", pos
    for op, n in parts:
        cigar += "%d%s" % (n, op)
        if op in "M=X":
            bases += REF[at:at + n]
            at += n
        elif op in "DN":
            at += n
        elif op in "SI":
            bases += "T" * n
    add(name, pos, cigar, bases, flag, mapq)

def mutate(bases, positions):
    b = list(bases)
    for i in positions:
        b[i] = OTHER[b[i]]
    return "".join(b)

# Junction J1 = [10000, 11000), J2 = [12000, 14500) (0-based, half-open).
for i, a in enumerate(range(10, 95, 7)):
    spliced("j1_%02d" % i, 10000 - a, [("M", a), ("N", 1000), ("M", 100 - a)],
            flag=16 * (i % 2), mapq=255 if i % 3 == 0 else 60)
spliced("soft_left", 9960, [("S", 5), ("M", 40), ("N", 1000), ("M", 55)])
spliced("soft_right", 9950, [("M", 50), ("N", 1000), ("M", 45), ("S", 5)])
spliced("hard_left", 9955, [("H", 7), ("M", 45), ("N", 1000), ("M", 55)])
spliced("hard_right", 9948, [("M", 52), ("N", 1000), ("M", 40), ("H", 9)], mapq=255)
spliced("soft_hard", 9970, [("H", 3), ("S", 4), ("M", 26), ("N", 1000), ("M", 60), ("S", 10), ("H", 2)])
spliced("ins_del", 9952, [("M", 20), ("I", 2), ("M", 26), ("N", 1000), ("M", 30), ("D", 3), ("M", 22)])
spliced("del_at_n", 9950, [("M", 48), ("D", 2), ("N", 1000), ("M", 52)])
spliced("n_then_del", 9950, [("M", 50), ("N", 1000), ("D", 3), ("M", 50)])
spliced("ins_at_n", 9955, [("M", 40), ("I", 5), ("N", 1000), ("M", 55)])
spliced("two_n", 9970, [("M", 30), ("N", 1000), ("M", 40), ("N", 960), ("M", 30)])
# Gaps over several windows, and pieces that start in a later window than the read.
for i, a in enumerate(range(15, 90, 15)):
    spliced("j2_%02d" % i, 12000 - a, [("M", a), ("N", 2500), ("M", 100 - a)], mapq=255)
spliced("long_gap", 11990, [("M", 10), ("N", 4000), ("M", 90)])

# Overhangs of k bases with m mismatches into the gaps, at segment ends and starts.
for k in (2, 3, 5, 8, 13, 21, 34, 40, 41):
    for m in range(4):
        if m > k:
            continue
        n = 100
        pos = 10000 - (n - k)
        add("r%d_%d" % (k, m), pos, "%dM" % n, mutate(REF[pos:pos + n], range(n - m, n)))
        pos = 11000 - k
        add("l%d_%d" % (k, m), pos, "%dM" % n, mutate(REF[pos:pos + n], range(m)),
            flag=16 if k % 2 else 0)
        pos = 14500 - k
        add("l2_%d_%d" % (k, m), pos, "%dM" % n, mutate(REF[pos:pos + n], range(m)))
# Overhangs longer than half of a short read.
add("short_r", 9985, "30M", mutate(REF[9985:10015], range(25, 30)))
add("short_l", 10990, "20M", mutate(REF[10990:11010], range(3)))
# Soft clips that reach into the gap.
add("soft_gap_r", 9905, "95M5S", mutate(REF[9905:10005], range(97, 100)))
add("soft_gap_l", 11004, "4S96M", mutate(REF[11000:11100], range(3)))
# The contig start, a placed unmapped read, and an unplaced one.
add("at_start", 0, "10S90M", "T" * 10 + REF[0:90])
add("unmapped_placed", 10500, "*", REF[10500:10550], flag=4, mapq=0)

print("@HD\tVN:1.6\tSO:coordinate")
print("@SQ\tSN:chr20_30M\tLN:300000")
print("@SQ\tSN:chr20_55M\tLN:200000")
print("@RG\tID:hand\tSM:hand\tPL:ILLUMINA")
for pos, name, flag, mapq, cigar, bases in sorted(reads):
    qual = "".join(chr(33 + 20 + (i * 7) % 21) for i in range(len(bases)))
    print("\t".join([name, str(flag), "chr20_30M", str(pos + 1), str(mapq), cigar, "*", "0", "0",
                     bases, qual, "RG:Z:hand", "XS:A:+"]))
print("\t".join(["unplaced", "4", "*", "0", "0", "*", "*", "0", "0", "ACGTACGT", "IIIIIIII",
                 "RG:Z:hand"]))
