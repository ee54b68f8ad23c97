"""Writes refGene.txt: made-up transcripts on the simulated contigs in the UCSC refGene
layout. Covers '#' lines, exon lists with and without a trailing comma, transcripts dropped
for an "unk" or "none" status or no coding span, and a gene with two overlapping transcripts.
"""
import random

CONTIGS = {"chr20_30M": 300000, "chr20_55M": 200000}


def transcript(rng, name, gene, contig, status=("cmpl", "cmpl"), coding=True, trailing=True):
    length = CONTIGS[contig]
    start = rng.randrange(1000, length - 40000)
    pos, starts, ends = start, [], []
    for _ in range(rng.randrange(2, 6)):
        pos += rng.randrange(200, 3000)
        width = rng.randrange(100, 700)
        starts.append(pos)
        ends.append(pos + width)
        pos += width
    tx_start, tx_end = starts[0] - 50, ends[-1] + 50
    cds_start, cds_end = (starts[0] + 10, ends[-1] - 10) if coding else (tx_end, tx_end)
    sep = "," if trailing else ""
    lst = lambda v: ",".join(str(x) for x in v) + sep
    return "\t".join(str(x) for x in [
        rng.randrange(585, 1200), name, contig, rng.choice("+-"), tx_start, tx_end,
        cds_start, cds_end, len(starts), lst(starts), lst(ends), 0, gene, status[0],
        status[1], lst([rng.randrange(-1, 3) for _ in starts])])


def main():
    rng = random.Random(55)
    lines = ["#bin\tname\tchrom\tstrand\ttxStart\ttxEnd\tcdsStart\tcdsEnd\texonCount"
             "\texonStarts\texonEnds\tscore\tname2\tcdsStartStat\tcdsEndStat\texonFrames"]
    for i in range(12):
        contig = "chr20_30M" if i < 8 else "chr20_55M"
        lines.append(transcript(rng, "NM_%06d" % (100 + i), "GENE%d" % i, contig,
                                status=("cmpl", "incmpl") if i % 3 else ("cmpl", "cmpl"),
                                trailing=i % 2 == 0))
    # A second transcript of GENE1: the same exons shifted by 100 bases.
    first = lines[2].split("\t")
    shift = lambda v: ",".join(str(int(x) + 100) for x in v.rstrip(",").split(","))
    second = first[:]
    second[1] = "NM_000900"
    for c in (4, 5, 6, 7):
        second[c] = str(int(first[c]) + 100)
    second[9], second[10] = shift(first[9]), shift(first[10])
    lines.append("\t".join(second))
    lines.append("# dropped: unknown completeness, no coding span, none status")
    lines.append(transcript(rng, "NM_000901", "GENEUNK", "chr20_30M", status=("unk", "cmpl")))
    lines.append(transcript(rng, "NR_000902", "GENENC", "chr20_30M", coding=False))
    lines.append(transcript(rng, "NM_000903", "GENENONE", "chr20_55M", status=("cmpl", "none")))
    open("refGene.txt", "w").write("\n".join(lines) + "\n")


main()
