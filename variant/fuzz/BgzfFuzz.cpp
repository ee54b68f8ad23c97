// BGZF: a compressed stream read line by line, then again from remembered virtual offsets, as
// the indexed readers seek into it.
#include <cstdio>
#include <memory>
#include <vector>

#include "FuzzTargets.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/io/MemoryIOHandle.h"

void fuzzBgzf(const uint8_t* data, size_t size) {
    BGZFHandle bgzf(std::make_unique<MemoryIOHandle>(data, size), -1);
    bgzf.setCache(true);
    char line[4096];
    std::vector<int64_t> starts;
    for (;;) {
        int64_t at = bgzf.virtualOffset();
        if (bgzf.read_until(line, sizeof line, '\n') <= 0) break;
        if (starts.size() < 16) starts.push_back(at);
    }
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        if (bgzf.seek(*it, SEEK_SET) < 0) break;
        if (bgzf.read(line, sizeof line) < 0) break;
    }
    (void)bgzf.checkEOF();
}
