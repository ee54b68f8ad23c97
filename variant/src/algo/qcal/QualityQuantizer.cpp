/*
 * Quantizes qualities by greedy merging. It starts with one interval per quality, then repeatedly
 * joins the adjacent pair whose pooled error rate departs least, weighted by count, from the
 * per-quality rates. This stops when the requested number of intervals remains. Each merged
 * interval is then reported as the Phred value of its pooled rate.
 */
#include "algo/qcal/QualityQuantizer.h"

#include <cmath>

namespace {

struct QualInterval {
    int first;
    int end;  // exclusive
    int64_t count;
    int64_t errors;  // 64-bit: count x error rate overflows 32 bits on deep data
    // log10 of the interval's error rate, used to price merges.
    double log10Rate;
};

}  // namespace

std::vector<int> quantizeQualities(const std::vector<int64_t>& histogram, int levels,
                                   int minBaseQuality, int maxQuality) {
    const int n = maxQuality + 1;
    std::vector<QualInterval> units(n);
    for (int q = 0; q < n; ++q) {
        // A single quality's error count comes from its nominal rate: q 20 has rate 0.01, so 5000
        // observations give 50 errors, truncated.
        const double rate = std::pow(10.0, -q / 10.0);
        units[q] = {q, q + 1, histogram[q], static_cast<int64_t>(histogram[q] * rate), std::log10(rate)};
    }
    std::vector<QualInterval> intervals = units;

    // Each merge removes one interval; for example, maxQuality 93 with levels 16 needs 94 - 16 =
    // 78 merges.
    const int merges = levels <= maxQuality ? n - levels : 0;
    for (int m = 0; m < merges; ++m) {
        size_t bestPair = 0;
        double bestPenalty = 0;
        QualInterval bestMerged{};
        for (size_t i = 0; i + 1 < intervals.size(); ++i) {
            const QualInterval& a = intervals[i];
            const QualInterval& b = intervals[i + 1];
            QualInterval merged{a.first, b.end, a.count + b.count, a.errors + b.errors, 0.0};
            double penalty = 0;
            if (merged.count != 0) {
                // Adding 1 to both errors and count keeps the log finite: 0 errors over 99
                // observations gives log10(1/100) = -2.
                merged.log10Rate = std::log10(static_cast<double>(merged.errors + 1) /
                                              static_cast<double>(merged.count + 1));
                // Only qualities above minBaseQuality add penalty; with minBaseQuality 5, merging
                // 3..7 is priced by qualities 6 and 7 alone.
                const int from = a.first > minBaseQuality + 1 ? a.first : minBaseQuality + 1;
                for (int j = from; j < b.end; ++j)
                    penalty += units[j].count * std::fabs(units[j].log10Rate - merged.log10Rate);
            }
            // Only a strictly lower penalty replaces the best, so ties keep the leftmost pair.
            if (i == 0 || penalty < bestPenalty) {
                bestPair = i;
                bestPenalty = penalty;
                bestMerged = merged;
            }
        }
        intervals[bestPair] = bestMerged;
        intervals.erase(intervals.begin() + static_cast<long>(bestPair) + 1);
    }

    std::vector<int> quantized(n);
    for (const QualInterval& interval : intervals) {
        int value = interval.first;
        // A merged interval gets its rounded pooled Phred, clamped to 1..maxQuality, or maxQuality
        // when empty; for example, log10Rate -2.3 gives 23.
        if (interval.end - interval.first > 1) {
            value = maxQuality;
            if (interval.count > 0) {
                const long rounded = std::lround(-10.0 * interval.log10Rate);
                value = rounded < 1 ? 1 : rounded > maxQuality ? maxQuality : static_cast<int>(rounded);
            }
        }
        for (int q = interval.first; q < interval.end; ++q) quantized[q] = value;
    }
    return quantized;
}
