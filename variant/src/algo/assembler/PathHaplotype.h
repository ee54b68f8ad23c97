// One path found through an assembly graph: its bases, its log10 probability and whether it
// runs along the reference. Both local assemblers hand their candidates around in this form.
#pragma once

#include <string>

struct PathHaplotype {
    double score = 0;
    std::string bases;
    bool allRef = false;
    // Only the k-mer path graph can start or end a path away from the reference ends.
    bool startsAtRefStart = true;
    bool endsAtRefEnd = true;
};
