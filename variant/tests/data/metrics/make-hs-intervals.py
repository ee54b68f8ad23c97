#!/usr/bin/python3
"""Writes the capture targets of the hybrid-selection tests over sim/ref.fa as BED files:
hs.targets.bed (170 intervals of 80 to 300 bases, a fixed seed, some of them close enough
to overlap or touch once padded, and three at contig ends that reads reach little or not) and hs.baits.bed (the same intervals padded by 50 bases,
clipped to the contig)."""
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
contigs = []
with open(os.path.join(here, "..", "sim", "ref.fa.fai")) as fai:
    for line in fai:
        name, length = line.split("\t")[:2]
        contigs.append((name, int(length)))

rng = random.Random(20261214)
targets = []
for name, length in contigs:
    count = 100 if length >= 300000 else 70
    for _ in range(count):
        size = rng.randint(80, 300)
        start = rng.randint(0, length - size)
        targets.append((name, start, start + size))
targets += [(contigs[0][0], 0, 12), (contigs[1][0], 0, 20),
            (contigs[1][0], contigs[1][1] - 100, contigs[1][1])]
order = {name: i for i, (name, _) in enumerate(contigs)}
targets.sort(key=lambda t: (order[t[0]], t[1], t[2]))
lengths = dict(contigs)
with open(os.path.join(here, "hs.targets.bed"), "w") as out:
    for i, (c, s, e) in enumerate(targets):
        out.write(f"{c}\t{s}\t{e}\tt{i + 1}\n")
with open(os.path.join(here, "hs.baits.bed"), "w") as out:
    for i, (c, s, e) in enumerate(targets):
        out.write(f"{c}\t{max(0, s - 50)}\t{min(lengths[c], e + 50)}\tb{i + 1}\n")
