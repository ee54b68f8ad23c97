/*
 * Checks QCalDataUnit::empiricalQuality against a Python reference over a grid of observation
 * counts, error fractions, priors and caps, and checks the cell constructor that parses three
 * table texts. The queries are written to a temporary file one per line, piped through the
 * reference script, and its integer answers are read back in the same order, so the i-th answer
 * belongs to the i-th query. Each query gets a fresh cell, so nothing carries over from one
 * comparison to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "algo/qcal/QCalDataUnit.h"
#include "support/TestSupport.h"

namespace {

struct Query {
    int64_t observations;
    int64_t errors;  // units of 2^-24
    double prior;
    int maxQuality;
};

// The reference estimate is computed by numpy/scipy from the Bayesian definition.
std::vector<int> referenceQualities(const std::vector<Query>& queries) {
    hxtest::TempDir dir;
    std::ostringstream input;
    // Seventeen significant digits let every double prior reach the script unchanged, so both
    // sides evaluate exactly the same input.
    input.precision(17);
    for (const Query& q : queries)
        input << q.observations << ' ' << q.errors << ' ' << q.prior << ' ' << q.maxQuality << '\n';
    hxtest::writeFile(dir.file("in.txt"), input.str());
    const hxtest::CommandResult result =
        hxtest::run("/usr/bin/python3 " + hxtest::shellQuote(hxtest::dataPath("qcal/empirical_quality.py")) +
                    " < " + hxtest::shellQuote(dir.file("in.txt")));
    // This is EXPECT rather than ASSERT because gtest's fatal assertions need a function returning
    // void; a script failure then shows up as a short answer list at the size check.
    EXPECT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<int> expected;
    // Reading stops at the first token that is not an integer or at end of output.
    for (int q; lines >> q;) expected.push_back(q);
    return expected;
}

TEST(QCalEmpiricalQualityTest, MatchesTheBayesianReferenceOverAGrid) {
    const std::vector<int64_t> observations = {0,        1,          2,          7,          30,
                                               100,      1000,       12345,      1000000,    123456789,
                                               2147483644, 2147483645, 2147483646, 5000000000, 10000000000};
    const std::vector<double> fractions = {0, 1e-6, 1e-4, 1e-3, 0.004, 0.02, 0.1, 0.33, 0.5, 1.0};
    const std::vector<double> priors = {0, 3.5, 10, 20, 27.9, 37.5, 45, 60, 93, -33};
    std::vector<Query> queries;
    for (int64_t n : observations)
        for (double f : fractions)
            for (double p : priors)
                queries.push_back({n, std::llround(n * f * (1 << 24)), p, 93});
    // Half-unit error counts round up; the cap applies.
    for (int64_t halves : {1, 3, 5, 21})
        queries.push_back({40, halves << 23, 20, 93});
    // Zero errors with caps of 40 and 50 exercise the cap in place of the usual 93, once with no
    // observations at all.
    queries.push_back({0, 0, 60, 40});
    queries.push_back({100000, 0, 60, 50});

    const std::vector<int> expected = referenceQualities(queries);
    ASSERT_EQ(expected.size(), queries.size());
    int mismatches = 0;
    for (size_t i = 0; i < queries.size(); ++i) {
        QCalDataUnit cell;
        cell.observations = queries[i].observations;
        cell.errors = queries[i].errors;
        const double q = cell.empiricalQuality(queries[i].maxQuality, queries[i].prior);
        // empiricalQuality also stores the value it returns in the cell's empirical field.
        EXPECT_EQ(cell.empirical, q);
        // Only the first nine mismatches get a detailed message; the final check still counts all
        // of them.
        if (q != expected[i] && ++mismatches < 10) {
            ADD_FAILURE() << "observations " << queries[i].observations << " errors " << queries[i].errors
                          << " prior " << queries[i].prior << ": " << q << " against " << expected[i];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(QCalEmpiricalQualityTest, CellFromTableTexts) {
    const QCalDataUnit cell("37.5", "1200", "3.25");
    EXPECT_EQ(cell.reported, 37.5);
    EXPECT_EQ(cell.observations, 1200);
    // 3.25 errors in units of 2^-24 is 3.25 × 2^24, which equals 13 × 2^22.
    EXPECT_EQ(cell.errors, 13 << 22);
    // empirical holds -1 until empiricalQuality has been run on the cell.
    EXPECT_EQ(cell.empirical, -1.0);
    // Empty and unparseable count texts both leave the counts at zero.
    const QCalDataUnit blank("", "x", "");
    EXPECT_EQ(blank.observations, 0);
    EXPECT_EQ(blank.errors, 0);
}

}  // namespace
