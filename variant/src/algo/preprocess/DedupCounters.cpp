/*
 * Maps each counter index to its report name, and a name back to its index.
 */
#include "algo/preprocess/DedupCounters.h"

#include <cstring>

namespace {

const char* const kNames[DedupCounters::kCount] = {
    "chimeric_paired", "duped",    "duped_chimeric_paired", "duped_paired",
    "duped_unpaired",  "isize_errors", "optical_dup",        "paired",
    "reads",           "r_errors", "secondary_supplementary", "u_errors",
    "unmapped",        "unpaired", "qcfail",
};

}  // namespace

const char* DedupCounters::name(int index) { return kNames[index]; }

// Does a linear, exact, case-sensitive match over all kCount names, and returns -1 when none
// matches.
int DedupCounters::indexOf(const char* name) {
    for (int i = 0; i < kCount; ++i)
        if (strcmp(kNames[i], name) == 0) return i;
    return -1;
}
