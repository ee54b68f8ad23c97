// Insert-size rules on small SAM fixtures: which reads count, orientation shares, the
// widths, trimming and the "nan" of a single pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MetricsTestSupport.h"

using metricstest::Fixture;
using metricstest::ref;
using metricstest::Sam;

namespace {

// count second-of-pair reads at 1-based 401 whose mate is mapped, with template length
// tlen (a forward read: positive is FR, negative RF) and extra flags.
void addPairs(std::vector<Sam>& reads, int count, int tlen, int flags = 0x1 | 0x20 | 0x80) {
    for (int i = 0; i < count; ++i)
        reads.push_back({"p" + std::to_string(reads.size()), flags, "c1", 401, 60, "20M", "=", 601,
                         tlen, ref(401, 20), std::string(20, 'I'), ""});
}

struct Case {
    const char* name;
    std::vector<Sam> reads;
    std::string expected;  // the report after its command line
};

const char* kTitle =
    "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\t"
    "MEAN_INSERT_SIZE\tSTANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\t"
    "WIDTH_OF_20_PERCENT\tWIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\t"
    "WIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\tWIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\t"
    "WIDTH_OF_99_PERCENT\n";

std::vector<Case> cases() {
    std::vector<Case> out;
    Case two{"sizes 100 and 101", {}, ""};
    addPairs(two.reads, 1, 100);
    addPairs(two.reads, 1, 101);
    two.expected = std::string(kTitle) +
                   "100.500000\t0.500000\t100\t101\t100.500000\t0.707107\t2\tFR\t1\t1\t1\t1\t1\t3\t3"
                   "\t3\t3\t3\n\ninsert_size\tAll_Reads.fr_count\n100\t1\n101\t1\n\n";
    out.push_back(two);

    // 5 of 105 is not more than trunc(105 x 0.05): RF is not reported.
    Case shares{"100 FR and 5 RF", {}, ""};
    addPairs(shares.reads, 100, 300);
    addPairs(shares.reads, 5, -300);
    shares.expected = std::string(kTitle) +
                      "300.000000\t0.000000\t300\t300\t300.000000\t0.000000\t100\tFR\t1\t1\t1\t1\t1"
                      "\t1\t1\t1\t1\t1\n\ninsert_size\tAll_Reads.fr_count\n300\t100\n\n";
    out.push_back(shares);

    Case one{"one pair", {}, ""};
    addPairs(one.reads, 1, 250);
    one.expected = std::string(kTitle) +
                   "250.000000\t0.000000\t250\t250\t250.000000\tnan\t1\tFR\t1\t1\t1\t1\t1\t1\t1\t1"
                   "\t1\t1\n\ninsert_size\tAll_Reads.fr_count\n250\t1\n\n";
    out.push_back(one);

    Case both{"50 FR at 300 and 50 RF at 1000", {}, ""};
    addPairs(both.reads, 50, 300);
    addPairs(both.reads, 50, -1000);
    both.expected =
        std::string(kTitle) +
        "300.000000\t0.000000\t300\t300\t300.000000\t0.000000\t50\tFR\t1\t1\t1\t1\t1\t1\t1\t1\t1"
        "\t1\n1000.000000\t0.000000\t1000\t1000\t1000.000000\t0.000000\t50\tRF\t1\t1\t1\t1\t1\t1"
        "\t1\t1\t1\t1\n\ninsert_size\tAll_Reads.fr_count\tAll_Reads.rf_count\n300\t50\t0\n1000"
        "\t0\t50\n\n";
    out.push_back(both);

    // First of pair, duplicate, secondary, supplementary, mate unmapped and TLEN 0 are left
    // out; a vendor-failed read and a reverse read with its mate forward both count.
    Case ignored{"screening", {}, ""};
    addPairs(ignored.reads, 1, 500, 0x1 | 0x20 | 0x40);
    addPairs(ignored.reads, 1, 500, 0x1 | 0x20 | 0x80 | 0x400);
    addPairs(ignored.reads, 1, 500, 0x1 | 0x20 | 0x80 | 0x100);
    addPairs(ignored.reads, 1, 500, 0x1 | 0x20 | 0x80 | 0x800);
    addPairs(ignored.reads, 1, 500, 0x1 | 0x8 | 0x80);
    addPairs(ignored.reads, 1, 0);
    addPairs(ignored.reads, 1, 200, 0x1 | 0x20 | 0x80 | 0x200);
    // Reverse at 401, mate at 601: the mate starts past the read's end, so RF.
    addPairs(ignored.reads, 1, 200, 0x1 | 0x10 | 0x80);
    ignored.expected =
        std::string(kTitle) +
        "200.000000\t0.000000\t200\t200\t200.000000\tnan\t1\tFR\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\n"
        "200.000000\t0.000000\t200\t200\t200.000000\tnan\t1\tRF\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\n"
        "\ninsert_size\tAll_Reads.fr_count\tAll_Reads.rf_count\n200\t1\t1\n\n";
    out.push_back(ignored);

    Case none{"no pairs", {}, std::string(kTitle) + "\ninsert_size\n\n"};
    addPairs(none.reads, 1, 0);
    out.push_back(none);
    return out;
}

TEST(InsertSizeFixtureTest, SummariesAndHistograms) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.run(f.bam("is", c.reads), "-t 2",
              {"InsertSizeMetricAlgo " + f.dir.file("is.txt")});
        EXPECT_EQ(f.report("is.txt"), c.expected);
    }
}

TEST(InsertSizeFixtureTest, OptionsAreRefused) {
    Fixture f;
    const std::string bam = f.bam("is", {});
    const hxtest::CommandResult r = metricstest::runDriver(
        "-r " + bamfile::q(f.dir.file("ref.fa")) + " -i " + bamfile::q(bam) +
        " --algo InsertSizeMetricAlgo --deviations 5 " + f.dir.file("is.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("InsertSizeMetricAlgo: unknown option"), std::string::npos) << r.err;
}

}  // namespace
