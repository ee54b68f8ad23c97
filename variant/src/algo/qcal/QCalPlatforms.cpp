/*
 * Maps a read group's PL text to a platform id by case-insensitive substring search over fixed
 * names.
 */
#include "algo/qcal/QCalPlatforms.h"

const std::map<std::string, int> platformIdTable = {
    {"ILLUMINA", 0}, {"SLX", 0},     {"SOLEXA", 0},     {"ELEMENT", 0},   {"SOLID", 1},
    {"PACBIO", 2},   {"COMPLETE", 3}, {"DNBSEQ", 3},     {"LS454", 5},     {"454", 5},
    {"IONTORRENT", 6}, {"CAPILLARY", 8}, {"HELICOS", 9},
};

int lookupPlatform(const std::string& pl) {
    std::string upper = pl;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const auto& entry : platformIdTable)
        if (upper.find(entry.first) != std::string::npos) return entry.second;
    return -1;
}
