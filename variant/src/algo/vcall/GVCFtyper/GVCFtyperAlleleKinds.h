// Small tests the site merge, pruning and output share: allele kinds, FORMAT/INFO key
// names, and genotype counts.
#pragma once

#include <cstdint>
#include <cstring>

#include "algo/vcall/GVCFtyper/GVCFtyper.h"
#include "algo/vcall/GVCFtyper/BreakendMerge.h"

namespace gvcftyper {

inline bool isNonRef(const GVCFAllele& a) {
    return a.length == 1 && uint8_t(a.data[0]) == kNonRefSymbolicCode;
}
inline bool isSpanDel(const char* data, int32_t length) { return length == 1 && data[0] == '*'; }
inline bool isSpanDel(const GVCFAllele& a) { return isSpanDel(a.data, a.length); }
inline bool isSpanDel(const AlleleSpan& a) { return isSpanDel(a.data, a.length); }
inline bool isBreakend(const GVCFAllele& a) { return isBreakendAllele(a.data, a.length); }

// The key text (not NUL-terminated) is exactly the name.
inline bool keyIs(const char* key, size_t length, const char* name) {
    return strlen(name) == length && memcmp(key, name, length) == 0;
}

// C(n + k, k), the genotype count of k copies over n + 1 alleles.
inline long long choose(int n, int k) {
    long long r = 1;
    for (int i = 1; i <= k; ++i) r = r * (n + i) / i;
    return r;
}

}  // namespace gvcftyper
