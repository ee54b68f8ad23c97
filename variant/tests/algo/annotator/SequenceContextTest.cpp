// Tandem repeats of indels (STR, RU, RPA) against a reference written in the test from the
// definition, and the GC content of the window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AnnotatorFixture.h"
#include "algo/annotator/SequenceContextAnnotators.h"

namespace {

struct RepeatCase {
    const char* ref;
    std::vector<std::string> alts;
    const char* after;  // reference bases after the anchor
    const char* rpa;    // "<absent>" when nothing is written
    const char* ru;
};

std::string annotateRepeat(const RepeatCase& c, std::string& ru, bool& str) {
    SiteFixture site;
    site.refText = c.ref;
    site.altTexts = c.alts;
    // The window: two bases before the anchor, the anchor, then the bases after it.
    const std::string window = std::string("GG") + c.ref[0] + c.after;
    site.context.pos = 102;
    site.context.windowStart = 100;
    site.context.windowEnd = 100 + int(window.size());
    site.context.windowBases = window.data();
    site.context.variantTypes = VT_INDEL;
    auto annotator = makeAnnotator({"STR", "RU", "RPA"}, false);
    annotator->annotate(site.record, site.sync());
    ru = site.info("RU");
    str = site.record.INFO.count("STR") != 0;
    return site.info("RPA");
}

TEST(TandemRepeat, CountsUnitsAlongTheReference) {
    const RepeatCase cases[] = {
        {"TCA", {"T"}, "CACACAG", "3,2", "CA"},
        {"T", {"TCA"}, "CACACAG", "3,4", "CA"},
        {"TTTT", {"T"}, "TTTTTTG", "6,3", "T"},  // the anchor is not counted
        {"A", {"ACAG"}, "CAGCAGT", "2,3", "CAG"},
        {"ACAGCAG", {"A", "ACAG"}, "CAGCAGCAGT", "3,1,2", "CAG"},
        {"AT", {"A"}, "TGCA", "1,0", nullptr},   // no copy left: nothing
        {"A", {"AGT"}, "CCCC", "<absent>", nullptr},  // unit absent from the reference
        {"A", {"C"}, "CCCC", "<absent>", nullptr},    // SNP
        {"AT", {"A", "GT"}, "TTTT", "<absent>", nullptr},  // an alternate of the ref's length
        {"A", {"AGTGT"}, "GTGTA", "2,4", "GT"},   // the unit of GTGT is GT
        {"A", {"AGTGA"}, "GTGTA", "<absent>", nullptr},  // GTGA has no shorter period
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.ref + std::string(">") + c.alts[0]);
        std::string ru;
        bool str = false;
        const std::string rpa = annotateRepeat(c, ru, str);
        if (!c.ru) {
            EXPECT_EQ(rpa, "<absent>");
            EXPECT_EQ(ru, "<absent>");
            EXPECT_FALSE(str);
            continue;
        }
        EXPECT_EQ(rpa, c.rpa);
        EXPECT_EQ(ru, c.ru);
        EXPECT_TRUE(str);
    }
}

// The unit against a brute-force search of every period.
TEST(TandemRepeat, UnitIsTheShortestPeriodDividingTheLength) {
    const char* texts[] = {"A", "AA", "AC", "ACAC", "ACA", "ACGACG", "AAAAAC", "ATATAT",
                           "ACGTACGTACGT", "AACAAC", "ACACA"};
    for (const char* t : texts) {
        const std::string s = t;
        std::string expected = s;
        for (size_t p = 1; p <= s.size() / 2; ++p) {
            if (s.size() % p != 0) continue;
            std::string repeated;
            while (repeated.size() < s.size()) repeated += s.substr(0, p);
            if (repeated == s) {
                expected = s.substr(0, p);
                break;
            }
        }
        EXPECT_EQ(repeatUnit(s.data(), int(s.size())), expected) << t;
    }
}

TEST(GCContent, CountsStrongBasesOfTheWindow) {
    const std::pair<const char*, const char*> cases[] = {
        {"ACGTN", "50.00"}, {"AATT", "0.00"}, {"", "0.00"}, {"GGGCA", "80.00"},
        {"acgtGC", "100.00"}, {"CAT", "33.33"}};
    for (const auto& [window, gc] : cases) {
        SiteFixture site;
        site.context.windowStart = 10;
        site.context.windowEnd = 10 + int(strlen(window));
        site.context.windowBases = window;
        auto annotator = makeAnnotator({"GC"}, false);
        annotator->annotate(site.record, site.sync());
        EXPECT_EQ(site.info("GC"), gc) << window;
    }
}

}  // namespace
