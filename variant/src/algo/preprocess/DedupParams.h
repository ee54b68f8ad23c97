// The parameter block both duplicate-marking passes share: the score-info writer and the
// duplicate decision take it whole, so the two passes agree on what "far" and "near" mean.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/Exception.h"
#include "base/TextParse.h"

struct DedupParams {
    // A read end's mate is far when it lies on another contig or at least this many bases
    // from the read's start.
    int32_t pairStartDistThr = 600;
    // Reference bases of reads kept in view before and after each window.
    int32_t readbehind = 0;
    int32_t readahead = 0;
    // Non-zero: 5' positions count soft clips.
    int32_t clip = 0;
    // Non-zero: only read ends that could be duplicates get a score-info record.
    int32_t scoreInfoReduce = 1;
    // Non-zero: ties between duplicates are broken by read name.
    int32_t outputDupReadName = 0;
};

// Flag words (SAM bits and the read layer's own bits above them) of reads that get no
// record: unmapped, secondary, QC-failed, supplementary and malformed; fixmate mode keeps
// unmapped and QC-failed reads.
constexpr uint32_t kDedupFlagMask = 0x20B04;
constexpr uint32_t kDedupFixmateFlagMask = 0x20900;

// A window edge moved before the contig start stays at 0.
inline uint32_t clampedStart(int64_t position) { return uint32_t(std::max<int64_t>(0, position)); }

// The number of a numeric option of either pass; anything else is an InvalidArgument naming
// the algo, the option and the text.
inline int32_t dedupOptionNumber(const std::string& algo, const char* option, const char* text) {
    int32_t value = 0;
    if (parseInteger(text ? text : "", value) != 0)
        throw InvalidArgument(algo + ": invalid value for " + option + ": \"" +
                              (text ? text : "") + "\"");
    return value;
}
