// Chosen numeric INFO and FORMAT fields as flat arrays: header checks, the raw-line and the
// decoded-record readers, and every value against bcftools query of the same fields.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "VcfFixture.h"
#include "algo/vmodel/VcfNumericFields.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using Names = std::vector<std::string>;

// Four data lines over three samples. They cover '.' values, an absent key, a flag, exponent
// notation, a negative float and FORMAT keys in differing orders. They also include a sample with
// fewer subfields than FORMAT lists, and a line whose FORMAT has DP alone.
const char kVcf[] =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
    "##INFO=<ID=AF,Number=1,Type=Float,Description=\"fraction\">\n"
    "##INFO=<ID=DB,Number=0,Type=Flag,Description=\"known\">\n"
    "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"counts\">\n"
    "##INFO=<ID=RU,Number=1,Type=String,Description=\"unit\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
    "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"quality\">\n"
    "##FORMAT=<ID=HQ,Number=1,Type=Float,Description=\"score\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\tS3\n"
    "chr1\t10\t.\tA\tC\t9\t.\tDP=12;DB;AF=0.5\tGT:DP:GQ:HQ\t0/1:7:20:1.25\t0/0:3:9:.\t1/"
    "1:.:99:0.125\n"
    "chr1\t20\t.\tA\tC\t9\t.\tAF=1e-3;AC=1\tGT:GQ\t0/1:5\t./.:.\t0/1:8\n"
    "chr1\t30\t.\tA\tC\t9\t.\t.\tGT:HQ:DP\t0/1:-2.5:40\t0/1:3:41\t0/0\n"
    "chr1\t40\t.\tA\tC\t9\t.\tDP=7;AF=.\tDP\t.\t6\t1000000\n";

class VcfNumericFieldsTest : public testing::Test {
protected:
    // Every test starts from kVcf already decoded into vcf_.
    void SetUp() override { vcf_.parse(kVcf); }
    // The fixture's header followed by one data line.
    static void parseWithLine(VcfFixture& vcf, const char* line) {
        const std::string text = kVcf;
        // The contig line holds "chr1," rather than "chr1\t", so the cut falls at the first data
        // line: the new text is the full header plus the given line.
        vcf.parse(text.substr(0, text.find("chr1\t")) + line);
    }
    VcfFixture vcf_;
};

// NaN never equals itself, so two NaNs count as the same here; a missing value is NaN on both
// sides.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST_F(VcfNumericFieldsTest, ValuesEqualBcftoolsQuery) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("in.vcf"), kVcf);
    // Per line, bcftools prints INFO DP and AF, then DP, HQ and GQ for each sample, all
    // tab-separated, with '.' for a missing value.
    const hxtest::CommandResult r =
        hxtest::run("bcftools query -f '%INFO/DP\\t%INFO/AF[\\t%DP\\t%HQ\\t%GQ]\\n' " +
                    hxtest::shellQuote(dir.file("in.vcf")));
    ASSERT_EQ(r.status, 0) << r.err;

    const VcfNumericFields fields(vcf_.header, {"DP", "AF"}, {"DP", "HQ", "GQ"});
    // Two INFO values plus three FORMAT values for each of the three header samples: 2 + 3 × 3 =
    // 11.
    ASSERT_EQ(fields.width(), 11u);
    std::istringstream lines(r.out);
    size_t i = 0;
    // bcftools writes one line per record in file order, so its i-th line pairs with event and
    // record i.
    for (std::string line; std::getline(lines, line); ++i) {
        ASSERT_LT(i, vcf_.records.size());
        std::vector<double> fromLine, fromRecord, want;
        EXPECT_TRUE(fields.readLine(vcf_.events[i], fromLine));
        EXPECT_TRUE(fields.readRecord(vcf_.records[i], fromRecord));
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            // '.' becomes NaN; any other cell goes through strtod.
            want.push_back(cell == "." ? std::nan("") : strtod(cell.c_str(), nullptr));
        }
        ASSERT_EQ(want.size(), 11u) << line;
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_TRUE(same(fromLine[k], want[k]))
                << line << " column " << k << ": " << fromLine[k];
            EXPECT_TRUE(same(fromRecord[k], want[k]))
                << line << " column " << k << ": " << fromRecord[k];
        }
    }
    // Together with the bound inside the loop, this makes the line count equal to the record
    // count.
    EXPECT_EQ(i, vcf_.records.size());
}

TEST_F(VcfNumericFieldsTest, TextThatIsNotWhollyANumberStaysNaN) {
    VcfFixture bad;
    // AF=0.5x and the second sample's DP of 3x have trailing text; the third sample's DP is '.'.
    parseWithLine(bad, "chr1\t10\t.\tA\tC\t9\t.\tDP=12;DB;AF=0.5x\tGT:DP\t0/1:7\t0/0:3x\t./.:.\n");
    const VcfNumericFields fields(bad.header, {"DP", "AF"}, {"DP"});
    std::vector<double> fromLine, fromRecord;
    ASSERT_TRUE(fields.readLine(bad.events[0], fromLine));
    ASSERT_TRUE(fields.readRecord(bad.records[0], fromRecord));
    for (const std::vector<double>* out : {&fromLine, &fromRecord}) {
        // Two INFO values and one DP per sample: 2 + 3 = 5. That gives DP 12, AF NaN, then 7, NaN
        // for 3x and NaN for '.'.
        ASSERT_EQ(out->size(), 5u);
        EXPECT_EQ((*out)[0], 12);
        EXPECT_TRUE(std::isnan((*out)[1]));
        EXPECT_EQ((*out)[2], 7);
        EXPECT_TRUE(std::isnan((*out)[3]));
        EXPECT_TRUE(std::isnan((*out)[4]));
    }
}

TEST_F(VcfNumericFieldsTest, MoreSampleColumnsThanTheHeaderHasIsRefused) {
    VcfFixture extra;
    // Four values follow the GQ key, but the header names only three samples.
    parseWithLine(extra, "chr1\t10\t.\tA\tC\t9\t.\tDP=5\tGQ\t1\t2\t3\t4\n");
    const VcfNumericFields fields(extra.header, {"DP"}, {"GQ"});
    std::vector<double> out;
    EXPECT_FALSE(fields.readLine(extra.events[0], out));
    // Although the line is refused, out holds INFO DP and the first three GQ values; the fourth is
    // not stored.
    EXPECT_EQ(out, (std::vector<double>{5, 1, 2, 3}));
}

TEST_F(VcfNumericFieldsTest, NoFieldsGiveAnEmptyArray) {
    const VcfNumericFields fields(vcf_.header, {}, {});
    // The array starts non-empty to show that reading replaces its contents rather than appending
    // to them.
    std::vector<double> out = {1, 2};
    EXPECT_TRUE(fields.readLine(vcf_.events[0], out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(fields.readRecord(vcf_.records[0], out));
    EXPECT_TRUE(out.empty());
}

TEST_F(VcfNumericFieldsTest, HeaderChecksNameTheField) {
    struct Case {
        Names info, format;
        const char* message;
    };
    // DP is valid, so XX is the field reported. AC (Number=A) and DB (Number=0 flag) count as
    // array fields. RU and GT are String. PL has no FORMAT line.
    const Case cases[] = {
        {{"DP", "XX"}, {}, "Unknown info field XX"},
        {{"AC"}, {}, "Cannot handle array info field AC"},
        {{"RU"}, {}, "Non-numeric info field RU"},
        {{"DB"}, {}, "Cannot handle array info field DB"},
        {{}, {"PL"}, "Unknown genotype field PL"},
        {{}, {"GT"}, "Non-numeric genotype field GT"},
    };
    for (const Case& c : cases) {
        // Standard output is captured so the check below can see anything the constructor printed.
        testing::internal::CaptureStdout();
        try {
            VcfNumericFields fields(vcf_.header, c.info, c.format);
            // Reached only when construction did not throw.
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Standard output may carry a VCF: nothing is printed there.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

}  // namespace
