// The long-read repeat measurement on literal reads: which repeats the scan finds in a
// window, the copies a read shows, the reads the error pile-up makes bad, and the
// acceptance of a repeat's histogram.
#include "algo/demo/RepeatScanner.h"

#include <gtest/gtest.h>

#include "RepeatTestReads.h"
#include "algo/demo/RepeatUnit.h"

namespace {

const std::string kLeft = "GCTGACTGCATGCTAG";
const std::string kRight = "CTGATCGGCATCAGTC";

struct Scan {
    std::string ref;
    RepeatModelParam param;
    RepeatCopyTable table;
    std::vector<uint32_t> sites;
    uint64_t overlong = 0;

    // Window (start, end] over the whole reference from 0.
    void run(const LiteralReads& reads, uint32_t start = 0, uint32_t end = 0) {
        RepeatScanner scanner(param);
        scanner.scanWindow(ref.data(), 0, uint32_t(ref.size()), start,
                           end ? end : uint32_t(ref.size()) - 1, readPointers(reads), sites, table);
        overlong = scanner.overlongRepeats();
    }
    // The histogram of the repeat of unit u with n copies, as "count:reads" words.
    std::string counts(const std::string& u, uint32_t n) const {
        uint32_t key = 0;
        if (!makeRepeatKey(u.data(), uint32_t(u.size()), n, key)) return "bad key";
        auto it = table.find(key);
        if (it == table.end()) return "none";
        std::string out;
        for (size_t i = 0; i < it->second.size(); ++i)
            if (it->second[i]) out += std::to_string(i) + ":" + std::to_string(it->second[i]) + " ";
        return out;
    }
};

// `count` copies of a read over the whole reference, with the given CIGAR and bases.
void addReads(LiteralReads& reads, int count, const std::string& cigar, const std::string& bases) {
    for (int i = 0; i < count; ++i) reads.push_back(std::make_unique<LiteralRead>(0, cigar, 60, bases));
}

TEST(RepeatScanner, FindsRepeatsWithTheShortestUnit) {
    struct Case {
        std::string repeat, unit;
        uint32_t copies;
    };
    for (const Case& c : {Case{"AAA", "", 0}, Case{"AAAA", "A", 4}, Case{"ACACACAC", "AC", 4}}) {
        Scan s;
        s.ref = kLeft + c.repeat + kRight;
        LiteralReads reads;
        addReads(reads, 20, std::to_string(s.ref.size()) + "M", s.ref);
        s.run(reads);
        if (c.unit.empty()) {
            EXPECT_TRUE(s.table.empty()) << c.repeat;
        } else {
            EXPECT_EQ(s.table.size(), 1u) << c.repeat;
            EXPECT_EQ(s.counts(c.unit, c.copies), std::to_string(c.copies) + ":20 ") << c.repeat;
        }
    }
}

TEST(RepeatScanner, CountsCopiesOfCleanReads) {
    Scan s;
    const std::string rep = "CACACACACA";  // CA x 5 at 16
    s.ref = kLeft + rep + kRight;
    const size_t n = s.ref.size();
    LiteralReads reads;
    addReads(reads, 40, std::to_string(n) + "M", s.ref);
    // One copy fewer, deleted at the repeat's first base.
    addReads(reads, 3, "16M2D" + std::to_string(n - 18) + "M", kLeft + rep.substr(2) + kRight);
    // One copy more, inserted before the first copy.
    addReads(reads, 2, "16M2I" + std::to_string(n - 16) + "M", kLeft + "CA" + rep + kRight);
    // Inserted after the last copy: still 5.
    addReads(reads, 1, "26M2I" + std::to_string(n - 26) + "M", kLeft + rep + "CA" + kRight);
    s.run(reads);
    EXPECT_EQ(s.counts("CA", 5), "4:3 5:41 6:2 ");
}

TEST(RepeatScanner, ErrorsSeenByTwoReadsMakeThemBad) {
    Scan s;
    const std::string rep = "AAAAAA";
    s.ref = kLeft + rep + kRight;
    const std::string cigar = std::to_string(s.ref.size()) + "M";
    std::string mismatch = s.ref;
    mismatch[18] = 'C';
    // One mismatching read is kept; with a second the two are bad, and 2 bad of 19 good
    // is over the tenth that unphased data allows.
    for (int bad : {1, 2}) {
        Scan t = s;
        LiteralReads reads;
        addReads(reads, 19, cigar, s.ref);
        addReads(reads, bad, cigar, mismatch);
        t.run(reads);
        EXPECT_EQ(t.counts("A", 6), bad == 1 ? "6:20 " : "none") << bad;
    }
}

TEST(RepeatScanner, AcceptsOnlyHistogramsPeakedAtTheReferenceCount) {
    struct Case {
        int ref, plusOne, plusTwo;
        bool accepted;
    };
    const std::string rep = "TTTTTTTT";  // T x 8 at 16
    for (const Case& c : {Case{10, 7, 0, false}, Case{20, 7, 0, true}, Case{20, 0, 5, false}}) {
        Scan s;
        s.ref = kLeft + rep + kRight;
        const size_t n = s.ref.size();
        LiteralReads reads;
        addReads(reads, c.ref, std::to_string(n) + "M", s.ref);
        addReads(reads, c.plusOne, "16M1I" + std::to_string(n - 16) + "M", kLeft + "T" + rep + kRight);
        addReads(reads, c.plusTwo, "16M2I" + std::to_string(n - 16) + "M", kLeft + "TT" + rep + kRight);
        s.run(reads);
        EXPECT_EQ(s.counts("T", 8) != "none", c.accepted) << c.ref << "/" << c.plusOne << "/" << c.plusTwo;
    }
}

TEST(RepeatScanner, WindowEdgesKnownSitesAndOverlongRepeats) {
    Scan s;
    s.ref = kLeft + "AAAAA" + kRight;  // A x 5 at 16
    LiteralReads reads;
    addReads(reads, 20, std::to_string(s.ref.size()) + "M", s.ref);
    s.run(reads, 16, 30);  // begins at the window start: the previous window's
    EXPECT_TRUE(s.table.empty());
    s.run(reads, 0, 16);  // begins at the window end: this one's
    EXPECT_EQ(s.counts("A", 5), "5:20 ");
    s.table.clear();
    s.sites = {15};  // a known variant on the base before the repeat
    s.run(reads);
    EXPECT_TRUE(s.table.empty());
    s.sites = {17};  // inside it: kept
    s.run(reads);
    EXPECT_EQ(s.counts("A", 5), "5:20 ");

    Scan big;
    big.ref = kLeft + std::string(300, 'A') + kRight;
    LiteralReads longReads;
    addReads(longReads, 20, std::to_string(big.ref.size()) + "M", big.ref);
    big.run(longReads);
    EXPECT_TRUE(big.table.empty());
    EXPECT_EQ(big.overlong, 1u);
}

}  // namespace
