// Maps the qualities 0..maxQuality onto a given number of levels: neighbouring qualities
// are merged, cheapest first, where merging changes the observed error rates least.
#pragma once

#include <cstdint>
#include <vector>

// histogram[q] counts the observations whose empirical quality is q (maxQuality + 1
// entries). Only qualities above minBaseQuality weigh in the cost of a merge. Returns the
// quantized quality of every q; levels must lie in 1..maxQuality + 1.
std::vector<int> quantizeQualities(const std::vector<int64_t>& histogram, int levels,
                                   int minBaseQuality, int maxQuality);
