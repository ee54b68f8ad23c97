// The het-SNP sensitivity estimate against a Python transcription of its definition: a
// 48-bit LCG seeded with 51, rejection-sampled qualities, cumulative sums per depth and
// binomial weights of alternate reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/metrics/HetSnpSensitivity.h"
#include "base/ThreadCoop.h"
#include "support/TestSupport.h"

namespace {

// The oracle reads one case per line as "depths|qualities|sample size" and prints one repr per
// case, with theta 3.0. draw picks an index uniformly and accepts it with probability weight / max
// weight; after 600 rejections it returns 0. Depth entries beyond 1001 are ignored.
const char* kOracle = R"PY(
import math, sys
MASK = (1 << 48) - 1
class Lcg:
    def __init__(self, seed): self.s = (seed ^ 0x5DEECE66D) & MASK
    def next(self, bits):
        self.s = (self.s * 0x5DEECE66D + 0xB) & MASK
        return self.s >> (48 - bits)
    def double(self): return ((self.next(26) << 27) + self.next(27)) * 2.0 ** -53
def draw(w, g):
    for _ in range(600):
        i = int(len(w) * g.double())
        if w[i] > g.double(): return i
    return 0
def het(p, q, S, theta):
    M = min(len(p), 1001)
    top = max(q); w = [x / top for x in q]
    g = Lcg(51)
    lists = [[] for _ in range(M)]
    for _ in range(S):
        s = 0
        for m in range(M):
            lists[m].append(s); s += draw(w, g)
    t = [(n * 0.3010299956639812 + theta) * 10.0 for n in range(M)]
    E = [[(sum(1 for v in lists[k] if v >= t[n]) / S) if S > 0 else 0.0 for n in range(M)] for k in range(M)]
    res = 0.0; prev = []
    for n in range(M):
        row = [0.0] * (n + 1); row[0] = math.pow(0.5, n)
        for k in range(1, n): row[k] = ((n * 0.5) / k) * prev[k - 1]
        if n >= 1: row[n] = row[0]
        for k in range(n + 1): res += (row[k] * p[n]) * E[k][n]
        prev = row
    return res
for line in sys.stdin:
    a, b, S = line.split('|')
    p = [float(x) for x in a.split()]; q = [float(x) for x in b.split()]
    print(repr(het(p, q, int(S), 3.0)))
)PY";

std::string join(const std::vector<double>& v) {
    std::ostringstream out;
    // 17 significant digits let each double reach Python unchanged, so both sides compute on
    // identical inputs.
    out.precision(17);
    for (double x : v) out << x << ' ';
    return out.str();
}

std::vector<double> normalized(std::vector<double> v) {
    double total = 0;
    // The result sums to 1; an all-zero vector would turn every entry into NaN.
    for (double x : v) total += x;
    for (double& x : v) x /= total;
    return v;
}

TEST(HetSnpSensitivityTest, MatchesTranscriptionOfTheDefinition) {
    struct Case {
        std::vector<double> depth, quality;
        int sampleSize;
    };
    // A fixed seed gives the same random cases every run, so any mismatch can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    auto randomShares = [&](size_t n) {
        std::vector<double> v(n);
        for (double& x : v) x = uniform(random);
        return normalized(v);
    };
    std::vector<double> deep(2001, 0.0);  // a cap of 2000: depths stop at 1000
    for (size_t d = 900; d < 2001; d += 37) deep[d] = 1.0;
    std::vector<double> sharpQuality(41, 0.0);
    sharpQuality[30] = 1.0;
    // One quality in a thousand: about half the draws use up their 600 tries.
    std::vector<double> rareQuality(1000, 0.0);
    rareQuality[517] = 1.0;
    const std::vector<Case> cases = {
        {randomShares(30), randomShares(42), 300},
        {randomShares(61), randomShares(20), 150},
        {randomShares(30), randomShares(42), 0},
        {randomShares(30), randomShares(42), 1},
        {normalized(deep), sharpQuality, 3},
        {randomShares(5), rareQuality, 20},
    };
    // Three workers that do nothing, passed as the optional pool argument to the second call
    // below.
    thread_coop pool;
    for (int i = 0; i < 3; ++i) pool.addWorker([](int) {});
    hxtest::TempDir dir;
    const std::string script = dir.path() + "/het.py";
    const std::string input = dir.path() + "/cases.txt";
    hxtest::writeFile(script, kOracle);
    std::string lines;
    for (const Case& c : cases)
        lines += join(c.depth) + "|" + join(c.quality) + "|" + std::to_string(c.sampleSize) + "\n";
    hxtest::writeFile(input, lines);
    // Runs the oracle on the cases file as standard input; its output is read back one value per
    // case, in order.
    const hxtest::CommandResult r = hxtest::run("/usr/bin/python3 " + hxtest::shellQuote(script) +
                                                " < " + hxtest::shellQuote(input));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream expected(r.out);
    for (const Case& c : cases) {
        double want = -1;
        // Stops if Python printed fewer values than there are cases.
        ASSERT_TRUE(expected >> want);
        const double got = hetSnpSensitivity(c.depth, c.quality, c.sampleSize, 3.0);
        EXPECT_NEAR(got, want, 1e-12) << "sample size " << c.sampleSize;
        // Tries tested on the pool are read in the generator's order: the same draws.
        EXPECT_EQ(hetSnpSensitivity(c.depth, c.quality, c.sampleSize, 3.0, &pool), got);
        if (c.sampleSize == 0) EXPECT_EQ(got, 0.0);
    }
}

}  // namespace
