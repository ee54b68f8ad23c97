#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SWTestSupport.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/HaplotypeCigar.h"

namespace {

std::string text(const Cigar& c) { return cigarVectorToString(c); }

}  // namespace

TEST(CigarText, ParsesAndPrints) {
    const std::pair<const char*, const char*> cases[] = {
        {"10M", "10M"},
        {"5M2I3M", "5M2I3M"},
        {"3M2M", "5M"},
        {"1S2D3N4H5P6=7X8B", "1S2D3N4H5P6=7X8B"},
        {"", ""},
        {"M", ""},
        {"0M", ""},
        {"5Q", ""},
        {"5M3", ""},
        {"-2M", ""},
        {"268435455M", "268435455M"},
        {"268435456M", ""},
        {"268435455M1M", ""},
        {"4294967297M", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text(parseCigarString(c.first)), c.second) << c.first;
    const Cigar c = parseCigarString("2S5M1D3M4I");
    EXPECT_EQ(c.getReadLength(), 14u);
    EXPECT_EQ(c.getReferenceLength(), 9u);
}

TEST(CigarTrim, KeepsTheWindow) {
    struct Case {
        const char* cigar;
        int32_t start, end;
        const char* want;
    };
    const Case cases[] = {
        {"2S5M1D3M", 2, 6, "4M1D"},  // a deletion right at the window's end stays
        {"2S5M1D3M", 0, 2, "2S"},
        {"3M2D3M", 3, 6, "2D3M"},  // a deletion at the window's start stays
        {"3M2D3M", 4, 6, "2M"},    // one before it goes
        {"10M2I5M2D10M", 10, 27, "2I5M2D10M"},
        {"4M", 0, 4, "4M"},
    };
    for (const Case& c : cases) {
        Cigar cigar = parseCigarString(c.cigar);
        trimCigar(cigar, c.start, c.end);
        EXPECT_EQ(text(cigar), c.want) << c.cigar << " [" << c.start << ", " << c.end << ")";
    }
}

TEST(CigarLeftAlign, MovesIndelsLeftWithinTheirMatch) {
    struct Case {
        const char* cigar;
        const char* ref;
        const char* read;
        bool checkRef;
        const char* want;
    };
    const Case cases[] = {
        // a dinucleotide deletion moves to the start of the run
        {"6M2D2M", "GTACACACGG", "GTACACGG", false, "2M2D6M"},
        // but never beyond the M before it
        {"2M1I3M2D2M", "ACACACAGG", "ACTACAGG", false, "2M1I2D5M"},
        {"4M1I4M", "ACCCGTTA", "ACCCCGTTA", false, "1M1I7M"},
        // with checkRef an insertion also stops where the read leaves the reference
        {"4M1I4M", "AGCCGTTA", "ACCCCGTTA", true, "2M1I6M"},
        {"4M1I4M", "AGCCGTTA", "ACCCCGTTA", false, "1M1I7M"},
        // an indel after a soft clip or another indel stays
        {"2S3M1D2M", "CCCCTT", "GGCCCTT", false, "2S3M1D2M"},
        {"3M1D1I3M", "ACGTCCC", "ACGGCCC", false, "3M1D1I3M"},
    };
    for (const Case& c : cases) {
        const Cigar input = parseCigarString(c.cigar);
        Cigar out;
        leftAlignCigarSequentially(input, c.ref, c.read, 0, 0, out, c.checkRef);
        EXPECT_EQ(text(out), c.want) << c.cigar << " " << c.read;
        Cigar inPlace = input;
        leftAlignCigarSequentially(inPlace, c.ref, c.read, 0, 0, inPlace, c.checkRef);
        EXPECT_EQ(inPlace, out);
    }
}

TEST(CigarCompose, MapsReadsThroughTheHaplotype) {
    struct Case {
        const char* readToHap;
        const char* hapToRef;
        int32_t readStart;
        const char* want;
        int32_t offset;
    };
    const Case cases[] = {
        {"5M", "4M2I4M", 3, "1M2I2M", 3},
        {"4M", "3M2D5M", 1, "2M2D2M", 1},
        {"2D3M", "10M", 2, "3M", 4},   // a leading deletion moves the start
        {"3M", "2M3D5M", 2, "3M", 5},  // a read starting after the deletion
        {"2S3M1I2M", "10M", 0, "2S3M1I2M", 0},
        {"3M1D3M", "3M2I5M", 0, "3M1I2M", 0},  // the read's deletion meets the insertion
        {"4M", "2M", 5, "4M", 5},              // the read starts beyond the haplotype
    };
    for (const Case& c : cases) {
        Cigar out = parseCigarString("9X");
        const int32_t offset = applyCigarToCigar(parseCigarString(c.readToHap),
                                                 parseCigarString(c.hapToRef), out, c.readStart);
        EXPECT_EQ(text(out), c.want) << c.readToHap << " through " << c.hapToRef;
        EXPECT_EQ(offset, c.offset) << c.readToHap << " through " << c.hapToRef;
    }
}

TEST(CigarOfHaplotype, AlignsAgainstTheWindow) {
    struct Case {
        const char* ref;
        const char* alt;
        const char* want;
    };
    const Case cases[] = {
        {"ACGTTGCAAGGCT", "ACGTTGCAAGGCT", "13M"},
        {"ACGTTGCAAGGCT", "", "13D"},
        {"ACGTTGCAAGGCT", "ACGTTGGAAGGCT", "13M"},          // a substitution
        {"ACACAC", "ACACACAC", "2I6M"},                     // nothing before the repeat
        {"GGTTACACACTTGG", "GGTTACACACACTTGG", "4M2I10M"},  // left-aligned in its repeat
        {"GGTTACACACTTGG", "GGTTACTTGG", "4M4D6M"},
        {"CCTTAGGCATTCA", "CCTTAGTTGGCATTCA", "5M3I8M"},
        // two events realigned whole, then left-aligned
        {"ACGTTTTACCGATTTGCA", "ACGTTTACCGATTTTGCA", "3M1D8M1I6M"},
    };
    for (const Case& c : cases) {
        Cigar cigar;
        ASSERT_TRUE(calculateCigar(c.ref, static_cast<int32_t>(strlen(c.ref)), c.alt,
                                   static_cast<int32_t>(strlen(c.alt)), cigar))
            << c.alt;
        EXPECT_EQ(text(cigar), c.want) << c.ref << " " << c.alt;
        EXPECT_EQ(cigar.getReferenceLength(), strlen(c.ref)) << c.alt;
        EXPECT_EQ(cigar.getReadLength(), strlen(c.alt)) << c.alt;
    }
}

// A haplotype that matches only the far end of a long window aligns with its padding clipped
// rather than across a long deletion: no usable CIGAR.
TEST(CigarOfHaplotype, UnusableAlignmentsGiveNothing) {
    const std::string ref = swtest::PairMaker(11).randomBases(200, "CT") + "GATTACAGATTACA";
    const std::string alt = "GATTACAGATTACA";
    Cigar cigar = parseCigarString("3M");
    EXPECT_FALSE(calculateCigar(ref.data(), static_cast<int32_t>(ref.size()), alt.data(),
                                static_cast<int32_t>(alt.size()), cigar));
    EXPECT_TRUE(cigar.empty());
    std::vector<std::pair<const char*, int32_t>> seqs(
        16, {ref.data(), static_cast<int32_t>(ref.size())});
    seqs[5] = {alt.data(), static_cast<int32_t>(alt.size())};
    const auto cigars = calculateCigars(ref.data(), static_cast<int32_t>(ref.size()), seqs);
    for (size_t i = 0; i < cigars.size(); ++i)
        EXPECT_EQ(text(cigars[i]), i == 5 ? "" : "214M") << i;
}

// The batch path (16 or more haplotypes, one prepared alignment with reuse) gives the CIGARs
// of single alignments for haplotypes that differ from the window by separate events.
TEST(CigarOfHaplotype, BatchEqualsSingleAlignments) {
    swtest::PairMaker maker(3);
    for (int round = 0; round < 8; ++round) {
        const std::string ref = maker.randomBases(120);
        std::vector<std::string> haps;
        for (int h = 0; h < 24; ++h) {
            std::string hap = ref;
            for (int e = maker.uniform(0, 2); e > 0; --e) {
                const size_t pos = static_cast<size_t>(20 + 40 * e + maker.uniform(0, 10));
                if (maker.uniform(0, 1))
                    hap[pos] = hap[pos] == 'A' ? 'C' : 'A';
                else
                    hap.erase(pos, static_cast<size_t>(maker.uniform(1, 3)));
            }
            haps.push_back(hap);
        }
        haps[7] = "";
        std::vector<std::pair<const char*, int32_t>> seqs;
        for (const auto& h : haps) seqs.emplace_back(h.data(), static_cast<int32_t>(h.size()));
        const auto batch = calculateCigars(ref.data(), static_cast<int32_t>(ref.size()), seqs);
        ASSERT_EQ(batch.size(), haps.size());
        for (size_t h = 0; h < haps.size(); ++h) {
            Cigar single;
            calculateCigar(ref.data(), static_cast<int32_t>(ref.size()), haps[h].data(),
                           static_cast<int32_t>(haps[h].size()), single);
            EXPECT_EQ(text(batch[h]), text(single)) << haps[h];
        }
    }
}
