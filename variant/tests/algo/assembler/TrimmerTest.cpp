// The trimmer's regions, pads and cuts, against values worked out by hand from the
// definitions, and trimmed bases against the reference string itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "HaplotypeTestSupport.h"
#include "algo/assembler/Trimmer.h"

using hxtest::makeHaplotype;

namespace {

// The reference haplotype spans [10000, 11000), so absolute position p is index p - 10000 of
// refBases.
constexpr int kRefStart = 10000;
constexpr int kRefLen = 1000;

class TrimmerTest : public ::testing::Test {
protected:
    // Seed 3 gives the same random reference each run; the reference goes first in haplotypes and
    // helpers append after it.
    void SetUp() override {
        refBases = hxtest::randomBases(kRefLen, 3);
        ref = makeHaplotype(refBases, kRefStart, kRefStart + kRefLen, "", true);
        haplotypes.push_back(ref.get());
    }
    void TearDown() override {
        // Trimmed haplotypes are returned as raw pointers the test owns.
        for (Haplotype* h : trimmed) delete h;
    }

    // A haplotype with one edit at absolute position pos.
    Haplotype* addSnp(int pos) {
        std::string b = refBases;
        // Any base other than A becomes A and A becomes C, so the base always changes.
        b[size_t(pos - kRefStart)] = b[size_t(pos - kRefStart)] == 'A' ? 'C' : 'A';
        return keep(makeHaplotype(b, kRefStart, kRefStart + kRefLen));
    }
    Haplotype* addDeletion(int pos, int len) {
        std::string b = refBases;
        b.erase(size_t(pos - kRefStart), size_t(len));
        const int before = pos - kRefStart;
        // For a deletion of 2 at 10500 the cigar is 500M2D498M.
        return keep(makeHaplotype(b, kRefStart, kRefStart + kRefLen,
                                  std::to_string(before) + "M" + std::to_string(len) + "D" +
                                      std::to_string(kRefLen - before - len) + "M"));
    }
    // owned holds the haplotypes; haplotypes only borrows their pointers.
    Haplotype* keep(std::unique_ptr<Haplotype> h) {
        owned.push_back(std::move(h));
        haplotypes.push_back(owned.back().get());
        return owned.back().get();
    }
    // Half-open absolute range [from, to) of the reference bases.
    std::string refSlice(int from, int to) const {
        return refBases.substr(size_t(from - kRefStart), size_t(to - from));
    }
    void runTrim(const TrimParams& p, std::ostream* debug = nullptr) {
        Trimmer::trim(p, active, 100, ref.get(), haplotypes, extra, trimmedActive, trimmedExt,
                      trimmed, debug);
    }

    std::string refBases;
    std::unique_ptr<Haplotype> ref;
    std::vector<std::unique_ptr<Haplotype>> owned;
    std::vector<Haplotype*> haplotypes;
    EventMap extra;
    // Active region [10400, 10600); with the trim calls below the extended window around it is
    // [10375, 10625).
    GenomeLoc active{hxtest::testContig(), 10400, 10600};
    GenomeLoc trimmedActive, trimmedExt;
    std::vector<Haplotype*> trimmed;
};

TEST_F(TrimmerTest, SnpOnlyPadsTwenty) {
    addSnp(10500);
    runTrim(TrimParams());
    // One SNP at 10500 padded by 20 on each side gives [10480, 10521), 41 bases, for both regions
    // and both haplotypes.
    EXPECT_EQ(trimmedActive.start, 10480);
    EXPECT_EQ(trimmedActive.end, 10521);
    EXPECT_EQ(trimmedExt.start, 10480);
    EXPECT_EQ(trimmedExt.end, 10521);
    ASSERT_EQ(trimmed.size(), 2u);
    for (const Haplotype* h : trimmed) {
        EXPECT_EQ(h->loc.start, 10480);
        EXPECT_EQ(h->loc.end, 10521);
        EXPECT_EQ(h->length, 41u);
    }
    const Haplotype* r = trimmed[0]->isReference ? trimmed[0] : trimmed[1];
    EXPECT_EQ(std::string(r->bases), refSlice(10480, 10521));
}

TEST_F(TrimmerTest, AnyIndelPadsOneFiftyForTheWholeSpan) {
    addSnp(10450);
    addDeletion(10500, 2);
    runTrim(TrimParams());
    // Padded span [10449 - 150, 10502 + 150) stays inside the extended window [10375, 10625).
    EXPECT_EQ(trimmedActive.start, 10400);
    EXPECT_EQ(trimmedActive.end, 10600);
    EXPECT_EQ(trimmedExt.start, 10375);
    EXPECT_EQ(trimmedExt.end, 10625);
    ASSERT_EQ(trimmed.size(), 3u);

    TrimParams span;
    span.useVariantSpan = true;
    // Haplotypes from the first run are freed before the second reuses trimmed.
    for (Haplotype* h : trimmed) delete h;
    trimmed.clear();
    runTrim(span);
    // With useVariantSpan the active region shrinks to the events' span [10450, 10502) and the
    // extended one reaches 100 bases past each end, beyond the window start 10375.
    EXPECT_EQ(trimmedActive.start, 10450);
    EXPECT_EQ(trimmedActive.end, 10502);
    EXPECT_EQ(trimmedExt.start, 10350);
    EXPECT_EQ(trimmedExt.end, 10602);
}

TEST_F(TrimmerTest, NoEventInsideTheActiveRegionTakesTheRegionItself) {
    addDeletion(10380, 3);  // inside the extended window only
    runTrim(TrimParams());
    // Active keeps its bounds and extended is active widened by 20 on each side.
    EXPECT_EQ(trimmedActive.start, 10400);
    EXPECT_EQ(trimmedActive.end, 10600);
    EXPECT_EQ(trimmedExt.start, 10380);
    EXPECT_EQ(trimmedExt.end, 10620);
}

TEST_F(TrimmerTest, NoEventsOrNoReferenceHaplotype) {
    trimmedActive = GenomeLoc(hxtest::testContig(), 7, 9);
    // Only the reference haplotype, so there are no events: nothing is trimmed and trimmedActive
    // keeps its earlier value.
    runTrim(TrimParams());
    EXPECT_TRUE(trimmed.empty());
    EXPECT_EQ(trimmedActive.start, 7);

    addSnp(10500);
    // Without a reference haplotype nothing is trimmed and both regions are cleared.
    Trimmer::trim(TrimParams(), active, 100, nullptr, haplotypes, extra, trimmedActive,
                  trimmedExt, trimmed, nullptr);
    EXPECT_TRUE(trimmed.empty());
    EXPECT_TRUE(trimmedActive.empty());
    EXPECT_TRUE(trimmedExt.empty());
}

TEST_F(TrimmerTest, DuplicatesAfterCuttingKeepTheReference) {
    addSnp(10500);
    addSnp(10200);  // equal to the reference inside the cut
    addSnp(10500);
    addSnp(10300)->score = 3;  // another reference twin
    // The reference comes last; its twins must not replace it.
    std::rotate(haplotypes.begin(), haplotypes.begin() + 1, haplotypes.end());
    runTrim(TrimParams());
    // The two SNPs at 10500 also collapse into one, so two haplotypes remain.
    ASSERT_EQ(trimmed.size(), 2u);
    int refs = 0;
    for (const Haplotype* h : trimmed) refs += h->isReference;
    EXPECT_EQ(refs, 1);
}

TEST_F(TrimmerTest, DebugTextOnlyFromTwoHaplotypes) {
    std::ostringstream one, two;
    Haplotype* snp = addSnp(10500);
    TrimParams p;
    // One haplotype out: the reference only, cut away from the SNP's haplotype by its edit.
    std::vector<Haplotype*> onlyRef{ref.get()};
    EventMap events;
    // Events come from the SNP haplotype although only the reference is passed to trim.
    snp->getEvents(*ref, events, 0);
    Trimmer::trim(p, active, 100, ref.get(), onlyRef, events, trimmedActive, trimmedExt, trimmed,
                  &one);
    EXPECT_EQ(trimmed.size(), 1u);
    EXPECT_EQ(one.str(), "");
    runTrim(p, &two);
    // The text starts with the trimmed active region printed 1-based, 10481 for start 10480.
    EXPECT_EQ(two.str().rfind("after trim :\nactive region chrT:10481-10521\n", 0), 0u) << two.str();
    EXPECT_NE(two.str().find("refHaplotype : bases="), std::string::npos);
    EXPECT_NE(two.str().find("\n1 : bases="), std::string::npos);
}

TEST_F(TrimmerTest, RepeatPadCoversTheRunPlusSeventyFive) {
    // A run of ten CAG units at 10500, bounded by bases that break the pattern.
    std::string run;
    for (int i = 0; i < 10; ++i) run += "CAG";
    refBases.replace(500, run.size(), run);
    refBases[499] = 'T';
    refBases[530] = 'T';
    // Assigning a new reference frees the old one, so its pointer in haplotypes[0] must be
    // replaced too.
    ref = makeHaplotype(refBases, kRefStart, kRefStart + kRefLen, "", true);
    haplotypes[0] = ref.get();
    addDeletion(10500, 3);
    Trimmer::trimWithEvents(TrimParams(), active, ref.get(), haplotypes, extra, trimmedActive,
                            trimmedExt, trimmed, nullptr);
    // Deletion [10499, 10503): pad = 30 run bases from the deleted unit on + 75.
    EXPECT_EQ(trimmedActive.start, 10499);
    EXPECT_EQ(trimmedActive.end, 10503);
    EXPECT_EQ(trimmedExt.start, 10499 - 105);
    EXPECT_EQ(trimmedExt.end, 10503 + 105);

    // Outside a repeat the indel pad applies, cut by the extended window [10375, 10625).
    owned.clear();
    haplotypes.resize(1);
    for (Haplotype* h : trimmed) delete h;
    trimmed.clear();
    addDeletion(10450, 3);
    Trimmer::trimWithEvents(TrimParams(), active, ref.get(), haplotypes, extra, trimmedActive,
                            trimmedExt, trimmed, nullptr);
    // Deletion [10449, 10453) padded by 150 gives [10299, 10603); the start is cut to 10375 and
    // the end stays.
    EXPECT_EQ(trimmedExt.start, 10375);
    EXPECT_EQ(trimmedExt.end, 10603);
}

TEST_F(TrimmerTest, HaplotypeRegionWidensOverIndelsAndDeletions) {
    addDeletion(10520, 3);  // DELETION [10519, 10523)
    EventMap events;
    // Events of all haplotypes against the reference, the deletion's among them.
    for (const Haplotype* h : haplotypes) h->getEvents(*ref, events, 0);
    // The region a 20-base pad around 10500 would give, which ends inside the deletion.
    const GenomeLoc extended(hxtest::testContig(), 10480, 10521);
    const struct {
        bool overIndels, overDeletions;
        int start, end;
    } cases[] = {
        {false, false, 10480, 10521},
        // Marks [10518, 10524): the end moves while it or the base before it is marked.
        {true, false, 10480, 10525},
        // Two deleted bases inside the region.
        {false, true, 10478, 10523},
        // Four inside the widened region, then the marks again.
        {true, true, 10476, 10529},
    };
    for (const auto& c : cases) {
        const GenomeLoc r = extendTrimWindow(extended, *ref, haplotypes, events, c.overIndels,
                                             c.overDeletions);
        EXPECT_EQ(r.start, c.start) << c.overIndels << c.overDeletions;
        EXPECT_EQ(r.end, c.end) << c.overIndels << c.overDeletions;
    }
}

TEST_F(TrimmerTest, CutDropsIndelsAtTheEdgesAndOrdersShortestFirst) {
    const GenomeLoc window(hxtest::testContig(), 10480, 10521);
    // Insertion right at the window start, deletion right at its end.
    std::string ins = refBases;
    ins.insert(480, "GG");
    keep(makeHaplotype(ins, kRefStart, kRefStart + kRefLen, "480M2I520M"));
    std::string del = refBases;
    del.erase(519, 2);
    keep(makeHaplotype(del, kRefStart, kRefStart + kRefLen, "519M2D479M"));
    // Shorter (covers only part of the window), and one with an op that cannot be cut.
    keep(makeHaplotype(refBases.substr(490, 100), 10490, 10590));
    keep(makeHaplotype(refBases, kRefStart, kRefStart + kRefLen, "500M10N490M"));
    // Of six haplotypes only the shorter one and the reference survive: the insertion and deletion
    // touch the window edges and the N op cannot be cut.
    Trimmer::trimCigar(window, haplotypes, trimmed);
    ASSERT_EQ(trimmed.size(), 2u);
    // Shortest first: the 31 bases [10490, 10521) precede the 41-base reference.
    EXPECT_EQ(trimmed[0]->length, 31u);
    EXPECT_EQ(std::string(trimmed[0]->bases), refSlice(10490, 10521));
    EXPECT_TRUE(trimmed[1]->isReference);
    EXPECT_EQ(cigarVectorToString(trimmed[1]->cigar), "41M");
}

TEST_F(TrimmerTest, ClipsAndIndelsInsideTheCut) {
    // Window [10000, 10050): the first 50 reference bases.
    const GenomeLoc window(hxtest::testContig(), 10000, 10050);
    std::string clipped = "TTTT" + refBases.substr(0, 60);
    keep(makeHaplotype(clipped, 10000, 10060, "4S60M"));
    std::string ins = refBases.substr(0, 60);
    ins.insert(20, "A");
    keep(makeHaplotype(ins, 10000, 10060, "20M1I40M"));
    // The reference is removed, so only the two haplotypes built here are cut.
    haplotypes.erase(haplotypes.begin());
    Trimmer::trimCigar(window, haplotypes, trimmed);
    ASSERT_EQ(trimmed.size(), 2u);
    // The insertion adds one base to the 50 of the window, so its 51 bases come first, before the
    // clipped haplotype's 54.
    EXPECT_EQ(cigarVectorToString(trimmed[0]->cigar), "20M1I30M");
    EXPECT_EQ(std::string(trimmed[0]->bases), ins.substr(0, 51));
    // Leading soft clips are kept whole: 4 clipped plus 50 aligned bases.
    EXPECT_EQ(cigarVectorToString(trimmed[1]->cigar), "4S50M");
    EXPECT_EQ(std::string(trimmed[1]->bases), clipped.substr(0, 54));
}

}  // namespace
