/*
 * Checks the recalibration covariates against definitions written out here. Context keys come from
 * computeGoodSpan and computeContextCovariate. Cycle keys come from computeCycleCovariate, reading
 * a slot table from buildCycleSlotTable at an offset chosen by cycleVariant. Platforms 0, 2 and 3
 * number cycles by position, and 5, 6, 8 and 9 by the flow order TACG; both kinds are checked on
 * hand-made examples and on 3000 random reads.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algo/qcal/QCalCovariates.h"
#include "base/Exception.h"

namespace {

constexpr int kMaxCycle = 500;
// The key for "no cycle" with a 500 limit, one past the last real key (500 + 500).
constexpr int32_t kNone = 2 * kMaxCycle + 1;
// Built once for -500 to 500 and shared by every default call.
const std::vector<int32_t> kSlots = buildCycleSlotTable(kMaxCycle, -kMaxCycle, kMaxCycle);

std::vector<int32_t> contexts(const std::string& bases, const std::vector<uint8_t>& quals, int k, bool reverse) {
    int start, count;
    computeGoodSpan(quals.data(), static_cast<int>(bases.size()), &start, &count);
    std::vector<int32_t> keys(bases.size());
    computeContextCovariate(bases.data(), static_cast<int>(bases.size()), k, 1 << (2 * k), start, count, reverse,
                            keys.data());
    return keys;
}

std::vector<int32_t> contexts(const std::string& bases, int k, bool reverse) {
    return contexts(bases, std::vector<uint8_t>(bases.size(), 30), k, reverse);
}

struct Cycles {
    std::vector<int32_t> mismatch;
    std::vector<int32_t> indel;
};

// The slot table is passed from the part chosen by cycleVariant(reverse, second) times maxCycle.
// The returned key pointers are copied into vectors at once, while buffer is still alive.
Cycles cycles(const std::string& bases, int platform, bool second, bool reverse, int maxCycle = kMaxCycle,
              const std::vector<int32_t>& slots = kSlots) {
    const int n = static_cast<int>(bases.size());
    std::vector<int32_t> buffer(n);
    CycleKeys keys = computeCycleCovariate(bases.data(), n, platform, second, reverse, -maxCycle, maxCycle,
                                           2 * maxCycle + 1, maxCycle,
                                           slots.data() + cycleVariant(reverse, second) * maxCycle, buffer.data());
    return {std::vector<int32_t>(keys.mismatch, keys.mismatch + n), std::vector<int32_t>(keys.indel, keys.indel + n)};
}

// Key is cycle + 500, so cycle 1 gives 501 and cycle -1 gives 499.
std::vector<int32_t> keysOfCycles(const std::vector<int>& cycleValues) {
    std::vector<int32_t> keys;
    for (int c : cycleValues) keys.push_back(c + kMaxCycle);
    return keys;
}

// Straight from the definitions: the k bases ending at i in sequencing order, complemented
// on the reverse strand, all inside the good span and all of them bases.
int32_t referenceContext(const std::string& bases, const std::vector<uint8_t>& quals, int k, bool reverse, int i) {
    const int n = static_cast<int>(bases.size());
    int first = -1, last = -1;
    for (int j = 0; j < n; ++j)
        if (quals[j] > 2) {
            if (first < 0) first = j;
            last = j;
        }
    const int32_t none = 1 << (2 * k);
    int32_t key = 0;
    for (int t = 0; t < k; ++t) {
        const int pos = reverse ? i + (k - 1 - t) : i - (k - 1 - t);  // t = 0 is the earliest base
        if (first < 0 || pos < first || pos > last) return none;
        const std::string order = reverse ? "TGCA" : "ACGT";
        const size_t code = order.find(static_cast<char>(std::toupper(static_cast<unsigned char>(bases[pos]))));
        if (code == std::string::npos) return none;
        key += static_cast<int32_t>(code) << (2 * t);
    }
    return key;
}

// Flow cycles as the sequencer flows: each cycle assigns the run of T bases at the walk
// position, then the runs of A, C and G; a non-base then takes the next cycle by itself.
std::vector<int> referenceFlowCycles(const std::string& bases, bool second, bool reverse) {
    const int n = static_cast<int>(bases.size());
    const int step = second ? -1 : 1;
    std::vector<int> result(n);
    std::string sequenced;
    for (int t = 0; t < n; ++t)
        sequenced += static_cast<char>(std::toupper(static_cast<unsigned char>(bases[reverse ? n - 1 - t : t])));
    size_t walk = 0;
    int cycle = step;
    auto assign = [&](size_t t) { result[reverse ? n - 1 - t : t] = cycle; };
    while (walk < sequenced.size()) {
        for (char flow : std::string("TACG"))
            while (walk < sequenced.size() && sequenced[walk] == flow) assign(walk++);
        if (walk == sequenced.size()) break;
        cycle += step;
        // A non-base gets the new cycle alone, and the flows then continue in that same cycle, so
        // "TNA" gives 1,2,2.
        if (std::string("ACGT").find(sequenced[walk]) == std::string::npos) assign(walk++);
    }
    return result;
}

TEST(QCalContextTest, ExamplesForwardAndReverse) {
    const int32_t none2 = 16;
    // The none key for k = 2 is 16. Position 0 forward lacks a full context. Reverse at 0 reads C
    // then A in TGCA codes: 2 + (3 << 2) = 14.
    EXPECT_EQ(contexts("ACGT", 2, false), (std::vector<int32_t>{none2, 4, 9, 14}));
    EXPECT_EQ(contexts("ACGT", 2, true), (std::vector<int32_t>{14, 9, 4, none2}));
    // Qualities 2 fall outside the good span (above 2 only), so only position 2, whose context is
    // positions 1 and 2, keeps a key.
    EXPECT_EQ(contexts("ACGT", {2, 30, 30, 2}, 2, false), (std::vector<int32_t>{none2, none2, 9, none2}));
    EXPECT_EQ(contexts("ACGT", {2, 2, 1, 0}, 2, false), (std::vector<int32_t>(4, none2)));
    char text[3] = {};
    for (int32_t key : {0, 1, 2, 3}) {
        // For k = 2 the key's low bits give the first letter, and key 0-3 leaves the second as A.
        contextText(key, 2, text);
        EXPECT_EQ(std::string(text), std::string(1, "ACGT"[key]) + "A");
    }
}

// An N at p silences the forward keys p to p + k - 1 and the reverse keys p - k + 1 to p, whose
// contexts include it. Every other key is unchanged.
TEST(QCalContextTest, NonBaseSilencesTheContextsThatIncludeIt) {
    const std::string bases = "ACGTACGTAC";
    for (int k : {2, 3}) {
        const int32_t none = 1 << (2 * k);
        for (int p = 3; p < 6; ++p) {
            std::string withN = bases;
            withN[p] = 'N';
            const auto clean = contexts(bases, k, false), fwd = contexts(withN, k, false);
            const auto cleanRev = contexts(bases, k, true), rev = contexts(withN, k, true);
            for (int i = 0; i < static_cast<int>(bases.size()); ++i) {
                EXPECT_EQ(fwd[i], i >= p && i <= p + k - 1 ? none : clean[i]) << k << " " << p << " " << i;
                EXPECT_EQ(rev[i], i >= p - k + 1 && i <= p ? none : cleanRev[i]) << k << " " << p << " " << i;
            }
        }
    }
}

// Discrete platforms count 1 to n, reversed on the reverse strand and negated for the second of
// pair. A 5-base read has no indel key at all.
TEST(QCalCycleTest, DiscreteVariantsOfAFiveBaseRead) {
    struct Case {
        bool second, reverse;
        std::vector<int> cycles;
    };
    const Case cases[] = {{false, false, {1, 2, 3, 4, 5}},
                          {false, true, {5, 4, 3, 2, 1}},
                          {true, false, {-1, -2, -3, -4, -5}},
                          {true, true, {-5, -4, -3, -2, -1}}};
    for (const Case& c : cases) {
        for (int platform : {0, 2, 3}) {
            const Cycles keys = cycles("ACGTA", platform, c.second, c.reverse);
            EXPECT_EQ(keys.mismatch, keysOfCycles(c.cycles));
            EXPECT_EQ(keys.indel, std::vector<int32_t>(5, kNone));
        }
    }
    EXPECT_EQ(cycles("A", 0, false, false).mismatch[0], 501);
    EXPECT_EQ(cycles("A", 0, true, false).mismatch[0], 499);
}

// For 9 bases, only index 4 (cycle 5) has an indel key; the first and last four have none.
TEST(QCalCycleTest, NineBaseReadHasOneIndelCycle) {
    const Cycles keys = cycles("ACGTACGTA", 0, false, false);
    std::vector<int32_t> expected(9, kNone);
    expected[4] = 5 + kMaxCycle;
    EXPECT_EQ(keys.indel, expected);
}

TEST(QCalCycleTest, FlowCycleExamples) {
    struct Case {
        const char* bases;
        bool second, reverse;
        std::vector<int> cycles;
    };
    const Case cases[] = {{"TTACGGAT", false, false, {1, 1, 1, 1, 1, 1, 2, 3}},
                          {"TNA", false, false, {1, 2, 2}},
                          {"NT", false, false, {2, 2}},
                          {"ATT", false, true, {1, 1, 1}},
                          {"ttacggat", false, false, {1, 1, 1, 1, 1, 1, 2, 3}},
                          {"TTACGGAT", true, false, {-1, -1, -1, -1, -1, -1, -2, -3}}};
    for (const Case& c : cases) {
        for (int platform : {5, 6, 8, 9}) {
            const Cycles keys = cycles(c.bases, platform, c.second, c.reverse);
            EXPECT_EQ(keys.mismatch, keysOfCycles(c.cycles)) << c.bases;
            // On flow platforms the indel keys equal the mismatch keys.
            EXPECT_EQ(keys.indel, keys.mismatch) << c.bases;
        }
    }
}

TEST(QCalCycleTest, LengthLimitAndPlatformErrors) {
    const std::string longest(kMaxCycle, 'A');
    // A 500-base reverse read starts at cycle 500, key 1000, the largest allowed. One more base is
    // refused on both kinds of platform.
    EXPECT_EQ(cycles(longest, 0, false, true).mismatch.front(), kMaxCycle + kMaxCycle);
    for (int platform : {0, 6}) {
        try {
            cycles(longest + "A", platform, false, false);
            FAIL() << "a read longer than the cycle limit was accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_STREQ(e.what(),
                         "Error: cycle 501 exceeding the maximum allowed: 500, please use the --cycle_val_max "
                         "argument to increase the maximum allowed value, which will increase the memory "
                         "consumption");
        }
    }
    // 4, 10 and -1 fall outside the accepted platform indexes.
    for (int platform : {4, 10, -1}) {
        try {
            cycles("ACGT", platform, false, false);
            FAIL() << "platform " << platform << " was accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error: the specified platform index " + std::to_string(platform) + " is not supported");
        }
    }
}

TEST(QCalCovariateTest, AgreesWithDefinitionsOnRandomReads) {
    std::mt19937 random(20261213);
    const std::string alphabet = "ACGTACGTACGTacgtN";
    for (int trial = 0; trial < 3000; ++trial) {
        // Odd trials use the shared 500 table and even ones a 40-cycle table, so a read is never
        // longer than the limit.
        const int maxCycle = trial % 2 ? kMaxCycle : 40;
        const std::vector<int32_t> slots =
            maxCycle == kMaxCycle ? kSlots : buildCycleSlotTable(maxCycle, -maxCycle, maxCycle);
        const int n = 1 + static_cast<int>(random() % maxCycle);
        std::string bases(n, 'A');
        std::vector<uint8_t> quals(n);
        for (int i = 0; i < n; ++i) {
            bases[i] = alphabet[random() % alphabet.size()];
            // About one quality in eight is 0 to 2, putting those bases outside the good span.
            quals[i] = static_cast<uint8_t>(random() % 8 == 0 ? random() % 3 : random() % 42);
        }
        const bool second = random() % 2, reverse = random() % 2;
        const int platform = std::vector<int>{0, 2, 3, 5, 6, 8, 9}[random() % 7];

        for (int k : {2, 3}) {
            const auto keys = contexts(bases, quals, k, reverse);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(keys[i], referenceContext(bases, quals, k, reverse, i)) << bases << " k " << k << " " << i;
        }

        const Cycles keys = cycles(bases, platform, second, reverse, maxCycle, slots);
        std::vector<int> expected(n);
        // Discrete: forward i + 1 or reverse n - i, negated for the second of pair.
        if (platform <= 3) {
            for (int i = 0; i < n; ++i) expected[i] = (reverse ? n - i : i + 1) * (second ? -1 : 1);
        } else {
            expected = referenceFlowCycles(bases, second, reverse);
        }
        for (int i = 0; i < n; ++i) {
            const int32_t key = expected[i] + maxCycle;
            ASSERT_EQ(keys.mismatch[i], key) << bases << " platform " << platform << " at " << i;
            // On discrete platforms the first and last four bases carry the none key as their
            // indel key.
            const bool cushion = platform <= 3 && (i < 4 || i >= n - 4);
            ASSERT_EQ(keys.indel[i], cushion ? 2 * maxCycle + 1 : key) << bases << " at " << i;
        }
    }
}

}  // namespace
