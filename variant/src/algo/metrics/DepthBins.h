// The depth histogram layout of the coverage algo: bin edges on a log or linear scale and a
// lookup from depth to bin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DepthBins {
    int32_t histogram_low = 1;
    int32_t histogram_high = 500;
    int32_t histogram_bin_count = 499;
    int32_t logScale = 1;
    // Lower edge of every bin, ascending; the last bin has no upper end.
    std::vector<int32_t> edges;
    // Bin of every depth from 0 up to the last edge.
    std::vector<int16_t> binOfDepth;

    int32_t binCount() const { return int32_t(edges.size()); }
    int32_t binOf(int64_t depth) const {
        if (depth < 0) return 0;
        if (depth >= histogram_high) return binCount() - 1;
        return binOfDepth[size_t(depth)];
    }
};

// Checks the layout settings (InvalidArgument naming the algo and the setting) and builds
// edges and binOfDepth from them.
void buildDepthBins(DepthBins& bins, const char* algoName);
