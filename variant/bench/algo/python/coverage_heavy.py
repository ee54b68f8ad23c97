# Depth of every window computed several times over: the engine's work runs without the lock.
class Heavy:
    def __init__(self, ctx, output, repeats="20"):
        self.output, self.repeats, self.total = output, int(repeats), 0

    def open(self):
        pass

    def engine(self, ctx):
        return HeavyEngine(ctx, self.repeats)

    def accumulate(self, n):
        self.total += n

    def close(self):
        with open(self.output, "w") as out:
            out.write("%d\n" % self.total)


class HeavyEngine:
    def __init__(self, ctx, repeats):
        self.ctx, self.repeats = ctx, repeats

    def start(self):
        self.n = 0

    def step(self, start, end):
        reads = self.ctx.fetch_reads(start, end)
        for _ in range(self.repeats):
            depth = self.ctx.coverage(start, end, reads)
        self.n += len(depth)

    def stop(self):
        return self.n
