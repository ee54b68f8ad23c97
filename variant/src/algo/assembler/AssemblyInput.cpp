/*
 * Collects the sequences for an assembly: add appends one entry as given, and addReadClips cuts a
 * read's query window into usable runs, appending each long enough run and updating the clip
 * statistics.
 */
#include "algo/assembler/AssemblyInput.h"

#include <algorithm>

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"

const char kUnnamedSample[] = "XXX_UNNAMED_XXX";

void AssemblyInput::add(const char* name, const char* sample, const char* bases, int32_t start,
                        int32_t stop, int32_t count, bool isRef) {
    sequences.push_back(AssemblySequence{sample, name, bases, start, stop, count, isRef});
}

void AssemblyInput::addReadClips(const Read& read, int32_t first, int32_t end,
                                 const uint8_t* quals) {
    const int32_t n = end - first;
    // A window outside the read, an empty window or missing qualities adds nothing.
    if (n <= 0 || !quals || first < 0 || end > read.len) return;
    const char* bases = read.getBases() + first;
    const uint8_t* q = quals;
    auto usable = [&](int32_t i) { return bases[i] != 'N' && int8_t(q[i]) >= minBaseQual; };
    const char* sample = read.readGroup ? read.readGroup->sample : nullptr;
    int32_t i = 0;
    while (i < n) {
        while (i < n && !usable(i)) ++i;
        if (i >= n) break;
        const int32_t s = i;
        while (i < n && usable(i)) ++i;
        // With minClipLength 3 and a 10-base window whose base 4 is 'N', runs [0,4) and [5,10) are
        // both kept, relative to the window's first base.
        if (i - s >= minClipLength) {
            add(read.name, sample, bases, s, i, 1, false);
            longestClip = std::max(longestClip, i - s);
            totalClipBases += i - s;
            ++clipCount;
        }
        ++i;
    }
}
