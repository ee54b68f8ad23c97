// The repeat model fits: closed-form caps against a numpy computation of the fixed-point
// formulas, the hill climb ending at a local minimum inside 10-254, and the simulated reads'
// predicted spread.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "algo/demo/RepeatIndelModel.h"
#include "algo/demo/RepeatModelTable.h"
#include "algo/demo/RepeatUnit.h"
#include "algo/demo/StutterSimulator.h"
#include "support/TestSupport.h"

namespace {

// Prints "ins del" per case: the fixed point of x' = a / (N (1 - x - y - c x)^(P - 1)) and
// its Phred cap, -10 log10(x k) rounded half away from zero and held to 10-254.
std::vector<int> numpyCaps(const std::string& cases, const std::string& factor) {
    // The script is written to a temporary directory and run with python3. Its printed integers
    // are read back in order, two per case: the insertion cap, then the deletion cap.
    hxtest::TempDir dir;
    const std::string script = dir.file("caps.py");
    hxtest::writeFile(script,
                      "import numpy as np\n"
                      "def cap(v):\n"
                      "    if not np.isfinite(v): return 10\n"
                      "    r = np.sign(v) * np.floor(np.abs(v) + 0.5)\n"
                      "    return int(min(254, max(10, r))) if abs(r) < 2**31 else 10\n"
                      "for a, d, P, L, T in " + cases + ":\n"
                      "    c = np.float64(0.1) ** L; N = np.float64(P * L * T)\n"
                      "    x = y = np.float64(0)\n"
                      "    for _ in range(100):\n"
                      "        s = 1 - (x + y)\n"
                      "        xn = a / (N * (s - c * x) ** (P - 1)); yn = d / (N * (s - c * y) ** (P - 1))\n"
                      "        if abs(xn - x) < 0.001 * xn and abs(yn - y) < 0.001 * yn: break\n"
                      "        x, y = xn, yn\n"
                      "    k = " + factor + "\n"
                      "    with np.errstate(all='ignore'):\n"
                      "        print(cap(-10 * np.log10(xn * k)), cap(-10 * np.log10(yn * k)))\n");
    const hxtest::CommandResult r = hxtest::run("/usr/bin/python3 " + script);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<int> caps;
    // Reading stops at the first token that is not an integer, so a failed run gives a short list
    // that the callers' size checks catch.
    for (int v; in >> v;) caps.push_back(v);
    return caps;
}

// One fitting input: reads with one copy more (ins), reads with one copy fewer (del), and the
// total read count at a repeat of copies units of unitLength bases.
struct CapCase {
    int64_t ins, del;
    int copies, unitLength;
    int64_t reads;
};
// Each case becomes the Python tuple (a, d, P, L, T) = (ins, del, copies, unitLength, reads).
const CapCase kCapCases[] = {
    {347, 500, 3, 1, 58840}, {155, 232, 4, 1, 19894}, {12, 15, 12, 2, 4000},
    {10, 10, 1, 3, 10000000},  // rates so small the caps stop at 254
    {5000, 6000, 20, 1, 12000},  // so large the iteration leaves the real numbers
    {40, 900, 7, 2, 20000},
};

// Builds a Python list literal such as "[(347,500,3,1,58840),...,]". Python accepts the trailing
// comma.
std::string caseList() {
    std::string text = "[";
    for (const CapCase& c : kCapCases)
        text += "(" + std::to_string(c.ins) + "," + std::to_string(c.del) + "," +
                std::to_string(c.copies) + "," + std::to_string(c.unitLength) + "," +
                std::to_string(c.reads) + "),";
    return text + "]";
}

TEST(StutterFit, ClosedFormCapsMatchNumpy) {
    // The script sets c = 0.1 ** L, so for a unit length of 1 the factor 1/9/c is 1/0.9.
    const std::vector<int> expected = numpyCaps(caseList(), "np.float64(1) / 9 / c");
    ASSERT_EQ(expected.size(), 2 * std::size(kCapCases));
    for (size_t i = 0; i < std::size(kCapCases); ++i) {
        const CapCase& c = kCapCases[i];
        RepeatCounts row{};
        // Index 2 holds the one-copy insertions and index 9 the one-copy deletions, as in the
        // counting tests' rows. Index 1 takes the rest, so the row totals c.reads; for the first
        // case that is 58840 - 347 - 500 = 57993.
        row[1] = c.reads - c.ins - c.del;
        row[2] = c.ins;
        row[9] = c.del;
        int ins = 0, del = 0;
        closedFormIndelCaps(row, c.copies, c.unitLength, ins, del);
        EXPECT_EQ(ins, expected[2 * i]) << i;
        EXPECT_EQ(del, expected[2 * i + 1]) << i;
    }
}

TEST(StutterFit, LongReadStartCapsMatchNumpy) {
    const std::vector<int> expected = numpyCaps(caseList(), "np.float64(0.11111111111111112) / c");
    ASSERT_EQ(expected.size(), 2 * std::size(kCapCases));
    for (size_t i = 0; i < std::size(kCapCases); ++i) {
        const CapCase& c = kCapCases[i];
        // This histogram is indexed by copy count, not by change. For copies 3 and unit length 1
        // it has 12 entries, with the deletions at 2 and the insertions at 4. The total reads are
        // passed separately.
        std::vector<uint32_t> h(size_t(3 * c.copies * c.unitLength + 3), 0);
        h[size_t(c.copies - 1)] = uint32_t(c.del);
        h[size_t(c.copies + 1)] = uint32_t(c.ins);
        int ins = 0, del = 0;
        repeatGroupStartCaps(h, c.copies, c.unitLength, double(c.reads), ins, del);
        EXPECT_EQ(ins, expected[2 * i]) << i;
        EXPECT_EQ(del, expected[2 * i + 1]) << i;
    }
}

// The closed-form caps seed the climb. The test then checks that the result lies in the cap range
// and that none of the four unit steps of the insertion or deletion cap lowers the prediction
// error.
TEST(StutterFit, ClimbEndsAtALocalMinimumInsideTheCapRange) {
    struct Case {
        std::string motif;
        int copies;
        RepeatCounts row;
    };
    const Case cases[] = {
        {"A", 3, {0, 57993, 347, 0, 0, 0, 0, 0, 0, 500, 0, 0, 0, 0, 0, 0}},
        {"AC", 6, {0, 9000, 400, 60, 0, 0, 0, 0, 0, 500, 80, 0, 0, 0, 0, 0}},
        {"A", 10, {0, 100000, 10, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0}},   // clean: caps high
        {"A", 3, {0, 1000, 300, 100, 0, 0, 0, 0, 0, 300, 200, 0, 0, 0, 0, 0}},  // noisy: low
    };
    for (const Case& c : cases) {
        int ins = 0, del = 0;
        closedFormIndelCaps(c.row, c.copies, int(c.motif.size()), ins, del);
        const CopyChangeSpread observed = observedCopyChanges(c.row);
        refineIndelCaps(c.motif, c.copies, observed, ins, del);
        ASSERT_GE(std::min(ins, del), kMinStutterCap);
        ASSERT_LE(std::max(ins, del), kMaxStutterCap);
        const StutterSimulator sim = makeCopyChangeSimulator(c.motif, c.copies);
        CopyChangeSpread p{};
        ASSERT_TRUE(predictCopyChanges(sim, c.copies, ins, del, p));
        const double best = copyChangeError(p, observed);
        for (const auto& step : {std::pair<int, int>{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
            // A step out of the cap range gives no prediction, as the next test shows, so it is
            // skipped rather than compared.
            if (!predictCopyChanges(sim, c.copies, ins + step.first, del + step.second, p)) continue;
            EXPECT_GE(copyChangeError(p, observed), best)
                << c.motif << c.copies << " at " << ins << "/" << del;
        }
    }
}

TEST(StutterFit, PredictionCoversOnlyCountsFromZero) {
    const StutterSimulator sim = makeCopyChangeSimulator("AC", 3);
    CopyChangeSpread p{};
    // With both caps at 30, the predicted spread for AC x 3 sums to one, leaves its first four
    // entries at zero and puts more than 0.9 in entry 7.
    ASSERT_TRUE(predictCopyChanges(sim, 3, 30, 30, p));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p[size_t(k)], 0.0);
    double sum = 0;
    for (double v : p) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_GT(p[7], 0.9);
    // Out of range caps give no prediction.
    EXPECT_FALSE(predictCopyChanges(sim, 3, 9, 30, p));
    EXPECT_FALSE(predictCopyChanges(sim, 3, 30, 255, p));
}

TEST(RepeatUnit, ClassesPoolRotationsAndReverseComplements) {
    EXPECT_EQ(repeatUnitClass("AC"), (std::set<std::string>{"AC", "CA", "GT", "TG"}));
    EXPECT_EQ(repeatUnitClass("TG"), (std::set<std::string>{"AC", "CA", "GT", "TG"}));
    EXPECT_EQ(repeatUnitClass("A"), (std::set<std::string>{"A", "T"}));
    EXPECT_EQ(repeatUnitClass("AAG"),
              (std::set<std::string>{"AAG", "AGA", "GAA", "CTT", "TCT", "TTC"}));
    uint32_t key = 0;
    // The expected value places the copy count in the low byte, the unit length at bit 8, and a
    // two-bit code per unit base from bit 12.
    ASSERT_TRUE(makeRepeatKey("GT", 2, 255, key));
    EXPECT_EQ(key, 255u | 2u << 8 | 2u << 12 | 3u << 14);
    EXPECT_EQ(repeatKeyUnit(key), "GT");
    // The limits the key keeps: 256 copies do not fit, an 11-base unit is refused, and a unit
    // holding N has no key.
    EXPECT_FALSE(makeRepeatKey("A", 1, 256, key));
    EXPECT_FALSE(makeRepeatKey("ACGTACGTACG", 11, 4, key));
    EXPECT_FALSE(makeRepeatKey("AN", 2, 4, key));
}

TEST(RepeatModelFit, RangeKeepsNeighboursThatFallOff) {
    struct Case {
        std::vector<uint32_t> h;
        int copies;
        bool modelled;
        int lo, hi;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 80, 900, 20, 0}, 10, true, 9, 11},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 900, 20, 0}, 10, false, 10, 11},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 80, 900, 601, 0}, 10, false, 9, 10},
        {{0, 0, 0, 0, 0, 0, 0, 0, 40, 100, 900, 20, 10}, 10, true, 8, 12},
    };
    // Each case has a peak of 900 reads at 10 copies. With 80 and 20 on its sides the range is 9
    // to 11 and the histogram is modelled. A left neighbour of 9 gives false and 10 to 11. A right
    // neighbour of 601 gives false and 9 to 10. Added neighbours of 40 and 10 widen the range to 8
    // to 12.
    for (const Case& c : cases) {
        int lo = 0, hi = 0;
        double total = 0;
        EXPECT_EQ(repeatGroupRange(c.h, c.copies, 1.5, 100, lo, hi, total), c.modelled);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
}

}  // namespace
