# The same read loop in pysam over the whole file.
import sys
import pysam

n = 0
with pysam.AlignmentFile(sys.argv[1]) as bam:
    for r in bam.fetch(until_eof=True):
        if r.reference_id >= 0:
            r.query_name, r.query_sequence, r.query_qualities, r.cigarstring, r.flag, r.mapping_quality
            n += 1
print(n)
