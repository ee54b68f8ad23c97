// Whole records decoded from the reader's events: alleles pointing into the line, missing
// values, flags, split lists and per-sample FORMAT values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "readdata/vcf/VCFEventDecode.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

using Values = std::vector<std::string>;

class VCFEventDecodeTest : public testing::Test {
protected:
    VCFEventDecodeTest() {
        for (const char* s : {"S1", "S2", "S3"}) header.addSample(s);
    }

    // Parses a tab-separated line (given with spaces for tabs) and decodes it.
    VCFRecord& decode(const std::string& spaced) {
        text = spaced;
        for (char& c : text) c = c == ' ' ? '\t' : c;
        text.push_back('\0');
        EXPECT_EQ(event.parse(text.data()), 0);
        return decodeVcfEvent(event, header, record);
    }

    bool inLine(const AlleleSpan& allele) const {
        return allele.data >= text.data() &&
               allele.data + allele.length <= text.data() + text.size();
    }

    VCFHeader header;
    std::string text;
    VCFEvent event;
    VCFRecord record;
};

TEST_F(VCFEventDecodeTest, ColumnsAndAllelesPointingIntoTheLine) {
    VCFRecord& r = decode("chr2 100 rs7 ACG A,<NON_REF>,<DEL>,,T 50 q10;s50 END=120 GT 0/1");
    EXPECT_EQ(r.CHROM, "chr2");
    EXPECT_EQ(r.POS, 99);
    EXPECT_EQ(r.end, 120);
    EXPECT_EQ(r.ID, "rs7");
    EXPECT_TRUE(inLine(r.REF));
    EXPECT_EQ(alleleToString(r.REF), "ACG");
    ASSERT_EQ(r.ALT.size(), 5u);
    EXPECT_TRUE(inLine(r.ALT[0]));
    EXPECT_EQ(alleleToString(r.ALT[0]), "A");
    // A known symbolic allele is its code; an unknown one keeps its text; an empty piece is
    // an empty allele.
    EXPECT_TRUE(isSymbolicCode(r.ALT[1]));
    EXPECT_EQ(alleleToString(r.ALT[1]), "<NON_REF>");
    EXPECT_EQ(alleleToString(r.ALT[2]), "<DEL>");
    EXPECT_EQ(r.ALT[3].length, 0);
    EXPECT_EQ(alleleToString(r.ALT[4]), "T");
    EXPECT_EQ(r.QUAL, 50.0);
    EXPECT_EQ(r.FILTER, (std::set<std::string>{"q10", "s50"}));

    decode("chr1 5 . <NON_REF> . . . . GT 0/1");
    EXPECT_TRUE(r.ID.empty());
    EXPECT_EQ(alleleToString(r.REF), "<NON_REF>");
    EXPECT_TRUE(r.ALT.empty());
    EXPECT_TRUE(std::isnan(r.QUAL));
    EXPECT_TRUE(r.FILTER.empty());
    EXPECT_TRUE(r.INFO.empty());

    decode("chr1 5 . A C 12.5e1 PASS");
    EXPECT_EQ(r.QUAL, 125.0);
    EXPECT_EQ(r.FILTER, std::set<std::string>{"PASS"});
    EXPECT_TRUE(r.FORMAT.empty());
}

TEST_F(VCFEventDecodeTest, InfoValuesFlagsAndRepeatedKeys) {
    VCFRecord& r = decode("chr1 1 . A C . . DP=10;DB;AF=0.5,0.25;.;AF=1;E= GT 0/1");
    EXPECT_EQ(r.INFO, (VCFRecord::InfoMap{
                          {"DP", {"10"}}, {"DB", {}}, {"AF", {"0.5", "0.25", "1"}}, {"E", {""}}}));
    // Decoding again leaves only the second line's contents.
    decode("chr1 1 . A C . . X=1 GT 0/1");
    EXPECT_EQ(r.INFO, (VCFRecord::InfoMap{{"X", {"1"}}}));
}

TEST_F(VCFEventDecodeTest, FormatValuesPerSample) {
    VCFRecord& r = decode("chr1 1 . A C . . . GT:AD:DP ./.:.:. 0/1:3 .");
    EXPECT_EQ(r.FORMAT, (VCFRecord::FormatMap{
                            {"S1", {{"GT", {"./."}}}},
                            {"S2", {{"GT", {"0/1"}}, {"AD", {"3"}}, {"DP", {""}}}},
                            {"S3", {{"GT", {"."}}, {"AD", {""}}, {"DP", {""}}}},
                        }));
    // Samples of the header without a column get nothing.
    decode("chr1 1 . A C . . . GT:AD 1|0:4,5");
    EXPECT_EQ(r.FORMAT, (VCFRecord::FormatMap{{"S1", {{"GT", {"1|0"}}, {"AD", {"4", "5"}}}}}));
}

}  // namespace
