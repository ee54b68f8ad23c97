// The realigner's output buffer: read order, mate matching and the mate fields it rewrites.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/preprocess/RealignMateFixer.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/ReadWriter.h"

namespace {

using bamtest::Fields;
using bamtest::makeRecord;

// Keeps copies of the written records; fails on demand.
class CaptureWriter : public ReadWriter {
public:
    // The output name given here is the one the write-failure message must include.
    CaptureWriter() : ReadWriter("captured.bam", {}) {}
    int done() override { return 0; }
    int startAsync(thread_coop*) override { return 0; }
    int write(const BamRecord* b) override {
        // In fail mode the write reports an error with the given code and reason instead of
        // storing the record.
        if (fail) return setError(28, "No space left on device");
        // Each record is cloned, so what was written can still be inspected after the fixer's own
        // records are changed or freed.
        written.emplace_back(bam_clone(b));
        return 0;
    }
    std::vector<bamtest::RecordPtr> written;
    bool fail = false;
};

// A written record as the fields the fixer may touch.
struct Out {
    std::string name;
    int flag, pos, mpos, isize, bin;
    std::string mc;  // "-" when absent
    int mq;          // -1 when absent
};

// Absent MC and MQ tags are shown as "-" and -1, so their presence is part of each comparison.
Out outOf(const BamRecord* b) {
    const uint8_t* mc = bam_aux_find(b, "MC");
    const uint8_t* mq = bam_aux_find(b, "MQ");
    return {bam_qname(b), b->flag,  b->pos, b->mpos, b->isize, b->bin,
            mc ? bam_aux_as_string(mc) : "-", mq ? int(bam_aux_as_int(mq)) : -1};
}

std::string show(const Out& o) {
    return o.name + " " + std::to_string(o.flag) + " " + std::to_string(o.pos) + " " +
           std::to_string(o.mpos) + " " + std::to_string(o.isize) + " bin" +
           std::to_string(o.bin) + " MC:" + o.mc + " MQ:" + std::to_string(o.mq);
}

struct FixerRun {
    // The fixer uses the shared shard context, the capturing writer and the given insert-size
    // limit. A limit of 0 is the no-mate-fixing setup used below. reset(0) runs before any read is
    // added.
    explicit FixerRun(int maxIsize = 3000) : fixer(ctx(), writer, maxIsize, 200, 150000) {
        fixer.reset(0);
    }
    static const AlgoContext& ctx() {
        // The shard is chr1 from 1000 to 100000, so a read at 900 lies only in the fetched margin.
        static AlgoContext c = [] {
            AlgoContext x;
            x.shard.contig = "chr1";
            x.shard.start = 1000;
            x.shard.end = 100000;
            return x;
        }();
        return c;
    }
    // Hands over a record the entry owns; realigned marks a record made by realignment.
    void add(const Fields& f, bool realigned = false, bool canFlush = true) {
        // The entry takes the released record with kMateFixOwnsRecord, so the fixer may change it
        // in place.
        auto* e = new MateFixEntry(makeRecord(f).release(), kMateFixOwnsRecord);
        // A state of 0xFF marks the record as made by realignment.
        if (realigned) e->state = 0xFF;
        fixer.addRead(e, canFlush);
    }
    std::vector<std::string> output() {
        std::vector<std::string> lines;
        for (auto& r : writer.written) lines.push_back(show(outOf(r.get())));
        return lines;
    }
    CaptureWriter writer;
    RealignMateFixer fixer;
};

Fields read(const std::string& name, uint32_t flag, int pos, const std::string& cigar, int mpos,
            int isize, uint8_t mapq = 60) {
    Fields f;
    f.name = name;
    f.flag = flag;
    f.pos = pos;
    f.mapq = mapq;
    f.cigar = cigar;
    f.seq = std::string(50, 'A');
    // Only records with the paired flag 0x1 get a mate on contig 0. The others get -1.
    f.mtid = flag & 0x1 ? 0 : -1;
    f.mpos = mpos;
    f.isize = isize;
    // Each record starts with a PG tag and a stale MC tag, to show that PG is dropped and that MC
    // is rewritten only for matched pairs.
    f.aux = bamtest::Aux().str("PG", 'Z', "bwa").str("MC", 'Z', "stale").data();
    // An unmapped record ("*") gets no MC tag.
    if (cigar == "*") f.aux = bamtest::Aux().str("PG", 'Z', "bwa").data();
    return f;
}

// Expected values follow the SAM definitions: TLEN between the 5' ends (the last aligned
// base of a reverse read), +1 when the mate's 5' end is not before the read's; MC is the
// mate's CIGAR and MQ its mapping quality; an unmapped mate takes its partner's position.
struct PairCase {
    const char* what;
    std::vector<Fields> reads;
    std::vector<bool> realigned;
    std::vector<std::string> expected;
};

TEST(RealignMateFixerTest, FixesMateFieldsOfMatchedPairs) {
    const int unmappedBin = 4681;  // reg2bin(5000, 5001): level-5 bin of a one-base span
    const PairCase cases[] = {
        {"realigned first mate: the second learns the new position, CIGAR and TLEN",
         {read("p", 99, 2005, "20M5D30M", 3000, 1050, 50), read("p", 147, 3000, "50M", 2000, -1050)},
         {true, false},
         {"p 99 2005 3000 1045 bin4681 MC:50M MQ:60", "p 147 3000 2005 -1045 bin4681 MC:20M5D30M MQ:50"}},
        {"unmapped mate waiting before its partner moves onto it",
         {read("u", 133, 4990, "*", 4990, 0), read("u", 73, 5000, "30M20S", 4990, 0, 37)},
         {false, false},
         {"u 73 5000 5000 0 bin4681 MC:- MQ:-1",
          "u 133 5000 5000 0 bin" + std::to_string(unmappedBin) + " MC:30M20S MQ:37"}},
        {"pair beyond the insert-size limit keeps its fields",
         {read("far", 99, 2000, "50M", 7000, 5050), read("far", 147, 7000, "50M", 2000, -5050)},
         {false, false},
         {"far 99 2000 7000 5050 bin4681 MC:stale MQ:-1",
          "far 147 7000 2000 -5050 bin4681 MC:stale MQ:-1"}},
        {"a secondary between the mates is never matched",
         {read("s", 99, 2000, "50M", 2500, 999), read("s", 355, 2100, "50M", 2500, 7),
          read("s", 147, 2500, "50M", 2000, -999)},
         {false, false, false},
         {"s 99 2000 2500 550 bin4681 MC:50M MQ:60", "s 355 2100 2500 7 bin4681 MC:stale MQ:-1",
          "s 147 2500 2000 -550 bin4681 MC:50M MQ:60"}},
        {"both mates reverse: 5' ends are the last aligned bases",
         {read("r", 113, 2000, "50M", 2100, 1), read("r", 177, 2100, "40M10S", 2000, 1)},
         {false, false},
         {"r 113 2000 2100 91 bin4681 MC:40M10S MQ:60", "r 177 2100 2000 -91 bin4681 MC:50M MQ:60"}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.what);
        FixerRun run;
        for (size_t i = 0; i < c.reads.size(); ++i) run.add(c.reads[i], c.realigned[i]);
        // flush writes whatever is still buffered, so every case's records are out before they are
        // compared.
        run.fixer.flush();
        EXPECT_EQ(run.output(), c.expected);
        // Every written record loses its PG tag, whether or not its mate fields changed.
        for (auto& r : run.writer.written) EXPECT_EQ(bam_aux_find(r.get(), "PG"), nullptr);
    }
}

// The margin read at 900 is not written. At position 2000 the forward read c comes first, and a
// precedes b although b was added earlier.
TEST(RealignMateFixerTest, WritesOnlyTheShardsOwnReadsInReadOrder) {
    FixerRun run;
    run.add(read("margin", 0, 900, "50M", -1, 0));  // fetched for the margin only
    run.add(read("b", 16, 2000, "50M", -1, 0));
    run.add(read("a", 16, 2000, "50M", -1, 0));
    run.add(read("c", 0, 2000, "50M", -1, 0));
    run.fixer.flush();
    EXPECT_EQ(run.output(), (std::vector<std::string>{"c 0 2000 -1 0 bin4681 MC:stale MQ:-1",
                                                      "a 16 2000 -1 0 bin4681 MC:stale MQ:-1",
                                                      "b 16 2000 -1 0 bin4681 MC:stale MQ:-1"}));
}

TEST(RealignMateFixerTest, WithoutMateFixingWritesAsTheyArriveLessPG) {
    // With an insert-size limit of 0, records are written as they are added, with no flush needed
    // and their mate fields unchanged.
    FixerRun run(0);
    run.add(read("p", 99, 2005, "50M", 3000, 1050));
    run.add(read("p", 147, 3000, "50M", 2000, -1050));
    EXPECT_EQ(run.output(), (std::vector<std::string>{"p 99 2005 3000 1050 bin4681 MC:stale MQ:-1",
                                                      "p 147 3000 2000 -1050 bin4681 MC:stale MQ:-1"}));
    EXPECT_EQ(run.fixer.lastMateFixLoc(), 3000);
}

// Once a record at 3000 is written, a margin read at 900 is dropped, but a shard read at 2999
// throws a RuntimeError naming the read.
TEST(RealignMateFixerTest, AReadOfTheShardBehindTheWrittenPositionFailsTheRun) {
    FixerRun run(0);
    run.add(read("x", 0, 3000, "50M", -1, 0));
    run.add(read("late", 0, 900, "50M", -1, 0));  // a margin read behind: dropped quietly
    try {
        run.add(read("lost", 0, 2999, "50M", -1, 0));
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("internal error: read lost at chr1:3000"),
                  std::string::npos)
            << e.what();
    }
}

// The writer's error becomes a RuntimeError that names the output file and the writer's reason.
TEST(RealignMateFixerTest, AWriteFailureNamesTheOutput) {
    FixerRun run(0);
    run.writer.fail = true;
    try {
        run.add(read("x", 0, 3000, "50M", -1, 0));
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "Realigner: Failed to write to captured.bam: No space left on device"),
                  std::string::npos)
            << e.what();
    }
}

TEST(RealignMateFixerTest, BorrowedRecordsAreCopiedBeforeTheyChange) {
    CaptureWriter writer;
    RealignMateFixer fixer(FixerRun::ctx(), writer, 3000, 200, 150000);
    fixer.reset(0);
    auto first = makeRecord(read("p", 99, 2000, "50M", 2600, 1));
    auto second = makeRecord(read("p", 147, 2600, "50M", 2000, 1));
    // Entries created with 0 flags borrow their records, so the fixer must change a copy.
    fixer.addRead(new MateFixEntry(first.get(), 0), true);
    fixer.addRead(new MateFixEntry(second.get(), 0), true);
    fixer.flush();
    ASSERT_EQ(writer.written.size(), 2u);
    // The written copy gets TLEN 2649 - 2000 + 1 = 650, while the source records keep isize 1 and
    // their PG tag.
    EXPECT_EQ(writer.written[0]->isize, 650);
    // The read cache's records are untouched.
    EXPECT_EQ(first->isize, 1);
    EXPECT_NE(bam_aux_find(first.get(), "PG"), nullptr);
    EXPECT_EQ(second->isize, 1);
}

}  // namespace
