#include "algo/metrics/HetSnpSensitivity.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "base/ThreadCoop.h"

namespace {
constexpr int kSeed = 51;
constexpr size_t kMaxDepths = 1001;
constexpr uint64_t kTries = 600;
constexpr double kLog10Of2 = 0.3010299956639812;
// Tries one task tests; each try takes four generator steps.
constexpr uint32_t kTriesPerBlock = 1u << 16;

// A try that drew a quality: its index within its block and the quality.
struct AcceptedTry {
    uint32_t offset;
    int32_t quality;
};

// Tests count tries in a row from the generator's state, keeping the accepted ones.
void testTries(const std::vector<double>& weights, Lcg48 generator, uint32_t count,
               std::vector<AcceptedTry>& accepted) {
    accepted.clear();
    const double n = double(weights.size());
    double first = 0, second = 0;
    for (uint32_t t = 0; t < count; ++t) {
        size_t i = 0;
        // A zero weight rejects whatever the second uniform is.
        if (!generator.nextDoublePair(first, second, [&](double u) {
                i = size_t(n * u);
                return weights[i] > 0.0;
            }))
            continue;
        if (weights[i] > second) accepted.push_back({t, int32_t(i)});
    }
}

// Qualities drawn one after another by rejection sampling from weights (each at most 1): a
// draw is the first accepted of up to 600 tries, 0 when all fail. Whether a try is accepted
// depends only on its place in the generator's sequence, not on the draws before it, so
// blocks of tries are tested on the pool and read in order.
class QualityDraws {
public:
    QualityDraws(const std::vector<double>& weights, thread_coop* pool)
        : weights_(weights),
          pool_(pool),
          blocksPerRound_(pool ? std::max<size_t>(4, 4 * pool->workerCount()) : 1),
          generator_(kSeed) {}

    int32_t next() {
        for (;;) {
            while (block_ < blocks_.size() && item_ >= blocks_[block_].size()) {
                ++block_;
                item_ = 0;
            }
            if (block_ == blocks_.size()) {
                // Every try tested so far after the draw's start was rejected.
                if (tested_ - drawStart_ >= kTries) return fail();
                testNextBlocks();
                continue;
            }
            const AcceptedTry& accepted = blocks_[block_][item_];
            const uint64_t at = roundStart_ + uint64_t(block_) * kTriesPerBlock + accepted.offset;
            if (at - drawStart_ >= kTries) return fail();
            ++item_;
            drawStart_ = at + 1;
            return accepted.quality;
        }
    }

private:
    int32_t fail() {
        drawStart_ += kTries;
        return 0;
    }

    void testNextBlocks() {
        roundStart_ = tested_;
        blocks_.resize(blocksPerRound_);
        block_ = item_ = 0;
        std::vector<std::future<void>> tasks;
        for (std::vector<AcceptedTry>& accepted : blocks_) {
            if (pool_) {
                tasks.push_back(pool_->async([this, &accepted, g = generator_] {
                    testTries(weights_, g, kTriesPerBlock, accepted);
                }));
            } else {
                testTries(weights_, generator_, kTriesPerBlock, accepted);
            }
            generator_.skip(4 * uint64_t(kTriesPerBlock));
        }
        // Every task must end before the blocks are read or dropped; then failures surface.
        for (std::future<void>& task : tasks) {
            pool_->help(0);
            task.wait();
        }
        for (std::future<void>& task : tasks) task.get();
        tested_ += uint64_t(blocks_.size()) * kTriesPerBlock;
    }

    const std::vector<double>& weights_;
    thread_coop* pool_;
    size_t blocksPerRound_;
    Lcg48 generator_;  // at the first untested try
    std::vector<std::vector<AcceptedTry>> blocks_;
    uint64_t roundStart_ = 0;  // the first try of blocks_
    uint64_t tested_ = 0;      // tries tested so far
    size_t block_ = 0, item_ = 0;  // the next accepted try not yet read
    uint64_t drawStart_ = 0;       // the first try of the current draw
};

}  // namespace

Lcg48::Lcg48(int64_t seed) : state_((uint64_t(seed) ^ kMultiplier) & kMask) {}

int32_t Lcg48::next(int bits) {
    state_ = (state_ * kMultiplier + kIncrement) & kMask;
    return int32_t(state_ >> (48 - bits));
}

double Lcg48::nextDouble() {
    const int64_t high = next(26);
    const int64_t low = next(27);
    return double((high << 27) + low) * 0x1.0p-53;
}

void Lcg48::skip(uint64_t steps) {
    // Composes the one-step map s -> a*s + c with itself by squaring.
    uint64_t mul = 1, add = 0;
    uint64_t a = kMultiplier, c = kIncrement;
    for (; steps; steps >>= 1) {
        if (steps & 1) {
            mul = (mul * a) & kMask;
            add = (add * a + c) & kMask;
        }
        c = (c * a + c) & kMask;
        a = (a * a) & kMask;
    }
    state_ = (state_ * mul + add) & kMask;
}

double hetSnpSensitivity(const std::vector<double>& depth, const std::vector<double>& quality,
                         int32_t sampleSize, double logOddsThreshold, thread_coop* pool) {
    const size_t m = std::min(depth.size(), kMaxDepths);
    if (m == 0 || quality.empty()) return 0.0;
    const double top = *std::max_element(quality.begin(), quality.end());
    std::vector<double> weights(quality.size());
    for (size_t i = 0; i < quality.size(); ++i) weights[i] = quality[i] / top;

    // sums[k] holds, per sample, the summed quality of k draws.
    const size_t samples = sampleSize > 0 ? size_t(sampleSize) : 0;
    std::vector<std::vector<int32_t>> sums(m);
    for (auto& list : sums) list.reserve(samples);
    if (samples > 0) {
        QualityDraws draws(weights, pool);
        for (size_t s = 0; s < samples; ++s) {
            int32_t sum = 0;
            for (size_t k = 0; k < m; ++k) {
                sums[k].push_back(sum);
                // The last draw is unused but keeps the generator's sequence.
                sum += draws.next();
            }
        }
    }

    std::vector<double> thresholds(m);
    for (size_t n = 0; n < m; ++n)
        thresholds[n] = (double(n) * kLog10Of2 + logOddsThreshold) * 10.0;
    // exceed[k][n]: share of samples whose k draws sum to at least thresholds[n].
    std::vector<std::vector<double>> exceed(m, std::vector<double>(m, 0.0));
    if (samples > 0) {
        for (size_t k = 0; k < m; ++k) {
            std::vector<int32_t>& list = sums[k];
            std::sort(list.begin(), list.end());
            size_t below = 0;
            for (size_t n = 0; n < m; ++n) {
                while (below < list.size() && list[below] < thresholds[n]) ++below;
                exceed[k][n] = double(list.size() - below) / double(samples);
            }
        }
    }

    double result = 0.0;
    std::vector<double> previous, row;
    for (size_t n = 0; n < m; ++n) {
        row.assign(n + 1, 0.0);
        row[0] = std::pow(0.5, double(n));
        for (size_t k = 1; k < n; ++k) row[k] = ((double(n) * 0.5) / double(k)) * previous[k - 1];
        if (n >= 1) row[n] = row[0];
        for (size_t k = 0; k <= n; ++k) result += (row[k] * depth[n]) * exceed[k][n];
        previous.swap(row);
    }
    return result;
}
