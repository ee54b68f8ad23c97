// Splitting spliced reads into pieces and clipping overhangs into junction gaps, each
// expectation worked out by hand from the definition: hard clips hold the reference span of
// the rest of the read, D and N next to a hard clip fold into it, and an overhang of L bases
// is clipped when it has more than one mismatch or at least (L + 1) / 2 of them, unless it
// is longer than 40 bases or than half the piece.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "algo/preprocess/JunctionSplit.h"
#include "algo/preprocess/RNASplitReadsAtJunction.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamTestRecords.h"

namespace {

using bamtest::Fields;

// Looks up each 4-bit base code of the record in BAM_BASE_LETTERS.
std::string basesOf(const BamRecord* b) {
    std::string s;
    for (int i = 0; i < b->l_qseq; ++i) s += BAM_BASE_LETTERS[bam_seqi(bam_seq(b), i)];
    return s;
}

// "pos CIGAR bases" of a piece.
std::string show(const ReadPiece& p) {
    // pos is the record's 0-based BAM position.
    const BamRecord* b = p.record();
    return std::to_string(b->pos) + " " + bamtest::cigarText(b) + " " + basesOf(b);
}

// Repeats a 16-letter cycle, starting at offset from, so letters(200) repeats every 16 bases.
std::string letters(size_t n, size_t from = 0) {
    static const std::string cycle = "ACGTTGCAAGCTTCGA";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += cycle[(from + i) % cycle.size()];
    return s;
}

TEST(JunctionSplitTest, SplitsAtEveryNWithHardClipsHoldingTheRest) {
    struct Case {
        int pos;
        std::string cigar;
        std::vector<std::string> pieces;
    };
    const std::string b = letters(100);
    // Worked examples: in 50M1000N50M at 10000, the first piece's 1050H is 1000N plus 50M. The
    // second piece starts at 10000 + 50 + 1000 = 11050, with 1050H before it. In 40M2D1000N60M, 2D
    // joins the clips: 1062H = 2 + 1000 + 60, and the second piece starts at 100 + 40 + 2 + 1000 =
    // 1142. The three-piece read's middle has 530H (30 + 500) and 630H (600 + 30).
    const Case cases[] = {
        {10000, "50M1000N50M", {"10000 50M1050H " + b.substr(0, 50), "11050 1050H50M " + b.substr(50)}},
        {1000, "10S40M1000N50M", {"1000 10S40M1050H " + b.substr(0, 50), "2040 1050H50M " + b.substr(50)}},
        {1000, "5H45M1000N50M5S", {"1000 5H45M1055H " + b.substr(0, 45), "2045 1045H50M5S " + b.substr(45)}},
        {5000, "20M2I28M1000N30M3D20M",
         {"5000 20M2I28M1053H " + b.substr(0, 50), "6048 1048H30M3D20M " + b.substr(50)}},
        {100, "40M2D1000N60M", {"100 40M1062H " + b.substr(0, 40), "1142 1042H60M " + b.substr(40)}},
        {100, "40M1000N3D60M", {"100 40M1063H " + b.substr(0, 40), "1143 1043H60M " + b.substr(40)}},
        {0, "30M500N40M600N30M",
         {"0 30M1170H " + b.substr(0, 30), "530 530H40M630H " + b.substr(30, 40),
          "1170 1170H30M " + b.substr(70)}},
        {300, "100M", {"300 100M " + b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        Fields f;
        f.pos = c.pos;
        f.cigar = c.cigar;
        f.seq = b;
        f.qual = std::string(100, 'I');
        f.mapq = 255;
        f.aux = bamtest::Aux().str("XS", 'A', "+").data();
        auto read = bamtest::makeRecord(f);
        std::deque<ReadPiece> out;
        // A range of [0, 1 << 30) covers every piece here.
        splitRead(read.get(), 0, 1 << 30, nullptr, out);
        std::vector<std::string> got;
        for (const ReadPiece& p : out) {
            got.push_back(show(p));
            const BamRecord* r = p.record();
            // Each piece keeps the read's mapping quality, name and XS tag.
            EXPECT_EQ(r->mapq, 255);
            EXPECT_STREQ(bam_qname(r), "read1");
            EXPECT_NE(bam_aux_find(r, "XS"), nullptr);
            EXPECT_EQ(bam_cigar_qlen(r, bam_cigar(r)), r->l_qseq);  // the CIGAR fits the bases
        }
        EXPECT_EQ(got, c.pieces);
        // A read without N is passed on as it is.
        if (c.cigar.find('N') == std::string::npos) EXPECT_EQ(out.front().record(), read.get());
    }
}

TEST(JunctionSplitTest, SegmentsOutsideTheRangeAreNotMade) {
    Fields f;
    f.pos = 0;
    f.cigar = "30M500N40M600N30M";
    f.seq = letters(100);
    auto read = bamtest::makeRecord(f);
    std::deque<ReadPiece> out;
    // Pieces cover [0, 30), [530, 570) and [1170, 1200); only the middle one meets 550 to 1100.
    splitRead(read.get(), 550, 1100, nullptr, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().record()->pos, 530);
}

// The reference is letters(200); the junction is [100, 150).
struct OverhangCase {
    const char* what;
    int pos;
    std::string cigar;
    int overhang;  // bases in the gap, at the end (right) or start (left) of the read
    bool left;
    int mismatches;
    std::string expected;  // "pos CIGAR" after the junction is known
};

TEST(JunctionSplitTest, ClipsOverhangsThatDisagreeWithTheReference) {
    const std::string ref = letters(200);
    const OverhangCase cases[] = {
        {"3 bases, 2 mismatches: clipped", 60, "43M", 3, false, 2, "60 40M3H"},
        {"3 bases, 1 mismatch: kept", 60, "43M", 3, false, 1, "60 43M"},
        {"3 bases, none: kept", 60, "43M", 3, false, 0, "60 43M"},
        {"2 bases, 1 mismatch is half: clipped", 60, "42M", 2, false, 1, "60 40M2H"},
        {"40 bases, 3 mismatches: clipped", 60, "80M", 40, false, 3, "60 40M40H"},
        {"41 bases: never", 60, "81M", 41, false, 3, "60 81M"},
        {"more than half the piece: never", 99, "3M", 2, false, 2, "99 3M"},
        {"left overhang of 5, 2 mismatches", 145, "45M", 5, true, 2, "150 5H40M"},
        {"left overhang of 5, 1 mismatch: kept", 145, "45M", 5, true, 1, "145 45M"},
        {"soft clip in the gap", 60, "40M3S", 3, false, 3, "60 40M3H"},
        {"soft clip before a left overhang", 147, "2S3M40M", 5, true, 3, "150 5H40M"},
        {"piece of a split read", 145, "1045H45M", 5, true, 2, "150 1050H40M"},
    };
    // Worked rules: 43M at 60 ends at 102, leaving 3 bases in the gap from 100. Two mismatches is
    // more than one, so they are clipped. One mismatch is below (3 + 1) / 2 = 2, so it is kept.
    // For 2 bases, (2 + 1) / 2 = 1, so one mismatch clips. 45M at 145 puts 145 to 149 before the
    // junction's end at 150.
    for (const OverhangCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fields f;
        f.pos = c.pos;
        f.cigar = c.cigar;
        std::vector<uint32_t> ops = bamtest::parseCigar(c.cigar);
        // Counts only M and S, the only query-consuming operations in these cases. A leading soft
        // clip makes the bases start before pos: "2S3M40M" at 147 takes 45 bases from ref[145].
        int queryLength = 0, leadingSoft = 0;
        for (size_t i = 0; i < ops.size(); ++i) {
            const uint32_t op = bam_cigar_op(ops[i]);
            if (op == BAM_CMATCH || op == BAM_CSOFT_CLIP) queryLength += bam_cigar_oplen(ops[i]);
            if (op == BAM_CSOFT_CLIP && i == 0) leadingSoft = bam_cigar_oplen(ops[i]);
        }
        std::string bases = ref.substr(size_t(c.pos - leadingSoft), size_t(queryLength));
        for (int m = 0; m < c.mismatches; ++m) {
            // Mismatches go at the overhang's end of the read. The flip always changes the base: A
            // becomes C, anything else becomes A.
            const size_t at = c.left ? size_t(m) : bases.size() - 1 - size_t(m);
            bases[at] = bases[at] == 'A' ? 'C' : 'A';
        }
        f.seq = bases;
        auto read = bamtest::makeRecord(f);
        // The piece must come out the same whether the junction is known before or after the piece
        // arrives.
        for (bool junctionFirst : {false, true}) {
            SCOPED_TRACE(junctionFirst ? "junction first" : "piece first");
            SplitState state;
            state.reset(40, 1, 0, ref.data(), int64_t(ref.size()));
            if (junctionFirst) state.addJunction({100, 150});
            state.addPiece(ReadPiece(read.get()));
            if (!junctionFirst) state.addJunction({100, 150});
            ASSERT_EQ(state.pending.size(), 1u);
            const ReadPiece& p = state.pending.front();
            const BamRecord* r = p.record();
            EXPECT_EQ(std::to_string(r->pos) + " " + bamtest::cigarText(r), c.expected);
            EXPECT_EQ(bam_cigar_qlen(r, bam_cigar(r)), r->l_qseq);
            // The kept bases are the read's own at the kept positions.
            const int dropped = c.left && c.expected != std::to_string(c.pos) + " " + c.cigar
                                    ? c.overhang
                                    : 0;
            EXPECT_EQ(basesOf(r), bases.substr(size_t(dropped), size_t(r->l_qseq)));
        }
    }
}

TEST(JunctionSplitTest, JunctionIndexFindsOverlapsOnceInOrder) {
    JunctionIndex index;
    EXPECT_TRUE(index.insert({100, 200}));
    // Inserting an equal junction again is refused and not counted.
    EXPECT_FALSE(index.insert({100, 200}));
    EXPECT_TRUE(index.insert({100, 150}));
    EXPECT_TRUE(index.insert({300, 400}));
    EXPECT_TRUE(index.insert({50, 99}));
    std::vector<Junction> found;
    // {50, 99} ends where the query begins and is not returned. The rest come back sorted by
    // start, then end, each once.
    index.overlapping(99, 301, found);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE((found[0] == Junction{100, 150}));
    EXPECT_TRUE((found[1] == Junction{100, 200}));
    EXPECT_TRUE((found[2] == Junction{300, 400}));
    EXPECT_EQ(index.size(), 4u);
}

TEST(JunctionSplitTest, HistogramBucketsRoundToOneTwoFiveOrTen) {
    // The test name gives the rule: widths are 1, 2, 5 or 10 times a power of ten, and never below
    // 1.
    EXPECT_EQ(rnaHistogramWidth(600), 50);
    EXPECT_EQ(rnaHistogramWidth(130), 10);  // w0 = 7
    EXPECT_EQ(rnaHistogramWidth(2990), 100);  // w0 = 150
    EXPECT_EQ(rnaHistogramWidth(4990), 200);  // w0 = 250
    EXPECT_EQ(rnaHistogramWidth(5), 1);       // w0 = 0: at least 1

    // At width 50, keys 0 and 49 share bucket 0 (2 + 1 = 3). Empty buckets from 100 to 550 are
    // still written with 0.
    RnaHistogram h{{0, 2}, {49, 1}, {50, 4}, {600, 3}};
    char* text = nullptr;
    size_t size = 0;
    // open_memstream fills text and size only once the stream is flushed or closed, so fclose
    // comes before reading; the buffer is then freed with free.
    FILE* out = open_memstream(&text, &size);
    writeRnaHistogram(h, out);
    fclose(out);
    std::string expected = "0 3\n50 4\n";
    for (int k = 100; k < 600; k += 50) expected += std::to_string(k) + " 0\n";
    expected += "600 3\n";
    EXPECT_EQ(std::string(text, size), expected);
    free(text);
}

}  // namespace
