// A reference span: contig name (borrowed), 0-based start, exclusive end.
#pragma once

#include <string>

struct GenomeLoc {
    const char* contig = nullptr;
    int start = 0;
    int end = 0;

    GenomeLoc() = default;
    GenomeLoc(const char* c, int s, int e) : contig(c), start(s), end(e) {}

    int length() const { return end - start; }
    bool empty() const { return start >= end; }
    // "contig:start+1-end"; the contig must be set.
    std::string toString() const;
};
