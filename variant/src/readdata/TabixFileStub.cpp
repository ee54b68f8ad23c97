// ".tbi" files are BGZF streams; until the BGZF handle is in the tree, loading and saving fail.
#include <cstdio>

#include "readdata/Tabix.h"

bool Tabix::save(const std::string& dataPath) {
    fprintf(stderr, "Error: Failed to create tabix file %s.tbi: BGZF not available\n",
            dataPath.c_str());
    return false;
}

bool Tabix::loadIndices(const std::string& dataPath) {
    fprintf(stderr, "Error: Failed to open tabix file %s.tbi: BGZF not available\n",
            dataPath.c_str());
    return false;
}

bool Tabix::readHeaderAndContigs(IOHandle&, const std::string&) { return false; }
