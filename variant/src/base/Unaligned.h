// Loads and stores of little-endian binary fields at any byte address (BAM, BGZF, index
// files). The formats are little-endian and so is every supported processor.
#pragma once

#include <cstdint>
#include <cstring>

template <typename T>
inline T loadUnaligned(const void* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void storeUnaligned(void* p, T v) {
    memcpy(p, &v, sizeof v);
}
