#!/usr/bin/python3
"""Prints, for every primary read of a pair whose mate fields a realigner's mate fixer
handles (mates on one contig or one of them unmapped, input |TLEN| within the limit),
the fields that mate fixing sets: POS, PNEXT, TLEN, MC and MQ, one line per read, sorted.

usage: mate_fields.py input.bam output.bam limit
"""
import subprocess
import sys


def load(path):
    reads = {}
    text = subprocess.run(["samtools", "view", path], capture_output=True, text=True,
                          check=True).stdout
    for line in text.splitlines():
        f = line.split("\t")
        flag = int(f[1])
        if flag & 0x900:
            continue
        tags = {t[:2]: t[5:] for t in f[11:]}
        reads[(f[0], flag & 0xC0)] = (flag, f[2], int(f[3]), f[6], int(f[7]), int(f[8]),
                                      tags.get("MC", "-"), tags.get("MQ", "-"))
    return reads


def main():
    before, after, limit = load(sys.argv[1]), load(sys.argv[2]), int(sys.argv[3])
    lines = []
    for key, (flag, _, _, rnext, _, tlen, _, _) in before.items():
        if not flag & 1 or abs(tlen) > limit or (key[0], 0xC0 ^ key[1]) not in before:
            continue
        if not flag & 0xC and rnext != "=":
            continue
        a = after[key]
        lines.append("%s %d %d %d %d %s %s" % (key[0], a[0], a[2], a[4], a[5], a[6], a[7]))
    print("\n".join(sorted(lines)))


main()
