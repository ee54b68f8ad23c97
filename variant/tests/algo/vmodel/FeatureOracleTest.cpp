// Every catalogue value of a few hundred varied records, before and after mirroring, against
// a reference computation written in Python from the definitions; and rows that do not depend
// on where a region is cut.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "FeatureOracleScript.h"
#include "VcfFixture.h"
#include "algo/vmodel/DNAModelData.h"
#include "support/TestSupport.h"

namespace {

using Features = DNAModelData::VariantFeatures;

// NaN matches NaN. All other values must be exactly equal, with +0 and −0 counting as equal, so no
// tolerance is allowed.
bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

std::vector<Features> extractAll(const VcfFixture& vcf) {
    std::vector<Features> list(vcf.records.size());
    for (size_t i = 0; i < list.size(); ++i) {
        // Each record is extracted independently, in file order.
        DNAModelData::extractFeatures(vcf.records[i], vcf.header, list[i]);
    }
    const char *number, *type, *description;
    // DB presence comes from whether the header declares an INFO DB. The oracle's header does, and
    // its rows expect DB_present = 1.
    DNAModelData::setDbPresent(list, vcf.header.getInfo("DB", &number, &type, &description));
    // Neighbour features run last, over the whole list, so every record sees its true neighbours.
    DNAModelData::addNeighborFeatures(list);
    return list;
}

class FeatureOracleTest : public testing::Test {
protected:
    void SetUp() override {
        hxtest::writeFile(dir_.file("oracle.py"), kFeatureOracleScript);
        // The script runs under /usr/bin/python3 with all paths shell-quoted. A nonzero exit
        // aborts the test and prints the script's stderr.
        const hxtest::CommandResult r =
            hxtest::run("/usr/bin/python3 " + hxtest::shellQuote(dir_.file("oracle.py")) + " " +
                        hxtest::shellQuote(dir_.file("records.vcf")) + " " +
                        hxtest::shellQuote(dir_.file("expected.txt")));
        ASSERT_EQ(r.status, 0) << r.err;
        // The VCF is loaded only after the script wrote it.
        vcf_.load(dir_.file("records.vcf"));
    }

    hxtest::TempDir dir_;
    VcfFixture vcf_;
    const DNAModelData::SNPEncoders snp_;
    const DNAModelData::INDELEncoders indel_;
};

TEST_F(FeatureOracleTest, EveryValueEqualsTheReferenceComputation) {
    std::vector<Features> list = extractAll(vcf_);
    std::istringstream expected(hxtest::readFile(dir_.file("expected.txt")));
    int rows = 0, mirrored = 0, failures = 0;
    for (std::string line; std::getline(expected, line);) {
        std::istringstream fields(line);
        size_t index;
        int mirror;
        // Each expectation line is: record index, mirror flag, then the values.
        fields >> index >> mirror;
        ASSERT_LT(index, list.size());
        // A copy, so that mirroring one row leaves the shared list unchanged for the other rows of
        // the same record.
        Features record = list[index];
        if (mirror) {
            ASSERT_TRUE(DNAModelData::mirrorRecord(record));
            ++mirrored;
        }
        DNAModelData::encodeFeatures(record, snp_, indel_);
        std::vector<double> want;
        // `strtod` also reads the "nan" and "inf" that the script's repr writes.
        for (std::string text; fields >> text;) want.push_back(strtod(text.c_str(), nullptr));
        ASSERT_EQ(record.values.size(), want.size()) << vcf_.line(index);
        // Reporting stops after 20 mismatches across all rows, keeping the output short while
        // every row is still counted.
        for (size_t k = 0; k < want.size() && failures < 20; ++k) {
            if (!sameValue(record.values[k], want[k])) {
                ++failures;
                ADD_FAILURE() << record.layout->names[k] << " of " << vcf_.line(index)
                              << (mirror ? " (mirrored)" : "") << ": " << record.values[k]
                              << " != " << want[k];
            }
        }
        ++rows;
    }
    // These minimums catch an oracle that silently wrote too few rows or too few mirrored rows.
    EXPECT_GE(rows, 300);
    EXPECT_GE(mirrored, 20);
}

TEST_F(FeatureOracleTest, RowsDoNotDependOnWhereTheRegionIsCut) {
    const std::vector<Features> whole = extractAll(vcf_);
    const int32_t reach = DNAModelData::kNeighborReach;
    for (int32_t start : {0, 60, 2153, 10000, 20500, 40000}) {
        const int32_t end = start + 3000;
        std::vector<Features> part;
        std::vector<size_t> from;
        for (size_t i = 0; i < whole.size(); ++i) {
            // Records within `kNeighborReach` outside the region are kept, so records inside see
            // the same neighbours as in the whole list.
            if (whole[i].POS >= start - reach && whole[i].POS < end + reach) {
                part.push_back(whole[i]);
                from.push_back(i);
            }
        }
        DNAModelData::addNeighborFeatures(part);
        for (size_t j = 0; j < part.size(); ++j) {
            Features& f = part[j];
            // Only records inside [start, end) must match; those in the margins lack neighbours
            // beyond the cut.
            if (f.POS < start || f.POS >= end) continue;
            Features a = whole[from[j]];
            DNAModelData::encodeFeatures(a, snp_, indel_);
            DNAModelData::encodeFeatures(f, snp_, indel_);
            for (size_t k = 0; k < a.values.size(); ++k) {
                ASSERT_TRUE(sameValue(a.values[k], f.values[k]))
                    << a.layout->names[k] << " at " << f.POS << " cut at " << start;
            }
        }
    }
}

}  // namespace
