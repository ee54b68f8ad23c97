// Small helpers the per-cycle reports share.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// sum / count, or a NaN that prints as "nan" for a cycle no read reached.
inline double meanOrNan(double sum, int64_t count) {
    return count ? sum / double(count) : std::nan("");
}

// Grows every vector to at least n elements, new ones zero.
template <typename... V>
void growTo(size_t n, V&... vectors) {
    ((vectors.size() < n ? vectors.resize(n, 0) : void()), ...);
}

// Adds from into into, element by element, growing into when shorter.
template <typename T>
void addElementwise(std::vector<T>& into, const std::vector<T>& from) {
    if (into.size() < from.size()) into.resize(from.size(), 0);
    for (size_t i = 0; i < from.size(); ++i) into[i] += from[i];
}
