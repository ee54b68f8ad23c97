#!/usr/bin/python3
"""Reference score-info lines of a coordinate-sorted BAM, computed from `samtools view`
text by the format's definition, over all read ends of each contig at once.

usage: score_info_reference.py BAM THRESHOLD,REDUCE,FIXMATE... > lines
For each setting, prints "## THRESHOLD,REDUCE,FIXMATE" and then one line per record, without
the ordinal: CHROM POS pos5 end score flags name (tab-separated), sorted.
"""
import re
import subprocess
import sys
from collections import Counter

bam = sys.argv[1]

view = subprocess.run(["samtools", "view", "-h", bam], check=True, capture_output=True, text=True)
names, lengths, records = [], {}, []
for line in view.stdout.splitlines():
    if line.startswith("@"):
        if line.startswith("@SQ"):
            tags = dict(f.split(":", 1) for f in line.split("\t")[1:])
            names.append(tags["SN"])
            lengths[tags["SN"]] = int(tags["LN"])
        continue
    records.append(line.split("\t"))
index = {n: i for i, n in enumerate(names)}
CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")


def own_bits(flag, rname, pos, mapq, ops, seq, tid, mtid, end):
    bits = 0
    if flag & 0x1 and not flag & 0x8 and tid != mtid:
        bits |= 1 << 16  # mate on another contig
    mapped = not flag & 0x4
    kinds = [op for _, op in ops]
    if seq == "*" or end > lengths[rname]:
        bits |= 1 << 17
    if mapq == 255:
        bits |= 1 << 18
    if mapq == 0:
        bits |= 1 << 19
    if mapped:
        if not ops:
            bits |= (1 << 20) | (1 << 22)
            if seq != "*":
                bits |= 1 << 17
        else:
            if "N" in kinds:
                bits |= 1 << 21
            if not any(k in "MDN=X" for k in kinds):
                bits |= 1 << 22
    return bits


ends = []
for f in records:
    flag, rname = int(f[1]), f[2]
    if rname == "*":
        continue
    tid = index[rname]
    pos, mapq = int(f[3]) - 1, int(f[4])
    mtid = tid if f[6] == "=" else index.get(f[6], -1)
    mpos = int(f[7]) - 1
    ops = [(int(n), op) for n, op in CIGAR.findall(f[5])] if f[5] != "*" else []
    reflen = sum(n for n, op in ops if op in "MDN=X")
    end = pos + reflen if reflen > 0 else pos + 1
    lead = trail = 0
    for n, op in ops:
        if op == "S":
            lead += n
        elif op != "H":
            break
    for n, op in reversed(ops):
        if op == "S":
            trail += n
        elif op != "H":
            break
    pos5 = end + trail - 1 if flag & 0x10 else pos - lead
    seq, qual = f[9], f[10]
    if qual == "*":
        score = 255 * (len(seq) if seq != "*" else 0)
    else:
        score = sum(ord(c) - 33 for c in qual if ord(c) - 33 >= 15)
    word = flag | own_bits(flag, rname, pos, mapq, ops, seq, tid, mtid, pos + reflen)
    ends.append((tid, pos, pos5, (flag >> 4) & 3, mtid, mpos, end, score, word, f[0]))

group = Counter((e[0], e[2], e[3], e[4]) for e in ends)
for setting in sys.argv[2:]:
    threshold, reduce_, fixmate = (int(v) for v in setting.split(","))
    mask = 0x20900 if fixmate else 0x20B04
    out = []
    for tid, pos, pos5, orient, mtid, mpos, end, score, word, name in ends:
        if not word & 0x1 or word & mask or mtid < 0:
            continue
        if tid == mtid and abs(pos - mpos) < threshold:
            continue
        if not fixmate and reduce_ and group[(tid, pos5, orient, mtid)] < 2:
            continue
        out.append("\t".join(map(str, (names[mtid], mpos + 1, pos5, end, score, word, name))))
    out.sort()
    sys.stdout.write("## " + setting + "\n" + "".join(l + "\n" for l in out))
