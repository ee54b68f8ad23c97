# Fails at one point of the protocol: Fail(ctx, where, how, output) with how "raise" or
# "exit0"/"exit3" (sys.exit with that status). Writes output at "close" when nothing failed.
import sys


def maybe_fail(where, point, how):
    if where != point:
        return
    if how == "raise":
        raise ValueError("planned failure in " + point)
    sys.exit(int(how[4:]))


class Fail:
    def __init__(self, ctx, where, how, output):
        self.where, self.how, self.output = where, how, output
        maybe_fail(where, "init", how)

    def open(self):
        maybe_fail(self.where, "open", self.how)

    def engine(self, ctx):
        maybe_fail(self.where, "engine", self.how)
        return FailEngine(ctx, self.where, self.how)

    def accumulate(self, value):
        maybe_fail(self.where, "accumulate", self.how)

    def run(self):
        maybe_fail(self.where, "run", self.how)

    def close(self):
        maybe_fail(self.where, "close", self.how)
        with open(self.output, "w") as out:
            out.write("complete\n")


class FailEngine:
    def __init__(self, ctx, where, how):
        self.ctx, self.where, self.how = ctx, where, how

    def start(self):
        maybe_fail(self.where, "start", self.how)

    def step(self, start, end):
        self.ctx.fetch_reads(start, end)
        maybe_fail(self.where, "step", self.how)

    def stop(self):
        maybe_fail(self.where, "stop", self.how)
        return 1
