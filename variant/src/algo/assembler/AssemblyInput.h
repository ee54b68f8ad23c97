// The sequences one assembly starts from (reference, given alleles, clipped read runs), each
// with a weight, and the statistics of the read runs.
#pragma once

#include <cstdint>
#include <vector>

class Read;

// The sample label of the reference and given-allele sequences (one shared text, so they form
// one group).
extern const char kUnnamedSample[];

struct AssemblySequence {
    // Sequences belong to one sample group exactly when these pointers are equal.
    const char* sample = nullptr;
    const char* name = nullptr;
    // Not owned; must outlive the assembly.
    const char* bases = nullptr;
    // Usable positions [start, stop) of bases.
    int32_t start = 0;
    int32_t stop = 0;
    // Multiplicity every edge the sequence threads gains.
    int32_t count = 1;
    bool isRef = false;
};

struct AssemblyInput {
    // Shortest read run addReadClips keeps, and the lowest base quality it keeps (compared
    // as signed 8-bit values, so a missing quality byte 255 is -1).
    int32_t minClipLength = 0;
    int8_t minBaseQual = 0;

    int32_t longestClip = 0;
    int64_t totalClipBases = 0;
    int32_t clipCount = 0;
    std::vector<AssemblySequence> sequences;

    // Appends one sequence; the statistics stay as they are.
    void add(const char* name, const char* sample, const char* bases, int32_t start, int32_t stop,
             int32_t count, bool isRef);

    // Cuts the read's query window [first, end) into runs of bases that are not 'N' and of
    // quality at least minBaseQual, and appends each run of at least minClipLength. quals
    // holds the window's qualities from base first on (as ReadClip::getQuals gives them); a
    // read without them gives no run. The sample is the read group's sample text (one text
    // per sample in the merged header).
    void addReadClips(const Read& read, int32_t first, int32_t end, const uint8_t* quals);
};
