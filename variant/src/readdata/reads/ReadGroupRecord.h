// One read group of the merged read header. Every read points at its group's record, and
// through it reaches the merged contig list for its contig names and lengths.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/interval/Contig.h"

class ReadHeader;

// A header line's key/value attributes, ordered by byte-wise key comparison.
using HeaderAttributeMap = std::map<std::string, std::string>;

struct ReadGroupRecord {
    const char* id = nullptr;
    // The attributes of the group's first @RG line.
    HeaderAttributeMap attributes;
    // Values of SM, PL, CN, LB and PU; null when absent.
    const char* sample = nullptr;
    const char* platform = nullptr;
    const char* center = nullptr;
    const char* library = nullptr;
    const char* platformUnit = nullptr;
    // Position in the header's read-group list, and of the sample in its sample list.
    int32_t index = -1;
    int32_t sampleIndex = -1;
    const ReadHeader* owner = nullptr;
    // The owner's merged contig list, in merged index order; null when there is none.
    const std::vector<Contig>* contigs = nullptr;
};
