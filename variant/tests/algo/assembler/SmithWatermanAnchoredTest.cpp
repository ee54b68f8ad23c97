#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "SWTestSupport.h"
#include "algo/assembler/SmithWaterman.h"

using namespace swtest;

namespace {

const SWParameters kStandard{200, -150, -260, -11};
const std::string kPad = "NNNNNNNNNN";

SWAlignOptions cigarUtilityOptions() {
    SWAlignOptions o;
    o.strategy = ClipEnds;
    o.use_full_matrix[0] = o.use_full_matrix[1] = o.use_full_matrix[2] = 1;
    o.shorten_prefix = 1;
    return o;
}

struct Anchored {
    Cigar cigar;
    SWResult r{&cigar};
};

// Callers reset the record; a caller's score shows where no alignment ran.
void anchored(Anchored& a, const SWAlignOptions& o, const std::string& ref,
              const std::string& alt) {
    a.r.reset();
    a.r.score = 77;
    align(o, a.r, ref.data(), static_cast<int32_t>(ref.size()), alt.data(),
          static_cast<int32_t>(alt.size()), kStandard);
}

// Bytes placed right after an unreadable page, so that any read before them faults.
class AfterGuardPage {
public:
    explicit AfterGuardPage(const std::string& bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base_ = static_cast<char*>(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_, page_, PROT_NONE);
        memcpy(base_ + page_, bytes.data(), bytes.size());
    }
    ~AfterGuardPage() { munmap(base_, 2 * page_); }
    const char* data() const { return base_ + page_; }

private:
    size_t page_;
    char* base_;
};

}  // namespace

TEST(SmithWatermanAnchored, SplitsOffCommonEnds) {
    struct Case {
        std::string ref, alt;
        const char* cigar;
        int32_t score;  // 77: no alignment ran
    };
    const std::string window = "GATTACAGGCTTACG";
    const Case cases[] = {
        {kPad + window + kPad, kPad + window + kPad, "35M", 77},
        // one substitution: a one-by-one middle aligned globally
        {kPad + window + kPad, kPad + "GATTACAGCCTTACG" + kPad, "35M", 200 * 34 - 150},
        // the reference middle is empty
        {kPad + "ACACAC" + kPad, kPad + "ACACACAC" + kPad, "10M2I16M", 77},
        // the alt middle is empty
        {kPad + "ACACAC" + kPad, kPad + "ACAC" + kPad, "10M2D14M", 77},
        // the alt is the reference's beginning
        {kPad + window + kPad, kPad + "GATTAC", "16M", 77},
    };
    for (const Case& c : cases) {
        Anchored a;
        anchored(a, cigarUtilityOptions(), c.ref, c.alt);
        EXPECT_EQ(cigarVectorToString(a.cigar), c.cigar) << c.alt;
        EXPECT_EQ(a.r.offset, 0) << c.alt;
        EXPECT_EQ(a.r.score, c.score) << c.alt;
    }
}

// With shorten_prefix the split-off beginning loses the length difference, which moves part
// of it into the aligned middle.
TEST(SmithWatermanAnchored, ShortenedBeginningWidensTheMiddle) {
    const std::string ref = kPad + "ACGTACGTAA" + kPad, alt = kPad + "ACGTACGTCCCAA" + kPad;
    SWAlignOptions o = cigarUtilityOptions();
    Anchored a;
    anchored(a, o, ref, alt);
    EXPECT_EQ(cigarVectorToString(a.cigar), "18M3I12M");
    EXPECT_EQ(a.r.score, 600 - 282 + 27 * 200);  // the middle CGT/CGTCCC and 27 split-off bases
    EXPECT_EQ(a.r.end_ref, 3);
    EXPECT_EQ(a.r.end_alt, 6);
    o.shorten_prefix = 0;
    anchored(a, o, ref, alt);
    EXPECT_EQ(cigarVectorToString(a.cigar), "18M3I12M");
    EXPECT_EQ(a.r.score, 77);  // no middle left to align
    EXPECT_EQ(a.r.end_ref, -1);

    // a beginning no longer than the difference is not split off at all
    SWAlignOptions unanchored;
    unanchored.strategy = FreeRefEnd;
    unanchored.shorten_prefix = 1;
    anchored(a, unanchored, "ACGTTTT", "ACGAAAATTTT");
    EXPECT_EQ(a.r.end_alt, 11);  // the whole pair was aligned
    unanchored.shorten_prefix = 0;
    anchored(a, unanchored, "ACGTTTT", "ACGAAAATTTT");
    EXPECT_EQ(a.r.end_alt, 8);  // only what follows the three split-off bases
}

TEST(SmithWatermanAnchored, MarksIndelsThatCouldShift) {
    SWAlignOptions o;
    o.strategy = GlobalEnds;
    Anchored a;
    anchored(a, o, "ACGT", "ACGTT");  // the reference is the alt's beginning
    EXPECT_EQ(cigarVectorToString(a.cigar), "4M1I");
    EXPECT_EQ(a.r.shiftable, 1);
    anchored(a, o, "ACGT", "ACGTA");
    EXPECT_EQ(a.r.shiftable, 0);
    // an inserted base equal to the base before the split-off end can move into it
    anchored(a, o, "GACTTCAG", "GACTTTCAG");
    EXPECT_EQ(cigarVectorToString(a.cigar), "3M1I5M");
    EXPECT_EQ(a.r.shiftable, 1);
}

// The shift tests look at bases next to the indel; where the indel touches a sequence's
// start they must not read before it.
TEST(SmithWatermanAnchored, NeverReadsBeforeTheSequences) {
    SWAlignOptions o;
    o.strategy = GlobalEnds;
    o.shorten_prefix = 1;
    const struct {
        const char* ref;
        const char* alt;
        const char* cigar;
    } cases[] = {{"AAC", "AAAC", "1I3M"}, {"AAAC", "AAC", "1D3M"}};
    for (const auto& c : cases) {
        const AfterGuardPage ref(c.ref), alt(c.alt);
        Cigar cigar;
        SWResult r(&cigar);
        r.reset();
        align(o, r, ref.data(), static_cast<int32_t>(strlen(c.ref)), alt.data(),
              static_cast<int32_t>(strlen(c.alt)), kStandard);
        EXPECT_EQ(cigarVectorToString(cigar), c.cigar);
        EXPECT_EQ(r.shiftable, 0);
    }
}

TEST(SmithWatermanFullMatrix, AgreesWithTheReferenceEngine) {
    auto reference = SWEngine::createKind("orig");
    PairMaker maker(31);
    for (int c = 0; c < 300; ++c) {
        const auto pair = maker.pair(60);
        for (int32_t strategy : {ClipEnds, GlobalEnds, FreeRefEnd}) {
            Cigar cigar;
            SWResult r(&cigar);
            r.reset();
            align(SWFullMatrixOptions{strategy}, r, pair.ref.data(),
                  static_cast<int32_t>(pair.ref.size()), pair.alt.data(),
                  static_cast<int32_t>(pair.alt.size()), kStandard);
            ASSERT_EQ(outcomeOf(r), alignWith(*reference, pair.ref, pair.alt, kStandard, strategy));
        }
    }
}

// Gaps of any length decode exactly; long ones and insertions are marked.
TEST(SmithWatermanFullMatrix, LongGapsDecodeExactly) {
    const std::string head = "ACGTACGTAG", tail = "TTGATTGATT";
    struct Case {
        std::string ref, alt;
        const char* cigar;
        uint8_t gapMark, tieMark;
    };
    const Case cases[] = {
        {head + std::string(1200, 'C') + tail, head + tail, "10M1200D10M", 1, 0},
        {head + std::string(999, 'C') + tail, head + tail, "10M999D10M", 0, 0},
        {head + tail, head + std::string(1000, 'C') + tail, "10M1000I10M", 1, 1},
    };
    auto reference = SWEngine::createKind("orig");
    for (const Case& c : cases) {
        Cigar cigar;
        SWResult r(&cigar);
        r.reset();
        align(SWFullMatrixOptions{GlobalEnds}, r, c.ref.data(), static_cast<int32_t>(c.ref.size()),
              c.alt.data(), static_cast<int32_t>(c.alt.size()), kStandard);
        EXPECT_EQ(cigarVectorToString(cigar), c.cigar);
        EXPECT_EQ(r.gap_mark, c.gapMark) << c.cigar;
        EXPECT_EQ(r.tie_mark, c.tieMark) << c.cigar;
        EXPECT_EQ(outcomeOf(r), alignWith(*reference, c.ref, c.alt, kStandard, GlobalEnds));
    }
}
