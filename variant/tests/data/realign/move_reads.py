#!/usr/bin/python3
"""Moves the first read of every tenth pair (chosen by a CRC of the name) as a realigner
would: a new position, CIGAR and MAPQ, leaving every mate field of both reads stale.
SAM text on standard input and output.
"""
import sys
import zlib

CIGARS = ["70M3D80M", "60M2I88M", "5S145M", "75M4D75M", "140M10S"]
for line in sys.stdin:
    if line.startswith("@"):
        sys.stdout.write(line)
        continue
    f = line.rstrip("\n").split("\t")
    flag = int(f[1])
    h = zlib.crc32(f[0].encode())
    if h % 10 == 0 and flag & 0x40 and not flag & 0x904 and f[5] == "150M":
        f[3] = str(int(f[3]) + 1 + h % 9)
        f[5] = CIGARS[(h // 10) % len(CIGARS)]
        f[4] = str(20 + h % 40)
    sys.stdout.write("\t".join(f) + "\n")
