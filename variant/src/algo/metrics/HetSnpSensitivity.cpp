#include "algo/metrics/HetSnpSensitivity.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kSeed = 51;
constexpr size_t kMaxDepths = 1001;
constexpr int kTries = 600;
constexpr double kLog10Of2 = 0.3010299956639812;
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

int32_t drawQuality(const std::vector<double>& weights, Lcg48& generator) {
    const double n = double(weights.size());
    double first = 0, second = 0;
    for (int t = 0; t < kTries; ++t) {
        size_t i = 0;
        // A zero weight rejects whatever the second uniform is.
        if (!generator.nextDoublePair(first, second, [&](double u) {
                i = size_t(n * u);
                return weights[i] > 0.0;
            }))
            continue;
        if (weights[i] > second) return int32_t(i);
    }
    return 0;
}

double hetSnpSensitivity(const std::vector<double>& depth, const std::vector<double>& quality,
                         int32_t sampleSize, double logOddsThreshold) {
    const size_t m = std::min(depth.size(), kMaxDepths);
    if (m == 0 || quality.empty()) return 0.0;
    const double top = *std::max_element(quality.begin(), quality.end());
    std::vector<double> weights(quality.size());
    for (size_t i = 0; i < quality.size(); ++i) weights[i] = quality[i] / top;

    // sums[k] holds, per sample, the summed quality of k draws.
    const size_t samples = sampleSize > 0 ? size_t(sampleSize) : 0;
    std::vector<std::vector<int32_t>> sums(m);
    for (auto& list : sums) list.reserve(samples);
    Lcg48 generator(kSeed);
    for (size_t s = 0; s < samples; ++s) {
        int32_t sum = 0;
        for (size_t k = 0; k < m; ++k) {
            sums[k].push_back(sum);
            // The last draw is unused but keeps the generator's sequence.
            sum += drawQuality(weights, generator);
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
