#include "algo/metrics/HistogramMedian.h"

#include <cstddef>

double histogramMedian(const std::vector<int64_t>& counts) {
    int64_t total = 0;
    for (int64_t n : counts) total += n;
    if (total <= 0) return 0.0;
    const int64_t half = total / 2;
    const int64_t upper = half + total % 2;
    int64_t running = 0;
    int64_t lowKey = -1;
    for (size_t key = 0; key < counts.size(); ++key) {
        running += counts[key];
        if (lowKey < 0 && running >= upper) lowKey = int64_t(key);
        if (running > half) return double(int32_t(lowKey + int64_t(key))) / 2.0;
    }
    return 0.0;
}
