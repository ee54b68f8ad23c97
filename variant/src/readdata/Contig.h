// One entry of a contig list: name (not owned), start (0 in every contig list) and length
// (0xFFFFFFFF where an interval list does not know it).
#pragma once

#include <cstdint>

struct Contig {
    const char* name;
    int32_t start;
    uint32_t length;
};
