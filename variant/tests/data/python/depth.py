# Per-base depth of every position of the walk, written in shard order at "close" as
# "contig<TAB>1-based position<TAB>depth" lines: the layout of samtools depth -a.
import halvorix


class Depth:
    def __init__(self, ctx, output):
        self.ctx = ctx
        self.output = output
        self.lines = []

    def open(self):
        pass

    def engine(self, ctx):
        return DepthEngine(ctx)

    def accumulate(self, lines):
        self.lines.extend(lines)

    def close(self):
        with open(self.output, "w") as out:
            out.write("".join(self.lines))


class DepthEngine:
    def __init__(self, ctx):
        self.ctx = ctx

    def start(self):
        self.lines = []

    def step(self, start, end):
        contig = self.ctx.fragment[0]
        reads = self.ctx.fetch_reads(start, end)
        depth = self.ctx.coverage(start, end, reads)
        self.lines.extend("%s\t%d\t%d\n" % (contig, start + i + 1, d) for i, d in enumerate(depth))

    def stop(self):
        return self.lines
