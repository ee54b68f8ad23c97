# Probes the module on the hand-made reads of the tests (contig c1): each probe writes
# "name<TAB>outcome" at "close", the outcome a value or "ExceptionType: message".


import os


def outcome(fn):
    try:
        return repr(fn())
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)


class Cases:
    def __init__(self, ctx, output):
        self.output = output
        self.lines = []
        self.ctx = ctx

    def open(self):
        pass

    def engine(self, ctx):
        return CaseEngine(ctx)

    def accumulate(self, lines):
        self.lines.extend(lines)

    def close(self):
        with open(self.output, "w") as out:
            out.writelines("%s\t%s\n" % line for line in self.lines)


def set_extension(ctx, value):
    ctx.extension = value
    return ctx.extension


def del_extension(ctx):
    del ctx.extension


def made_tempfile(ctx):
    path = ctx.tempfile("probe.txt", 4)
    name = os.path.basename(path)
    return name.startswith("probe_") and name.endswith(".txt") and os.path.isfile(path)


def tempfile_in_missing_directory(ctx):
    # The job's temporary directory moved away: the failure names it.
    directory = os.path.dirname(ctx.tempfile("probe.txt", 4))
    os.rename(directory, directory + ".away")
    try:
        ctx.tempfile("probe.txt", 4)
        return "no error"
    except OSError as e:
        text = str(e)
        return "OSError naming the directory" if directory in text else "OSError: " + text
    finally:
        os.rename(directory + ".away", directory)


class CaseEngine:
    def __init__(self, ctx):
        self.ctx = ctx
        self.kept = None
        self.lines = []

    def start(self):
        # Shards are 50 bases: the extension makes the walker load the whole contig.
        self.ctx.extension = (0, 300)

    def probe(self, name, fn):
        self.lines.append((name, outcome(fn)))

    def step(self, start, end):
        ctx = self.ctx
        if self.kept is not None:
            kept = self.kept
            self.kept = None
            self.probe("purged read", lambda: kept.name)
            self.probe("purged in coverage", lambda: ctx.coverage(0, 10, [kept]))
        if start != 0:
            return
        reads = ctx.fetch_reads(0, 300)
        by_name = {r.name: r for r in ctx.fetch_reads(0, 300, 0)}
        self.kept = by_name["r1"]
        p = self.probe
        p("default mask", lambda: [r.name for r in reads])
        p("mask 0", lambda: sorted(by_name))
        p("10M5D10M depth", lambda: ctx.coverage(8, 37, [by_name["r1"]]))
        p("read twice", lambda: ctx.coverage(19, 21, [by_name["r1"], by_name["r1"]]))
        p("empty range", lambda: ctx.coverage(5, 5, reads))
        p("not a read", lambda: ctx.coverage(0, 5, ["r1"]))
        p("not a sequence", lambda: ctx.coverage(0, 5, 7))
        p("end before start", lambda: ctx.coverage(9, 5, reads))
        p("negative position", lambda: ctx.coverage(-1, 5, reads))
        p("position over 32 bits", lambda: ctx.fetch_reads(0, 2 ** 32))
        p("no reads", lambda: ctx.fetch_reads(250, 260))
        p("aux absent", lambda: by_name["r2"].aux("NM"))
        p("aux B:S", lambda: by_name["r1"].aux("XB"))
        p("no sequence", lambda: (by_name["r4"].bases, by_name["r4"].quals))
        p("no cigar", lambda: by_name["r6"].cigar)
        p("mate without contig", lambda: by_name["r1"].mate_chr)
        p("cigar_blocks cached", lambda: by_name["r2"].cigar_blocks is by_name["r2"].cigar_blocks)
        p("group is read_groups item", lambda: by_name["r2"].group is ctx.read_groups[0])
        p("fetch_ref", lambda: ctx.fetch_ref(0, 10))
        p("fetch_ref at contig end", lambda: ctx.fetch_ref(295, 310))
        p("fetch_ref empty", lambda: ctx.fetch_ref(7, 7))
        p("fetch_ref end before start", lambda: ctx.fetch_ref(10, 0))
        p("extension (10, 20)", lambda: set_extension(ctx, (10, 20)))
        p("extension one item", lambda: set_extension(ctx, (10,)))
        p("extension list", lambda: set_extension(ctx, [10, 20]))
        p("extension float", lambda: set_extension(ctx, (10, 2.5)))
        p("extension negative", lambda: set_extension(ctx, (-1, 0)))
        p("extension over 32 bits", lambda: set_extension(ctx, (0, 2 ** 32)))
        p("extension delete", lambda: del_extension(ctx))
        p("fragment", lambda: ctx.fragment)
        p("contig", lambda: ctx.contig)
        p("mode", lambda: ctx.mode)
        p("tempfile", lambda: made_tempfile(ctx))
        p("tempfile suffix too long", lambda: ctx.tempfile("a.txt", 5))
        p("tempfile negative suffix", lambda: ctx.tempfile("a.txt", -1))
        p("tempfile in a missing directory", lambda: tempfile_in_missing_directory(ctx))

    def stop(self):
        lines, self.lines = self.lines, []
        return lines
