# Reads every read of the walk and touches its attributes; writes the read count at "close".
class Loop:
    def __init__(self, ctx, output):
        self.output, self.count = output, 0

    def open(self):
        pass

    def engine(self, ctx):
        return LoopEngine(ctx)

    def accumulate(self, n):
        self.count += n

    def close(self):
        with open(self.output, "w") as out:
            out.write("%d\n" % self.count)


class LoopEngine:
    def __init__(self, ctx):
        self.ctx = ctx

    def start(self):
        self.n = 0

    def step(self, start, end):
        for r in self.ctx.fetch_reads(start, end, 0):
            if r.start >= start:  # each read once
                r.name, r.bases, r.quals, r.cigar, r.flags, r.map_qual
                self.n += 1

    def stop(self):
        return self.n
