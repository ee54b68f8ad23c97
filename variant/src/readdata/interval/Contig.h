// One entry of a contig list, shared by the reference, the read header, interval lists and
// VCF headers.
#pragma once

#include <cstdint>

struct Contig {
    // Borrowed; the list's owner keeps the text alive.
    const char* name = nullptr;
    // 0 in every contig list.
    int32_t start = 0;
    // 0xFFFFFFFF where the length is not known.
    uint32_t length = 0;
};

constexpr uint32_t kUnknownContigLength = 0xFFFFFFFFu;
