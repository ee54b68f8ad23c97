// Breakend alleles merged by haplotype overlap, and the CIGAR clip that shortens the kept
// haplotype to the overlap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "algo/assembler/CigarUtils.h"
#include "algo/vcall/GVCFtyper/BreakendMerge.h"

namespace {

std::string clipped(const char* cigar, int from, int to) {
    Cigar c = parseCigarString(cigar);
    clipCigar(c, from, to);
    return cigarVectorToString(c);
}

TEST(ClipCigarTest, KeepsTheQueryRangeWithNonQueryOperationsWhole) {
    const struct {
        const char* cigar;
        int from, to;
        const char* want;
    } cases[] = {
        {"10M5D10M", 5, 20, "5M5D10M"},
        {"10S20M", 0, 12, "10S2M"},
        {"10M5D10M", 10, 20, "10M"},  // a deletion exactly at from is dropped
        {"10M5D10M", 9, 20, "1M5D10M"},
        {"4M2I4M", 3, 7, "1M2I1M"},
        {"10M", 0, 0, ""},
        {"", 0, 5, ""},
        {"5M3N5M", 0, 10, "5M3N5M"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clipped(c.cigar, c.from, c.to), c.want) << c.cigar << " " << c.from << "-" << c.to;
}

const std::string kShared = "ACGTTGCAACGTAGGCTAGCATCGATTACG";  // 30 characters

struct MergeCase {
    const char *a, *b;
    std::string aHap, bHap;
    bool merges;
    std::string bHapAfter;  // b's haplotype string after a merge
};

TEST(BreakendMergeTest, MergesSameFormAllelesWhoseHaplotypesOverlapLongEnough) {
    const std::string tail19 = kShared.substr(11);  // 19 characters
    const std::string tail18 = kShared.substr(12);
    const MergeCase cases[] = {
        // Suffix form: 19 equal trailing characters and a differing 20th give 20: merge. The
        // kept haplotype is cut to the examined tail and its CIGAR clipped to match.
        {"C.", "CA.", "G" + tail19 + "|20M", "TTTTT" + tail19 + "|24M", true, "T" + tail19 + "|20M"},
        // 18 equal then a difference give 19: no merge.
        {"C.", "CA.", "G" + tail18 + "|19M", "TTTTT" + tail18 + "|23M", false, ""},
        // The walk reaches b's first character: b stays as it was.
        {"C.", "CA.", "GG" + kShared + "|32M", kShared + "|30M", true, kShared + "|30M"},
        // The bases of the allele must agree.
        {"G.", "CA.", kShared + "|30M", kShared + "|30M", false, ""},
        // Prefix form: 20 equal leading characters are needed.
        {".G", ".TG", kShared.substr(0, 20) + "AAAA|24M", kShared.substr(0, 20) + "CCCCC|25M", true,
         kShared.substr(0, 20) + "|21M"},
        {".G", ".TG", kShared.substr(0, 19) + "AAAA|23M", kShared.substr(0, 19) + "CCCCC|24M", false, ""},
        {".G", ".TG", kShared + "|30M", kShared + "|30M", true, kShared + "|30M"},
        // Forms never mix, and a haplotype without '|' never matches.
        {".G", "CG.", kShared + "|30M", kShared + "|30M", false, ""},
        {"C.", "CA.", kShared, kShared + "|30M", false, ""},
    };
    for (const MergeCase& c : cases) {
        std::string bHap = c.bHap;
        const bool merged = mergeBreakendHaplotype(c.a, int32_t(strlen(c.a)), c.aHap, c.b,
                                                   int32_t(strlen(c.b)), bHap, 20);
        EXPECT_EQ(merged, c.merges) << c.a << " into " << c.b << ": " << c.aHap;
        EXPECT_EQ(bHap, c.merges ? c.bHapAfter : c.bHap) << c.a << " into " << c.b;
    }
}

}  // namespace
