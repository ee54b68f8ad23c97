// What duplicate marking counts per library, by counter index; the names are the words of
// the report and of the partial metrics files.
#pragma once

#include <cstdint>

struct DedupCounters {
    enum Index : int {
        kChimericPaired = 0,
        kDuped,
        kDupedChimericPaired,
        kDupedPaired,
        kDupedUnpaired,
        kIsizeErrors,
        kOpticalDup,
        kPaired,
        kReads,
        kRErrors,
        kSecondarySupplementary,
        kUErrors,
        kUnmapped,
        kUnpaired,
        kQcfail,
        kCount,
    };

    int64_t values[kCount] = {};

    int64_t& operator[](int index) { return values[index]; }
    int64_t operator[](int index) const { return values[index]; }
    DedupCounters& operator+=(const DedupCounters& other) {
        for (int i = 0; i < kCount; ++i) values[i] += other.values[i];
        return *this;
    }

    static const char* name(int index);
    // The index of a counter name, or -1.
    static int indexOf(const char* name);
};
