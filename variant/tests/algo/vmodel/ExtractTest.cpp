// Extraction of single records: ploidy and kinds, allele-fraction and repeat-unit categories,
// allele categories, mirroring, missing values and values that are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VcfFixture.h"
#include "algo/vmodel/DNAModelData.h"
#include "base/Exception.h"

namespace {

using Features = DNAModelData::VariantFeatures;

const char kHeader[] =
    "##fileformat=VCFv4.2\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";

// Extracts and encodes one record given with spaces for tabs.
Features encoded(const std::string& spaced, const char* header = kHeader) {
    std::string line = spaced;
    // Every space becomes a tab, so a case can hold no value that contains a space.
    for (char& c : line) c = c == ' ' ? '\t' : c;
    VcfFixture vcf;
    // The header and the record are joined with a trailing newline, so the fixture sees exactly
    // one record.
    vcf.parse(header + line + "\n");
    Features f;
    // `at(0)` throws if the text produced no record.
    DNAModelData::extractFeatures(vcf.records.at(0), vcf.header, f);
    // Neighbour features are computed over a list. A one-element list leaves this record with no
    // neighbours on either side.
    std::vector<Features> list = {f};
    DNAModelData::addNeighborFeatures(list);
    // The encoders are static: they are built on the first call and shared by every later call.
    static const DNAModelData::SNPEncoders snp;
    static const DNAModelData::INDELEncoders indel;
    DNAModelData::encodeFeatures(list[0], snp, indel);
    return list[0];
}

// Looks up the column of a named feature in the record's layout and reads it. Both `at` calls
// throw on an unknown name or an out-of-range position, so the record must already be encoded.
double value(const Features& f, const char* name) {
    return f.values.at(size_t(f.layout->positions.at(name)));
}

TEST(DNAModelExtractTest, PloidyAndKinds) {
    struct Case {
        const char* line;
        int ploidy, kind;
    };
    // Ploidy is expected to follow the GT separators, and to be 0 with no GT. Kind 2 is expected
    // only with two alternates, a diploid GT and an RU key: dropping RU, a haploid GT or a single
    // alternate each give 1. Two single-base alternates stay kind 0, and `<DEL>` counts as kind 1.
    const Case cases[] = {
        {"c 5 . A C 9 . . GT 0|1", 2, 0},       {"c 5 . A C 9 . . GT 1", 1, 0},
        {"c 5 . A C 9 . . DP 7", 0, 0},         {"c 5 . A C,T 9 . . GT 1/2", 2, 0},
        {"c 5 . A AT,C 9 . RU=A GT 1/2", 2, 2}, {"c 5 . A AT,C 9 . . GT 1/2", 2, 1},
        {"c 5 . A AT,C 9 . RU=A GT 2", 1, 1},   {"c 5 . A AT 9 . RU=A GT 0/1", 2, 1},
        {"c 5 . A <DEL> 9 . . GT 0/1", 2, 1},
    };
    for (const Case& c : cases) {
        const Features f = encoded(c.line);
        EXPECT_EQ(f.ploidy, c.ploidy) << c.line;
        EXPECT_EQ(f.kind, c.kind) << c.line;
    }
}

TEST(DNAModelExtractTest, AlleleFractionAndRepeatUnitCategories) {
    struct Case {
        const char* line;
        const char* category;
        const char* feature;
        double value;
    };
    // AC_MLEAF_inter indexes AC + "_" + category among four known pairs, with an unknown pair
    // giving 4. The category is MLEAF[0] − MLEAF[1], a missing value counting 0: for example, AC=2
    // with no MLEAF gives 0 − 0, so "[0.5, 0.5]", and "2_[0.5, 0.5]" is unknown, so 4. RU longer
    // than 3 becomes its length up to 14, so 12 sorts to index 3, and 15 becomes "multi" at 88. An
    // empty RU gives RU_G_r = (0 + 0.25)/(0 + 1). An ALT with a comma, such as "A,C", is never a
    // known allele, so it gets 65, one past "multi".
    const Case cases[] = {
        {"c 5 . A C 9 . AC=1;MLEAF=0.5 GT 0/1", "[0.5]", "AC_MLEAF_inter", 1},
        {"c 5 . A C 9 . AC=1;MLEAF=1.00 GT 0/1", "[1.0]", "AC_MLEAF_inter", 4},
        {"c 5 . A C,G 9 . AC=1,1;MLEAF=0.5,0.5 GT 1/2", "[0.5, 0.5]", "AC_MLEAF_inter", 0},
        {"c 5 . A C 9 . AC=2 GT 1/1", "[0.5, 0.5]", "AC_MLEAF_inter", 4},
        {"c 5 . A C 9 . AC=2;MLEAF=1.0 GT 1/1", "[1.0]", "AC_MLEAF_inter", 3},
        {"c 5 . A AT 9 . RU=ACGTACGTACGT GT 0/1", "", "RU", 3},
        {"c 5 . A AT 9 . RU=ACGTACGTACGTACG GT 0/1", "", "RU", 88},
        {"c 5 . A AT 9 . . GT 0/1", "", "RU", 0},
        {"c 5 . A AT 9 . . GT 0/1", "", "RU_G_r", 0.25},
        {"c 5 . A AT 9 . RU=AAG GT 0/1", "", "RU_A_r", 2.25 / 4},
        {"c 5 . ACGT A 9 . . GT 0/1", "", "REF", 64},
        {"c 5 . ACT A 9 . . GT 0/1", "", "REF", 7},
        {"c 5 . A AT,C 9 . RU=T GT 1/2", "", "ALT", 64},
        {"c 5 . A AC,C 9 . RU=C GT 1/2", "", "ALT", 64},
        {"c 5 . A C,AT 9 . . GT 1/2", "", "ALT", 64},
        {"c 5 . AT A,C 9 . RU=T GT 1/2", "", "ALT", 65},
    };
    for (const Case& c : cases) {
        const Features f = encoded(c.line);
        // An empty category string means the case checks only the feature value.
        if (*c.category) {
            EXPECT_EQ(f.afCategory, c.category) << c.line;
        }
        EXPECT_EQ(value(f, c.feature), c.value) << c.line;
    }
}

TEST(DNAModelExtractTest, MirroringSwapsTheTwoAlternateAlleles) {
    // Kind 2 needs two alternates, a diploid GT and RU. The PL values are in genotype order
    // 00,01,11,02,12,22.
    Features f = encoded("c 5 . A AT,A 9 . RU=T;RPA=3,4,6 GT:AD:PL 1/2:2,5,9:40,11,32,7,0,25");
    ASSERT_EQ(f.kind, 2);
    const std::vector<double> first = f.values;
    // Swapping alternates maps PL to (PL0, PL3, PL5, PL1, PL4, PL2) and exchanges AD[1] with
    // AD[2]. The RPA differences swap too, so RPA_1_d becomes 6 − 3 = 3 and RPA_2_d becomes 4 − 3
    // = 1.
    ASSERT_TRUE(DNAModelData::mirrorRecord(f));
    EXPECT_EQ(f.altText, "A,AT");
    const int32_t pl[6] = {40, 7, 25, 11, 0, 32};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.PL[i], pl[i]) << i;
    EXPECT_EQ(f.AD[1], 9);
    EXPECT_EQ(f.AD[2], 5);
    EXPECT_EQ(f.RPA_1_d, 3);
    EXPECT_EQ(f.RPA_2_d, 1);
    static const DNAModelData::SNPEncoders snp;
    static const DNAModelData::INDELEncoders indel;
    // Mirroring changes the fields but not the encoded values, so the record is encoded again
    // before its values are read.
    DNAModelData::encodeFeatures(f, snp, indel);
    // These features depend only on RU or on max(AD1, AD2) − AD0, so they must not change under
    // the swap.
    for (const char* name : {"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU", "AD_diff_DP"}) {
        EXPECT_EQ(value(f, name), first[size_t(f.layout->positions.at(name))]) << name;
    }
    EXPECT_EQ(value(f, "PL_1"), 7);
    EXPECT_EQ(value(f, "PL_01_diff"), 7 - 40);
    // AD_12_diff becomes 9 − 5.
    EXPECT_EQ(value(f, "AD_12_diff"), 4);

    Features snpRecord = encoded("c 5 . A C 9 . . GT 0/1");
    // A record with a single SNP alternate cannot be mirrored, and `mirrorRecord` reports false.
    EXPECT_FALSE(DNAModelData::mirrorRecord(snpRecord));
}

TEST(DNAModelExtractTest, MissingValuesTakeTheirMarkers) {
    // Each dotted value exercises a different fallback. A '.' QUAL becomes NaN. Missing MQ, DP and
    // GQ take −999. RPA and AD elements take 0. A bare '.' PL fills all six PL entries with −999.
    const Features f = encoded("c 5 . A C . . MQ=.;DP=.;RPA=. GT:AD:PL:GQ 0/1:.,3:.:.");
    EXPECT_TRUE(std::isnan(f.QUAL));
    EXPECT_EQ(f.MQ, -999);
    EXPECT_EQ(f.DP, -999);
    EXPECT_EQ(f.GQ, -999);
    EXPECT_EQ(f.RPA[0], 0);
    EXPECT_EQ(f.AD[0], 0);
    EXPECT_EQ(f.AD[1], 3);
    for (int32_t pl : f.PL) EXPECT_EQ(pl, -999);
    // Ratios divide the markers: PL_1_r is -999 / -999.
    EXPECT_EQ(value(f, "PL_1_r"), 1);

    // Without samples every FORMAT value is absent.
    const char sitesOnly[] =
        "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\n";
    // The record still carries FORMAT and sample columns beyond the sites-only header. The
    // expectation is that they are ignored while the INFO DP is still read.
    const Features g = encoded("c 5 . A C 9 . DP=4 GT 0/1", sitesOnly);
    EXPECT_EQ(g.ploidy, 0);
    EXPECT_EQ(g.GQ, -999);
    EXPECT_EQ(g.DP, 4);
}

TEST(DNAModelExtractTest, ValuesThatAreNotNumbersNameTheRecordAndKey) {
    struct Case {
        const char* line;
        const char* named;
    };
    // The cases cover text in a real-valued key, a fraction in an integer key, a bad FORMAT list
    // element, a bad second element of an INFO list, and an integer beyond 32 bits. Each message
    // must carry the chromosome and the POS as written.
    const Case cases[] = {
        {"chr7 120 . A C 9 . MQ=high GT 0/1", "chr7:120: the value 'high' of MQ"},
        {"chr7 121 . A C 9 . DP=12.5 GT 0/1", "chr7:121: the value '12.5' of DP"},
        {"chr7 122 . A C 9 . . GT:PL 0/1:0,x,9", "chr7:122: the value 'x' of PL"},
        {"chr7 123 . A C 9 . MLEAF=0.5,y GT 0/1", "chr7:123: the value 'y' of MLEAF"},
        {"chr7 124 . A C 9 . UDP=99999999999 GT 0/1", "chr7:124: the value '99999999999' of UDP"},
    };
    for (const Case& c : cases) {
        try {
            encoded(c.line);
            // Reached only if no exception was thrown, which counts as a failure.
            ADD_FAILURE() << "accepted " << c.line;
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

}  // namespace
