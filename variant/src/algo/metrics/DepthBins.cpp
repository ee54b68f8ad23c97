/*
 * Validates the histogram settings, then fills the bin edges and the depth-to-bin table from them.
 * Edges start at 0 and ascend to histogram_high. On both scales a low above 0 gets its own bin [0,
 * low). The log scale spaces the remaining edges by powers of ten, and the linear scale spaces
 * them in even steps. binOfDepth then maps every depth from 0 to histogram_high to its bin, so
 * binOf can index it directly.
 */
#include "algo/metrics/DepthBins.h"

#include <algorithm>
#include <cmath>

#include "base/Exception.h"

void buildDepthBins(DepthBins& bins, const char* algoName) {
    // Other layouts leave depths without a bin or edges out of order.
    if (bins.histogram_low < 0 || bins.histogram_low >= bins.histogram_high)
        throw InvalidArgument(formatMessage(
            "%s: histogram_low must be at least 0 and below histogram_high (%d, %d)", algoName,
            bins.histogram_low, bins.histogram_high));
    if (bins.histogram_bin_count < 1)
        throw InvalidArgument(formatMessage("%s: histogram_bin_count must be at least 1, not %d",
                                            algoName, bins.histogram_bin_count));
    // This cap keeps every bin index, which is at most histogram_high, within the int16_t entries
    // of binOfDepth.
    if (bins.histogram_high > 32767)
        throw InvalidArgument(formatMessage("%s: histogram_high must be at most 32767, not %d",
                                            algoName, bins.histogram_high));
    std::vector<int32_t>& edges = bins.edges;
    edges.clear();
    if (bins.logScale) {
        // A low of 0 becomes 1 and is written back into the settings, so [0, 1) is the first bin.
        if (bins.histogram_low == 0) bins.histogram_low = 1;
        const int32_t low = bins.histogram_low;
        if (int64_t(bins.histogram_bin_count) > int64_t(bins.histogram_high) - low)
            throw InvalidArgument(formatMessage(
                "%s: histogram_bin_count %d exceeds histogram_high - histogram_low on the log "
                "scale",
                algoName, bins.histogram_bin_count));
        edges.push_back(0);
        edges.push_back(low);
        const double step = std::log10(double(bins.histogram_high - low)) /
                            double(bins.histogram_bin_count);
        int32_t prev = low;
        for (int32_t i = 2; i <= bins.histogram_bin_count; ++i) {
            const int32_t v = low + int32_t(std::floor(std::pow(10.0, double(i - 2) * step)));
            // floor repeats small values, so each edge is forced at least one above the last. For
            // example, low 1, high 500 and 499 bins give a step of about 0.0054 and edges 2, 3, 4
            // rather than 2, 2, 2.
            prev = std::max(prev + 1, v);
            edges.push_back(prev);
        }
        edges.push_back(bins.histogram_high);
    } else {
        double step = double(bins.histogram_high - bins.histogram_low) /
                      double(bins.histogram_bin_count);
        // With fewer than one depth per bin, the bin count is cut to one depth per bin. For
        // example, low 1, high 50 and 100 bins gives 49 bins of width 1.
        if (step < 1) {
            bins.histogram_bin_count = bins.histogram_high - bins.histogram_low;
            step = 1;
        }
        for (int32_t i = 0; i <= bins.histogram_bin_count; ++i)
            edges.push_back(bins.histogram_low + int32_t(std::nearbyint(double(i) * step)));
        if (bins.histogram_low > 0) edges.insert(edges.begin(), 0);
    }
    bins.binOfDepth.clear();
    const size_t n = edges.size();
    for (size_t k = 1; k < n; ++k)
        for (int32_t d = edges[k - 1]; d < edges[k]; ++d) bins.binOfDepth.push_back(int16_t(k - 1));
    // The final entry, at index histogram_high, holds the open last bin.
    bins.binOfDepth.push_back(int16_t(n - 1));
}
