# Dumps every attribute of every placed read as one JSON line, in fetch order:
# Dump(ctx, output) run with --passthru fetches each contig of the header through the
# algo-level context, flag mask 0, and writes the lines at "close".
import json


def read_record(r):
    return {
        "name": r.name, "flags": r.flags, "chr": r.chr, "start": r.start,
        "end": r.end if r.cigar else None, "mate_chr": r.mate_chr,
        "mate_start": r.mate_start, "insert_size": r.insert_size, "map_qual": r.map_qual,
        "bases": r.bases, "quals": list(r.quals) if r.quals is not None else None,
        "cigar": r.cigar, "cigar_blocks": r.cigar_blocks, "aux": r.aux(),
        "group": dict(r.group) if r.group is not None else None,
    }


class Dump:
    def __init__(self, ctx, output, *contigs):
        self.ctx, self.output, self.contigs = ctx, output, contigs

    def open(self):
        pass

    def run(self):
        self.lines = []
        for name, length in (c.split(":") for c in self.contigs):
            for r in self.ctx.fetch_reads(name, 0, int(length), 0):
                self.lines.append(json.dumps(read_record(r), sort_keys=True) + "\n")

    def close(self):
        with open(self.output, "w") as out:
            out.writelines(self.lines)
