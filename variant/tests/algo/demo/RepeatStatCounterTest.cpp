// The short-read repeat counting on literal reads: which loci the reference scan finds, how
// match blocks, whole-copy insertions and deletions at a repeat's first base count, and which
// loci enter the table.
#include "algo/demo/RepeatStatCounter.h"

#include "algo/demo/RepeatIndelModel.h"

#include <gtest/gtest.h>

#include "RepeatTestReads.h"

namespace {

struct Window {
    std::string ref;
    RepeatStatParam param;
    RepeatStatTable table;

    // One window over the whole reference.
    void count(const LiteralReads& reads) {
        RepeatStatCounter counter(param);
        counter.countWindow(ref.data(), 0, uint32_t(ref.size()), 0, uint32_t(ref.size()),
                            readPointers(reads), table);
    }
    const RepeatCounts& row(const std::string& motif, uint32_t copies) {
        return table.at(motif).at(copies - 1);
    }
};

TEST(RepeatStatCounter, FindsTheShortestMotifAndSkipsInsideRepeats) {
    struct Case {
        std::string ref;
        std::vector<std::pair<uint32_t, uint32_t>> loci;  // position, copies
        std::vector<uint32_t> unitLengths;
    };
    const Case cases[] = {
        {"GCAAAAAAGTG", {{2, 6}}, {1}},
        {"GTACACACGT", {{2, 3}}, {2}},
        {"GTACACAGT", {}, {}},  // two and a half copies
        {"GANNNNTG", {}, {}},    // N never starts a repeat
        {"CAAATTTCAGCAGCAGG", {{1, 3}, {4, 3}, {7, 3}}, {1, 1, 3}},
    };
    for (const Case& c : cases) {
        RepeatStatParam param;
        RepeatStatCounter counter(param);
        RepeatStatTable table;
        LiteralReads reads;
        counter.countWindow(c.ref.data(), 0, uint32_t(c.ref.size()), 0, uint32_t(c.ref.size()),
                            readPointers(reads), table);
        ASSERT_EQ(counter.loci().size(), c.loci.size()) << c.ref;
        for (size_t i = 0; i < c.loci.size(); ++i) {
            EXPECT_EQ(counter.loci()[i].pos, c.loci[i].first) << c.ref;
            EXPECT_EQ(counter.loci()[i].copies, c.loci[i].second) << c.ref;
            EXPECT_EQ(counter.loci()[i].unitLength, c.unitLengths[i]) << c.ref;
        }
    }
}

TEST(RepeatStatCounter, CountsSpanningReadsAndWholeCopyIndelsAtTheFirstBase) {
    Window w;
    w.ref = "GGGCAAAAAAGTTCGA";  // A x 6 at 4
    LiteralReads reads;
    reads.push_back(std::make_unique<LiteralRead>(3, "8M"));          // C..G: spans
    reads.push_back(std::make_unique<LiteralRead>(3, "7M"));          // ends on the last A
    reads.push_back(std::make_unique<LiteralRead>(0, "4M2I8M"));      // +2 copies
    reads.push_back(std::make_unique<LiteralRead>(0, "4M3D6M"));      // -3 copies
    reads.push_back(std::make_unique<LiteralRead>(0, "5M1I6M"));      // not at the first base
    reads.push_back(std::make_unique<LiteralRead>(0, "12M", 19));     // low mapping quality
    for (int i = 0; i < 28; ++i) reads.push_back(std::make_unique<LiteralRead>(0, "12M"));
    w.count(reads);
    const RepeatCounts& r = w.row("A", 6);
    EXPECT_EQ(r[1], 29);  // 28 + the C..G read; the 1-base insertion's read is split there
    EXPECT_EQ(r[3], 1);
    EXPECT_EQ(r[11], 1);
    EXPECT_EQ(r[0], 2 - 3);
    int64_t others = 0;
    for (int k : {2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15}) others += r[k];
    EXPECT_EQ(others, 0);
}

TEST(RepeatStatCounter, IndelsOfPartialCopiesCountNothing) {
    Window w;
    w.ref = "GTTACACACGTA";  // AC x 3 at 3
    LiteralReads reads;
    for (int i = 0; i < 30; ++i) reads.push_back(std::make_unique<LiteralRead>(0, "12M"));
    reads.push_back(std::make_unique<LiteralRead>(0, "3M2I9M"));  // one copy
    reads.push_back(std::make_unique<LiteralRead>(0, "3M3I9M"));  // not a whole copy
    w.count(reads);
    const RepeatCounts& r = w.row("AC", 3);
    EXPECT_EQ(r[1], 30);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(countedReads(r), 31);
}

TEST(RepeatStatCounter, EntersLociBelowTheAlleleFractionOnly) {
    struct Case {
        int reference, changed;
        bool enters;
    };
    for (const Case& c : {Case{10, 1, false}, Case{30, 2, true}, Case{0, 1, false}}) {
        Window w;
        w.ref = "GGGCAAAAAAGTTCGA";
        LiteralReads reads;
        for (int i = 0; i < c.reference; ++i) reads.push_back(std::make_unique<LiteralRead>(0, "12M"));
        for (int i = 0; i < c.changed; ++i) reads.push_back(std::make_unique<LiteralRead>(0, "4M1I8M"));
        w.count(reads);
        EXPECT_EQ(w.table.count("A"), c.enters ? 1u : 0u) << c.reference << "/" << c.changed;
    }
}

TEST(RepeatStatCounter, LongRepeatsFallIntoTheLastRow) {
    Window w;
    w.ref = "GC" + std::string(150, 'A') + "GT";
    LiteralReads reads;
    reads.push_back(std::make_unique<LiteralRead>(0, "154M"));
    w.count(reads);
    EXPECT_EQ(w.table.at("A").size(), 100u);
    EXPECT_EQ(w.row("A", 100)[1], 1);
}

TEST(RepeatStatCounter, ShortFragmentsDropAdaptorBases) {
    // A 60-base fragment: the forward read's bases past it are adaptor, so the repeat at
    // 60..66 is not spanned by it, and the reverse mate's part before the fragment start
    // does not count either.
    Window w;
    w.ref = std::string(58, 'G') + "CT" + "AAAAAA" + "TCG" + std::string(20, 'G');
    LiteralReads reads;
    auto fwd = std::make_unique<LiteralRead>(0, "80M");
    fwd->flag = 0x1 | 0x20;
    fwd->mpos = 10;
    fwd->isize = 60;
    reads.push_back(std::move(fwd));
    auto rev = std::make_unique<LiteralRead>(55, "30M");
    rev->flag = 0x1 | 0x10;
    rev->mpos = 62;
    rev->isize = -30;
    reads.push_back(std::move(rev));
    auto plain = std::make_unique<LiteralRead>(0, "80M");
    reads.push_back(std::move(plain));
    w.count(reads);
    EXPECT_EQ(w.row("A", 6)[1], 1);
}

}  // namespace
