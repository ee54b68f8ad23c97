// Matrix file names, the set of a row, and numbers printed as a default stream prints them
// (checked against printf's %g).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelTrainMatrix.h"

namespace {

// trainingFileNames appends kind, set and weight suffixes in that order, so the twelve names run
// SNP then INDEL, each as train, valid, test, with the weight file right after its matrix.
TEST(TrainMatrixTest, NamesAndSets) {
    const std::vector<std::string> names = trainingFileNames("m.txt");
    ASSERT_EQ(names.size(), size_t(kTrainingFileCount));
    EXPECT_EQ(names[0], "m.txt.SNP.train");
    EXPECT_EQ(names[3], "m.txt.SNP.valid.weight");
    EXPECT_EQ(names[10], "m.txt.INDEL.test");
    EXPECT_EQ(names[11], "m.txt.INDEL.test.weight");
    // A set is chosen by position modulo 100: 79 and 200 go to train (0), while 80 and 199 go to
    // valid (2). INDEL indexes sit six above the SNP ones. Only an exact contig match with the
    // holdout gives test (4 or 10), so chr2 with holdout chr20 stays in train.
    struct Case {
        bool snp;
        const char* chrom;
        int32_t pos;
        const char* holdout;
        int index;
    } cases[] = {
        {true, "chr2", 79, "", 0},      {true, "chr2", 80, "", 2},       {true, "chr2", 199, "", 2},
        {true, "chr2", 200, "", 0},     {false, "chr2", 80, "", 8},      {false, "chr2", 7, "chr20", 6},
        {true, "chr20", 7, "chr20", 4}, {false, "chr20", 85, "chr20", 10}, {true, "chr20", 85, "chr2", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trainingMatrixIndex(c.snp, c.chrom, c.pos, c.holdout), c.index) << c.chrom << ":" << c.pos;
}

TEST(TrainMatrixTest, NumbersPrintLikePercentG) {
    // The values cover signed zero, the switch to exponent form between 1e-5 and 1e-4, values
    // whose sixth significant digit rounds up, subnormals, extreme exponents and both infinities.
    const double values[] = {0,       -0.0,     1.0 / 3,  1e-7,    -999,    2.5,          123456,  1234567,
                             1e-5,    1e-4,     0.0001234, 99999.95, 999999.5, 1.5e300,     -2.25e-300,
                             5e-324,  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        std::string got;
        appendStreamNumber(got, v);
        char want[64];
        snprintf(want, sizeof want, "%g", v);
        EXPECT_EQ(got, want);
    }
    // A NaN with its sign bit set must still print as plain "nan", so it is checked against a
    // fixed text rather than %g.
    std::string nan;
    appendStreamNumber(nan, -std::nan(""));
    EXPECT_EQ(nan, "nan");
    std::string row;
    // The label comes first, each value follows after a comma, and the row ends in a newline.
    formatTrainingRow(3, {1.0 / 3, -999, std::nan("")}, row);
    EXPECT_EQ(row, "3,0.333333,-999,nan\n");
}

}  // namespace
