// One VCF-like text line (tab-separated columns: contig, decimal position, ...) as the text
// sort and merge utilities move it, and the order in which all of them arrange lines.
#pragma once

#include <cstdint>
#include <cstring>

struct VcfTextRecord {
    // Index of the line's contig in the caller's contig list.
    int32_t contig = 0;
    // The second column: the 1-based position as written.
    int32_t pos = 0;
    // Bytes of text, its newline included when it has one.
    int32_t length = 0;
    // Reference bases the line covers from pos, for indexing: REF's length or INFO's END for a
    // line read from a file, 1 for a record made in memory.
    int32_t span = 1;
    // The whole line, zero-terminated.
    char* text = nullptr;
};

// Contig, then position, then the whole text byte-wise; equal records have identical text.
inline bool vcfTextRecordLess(const VcfTextRecord& a, const VcfTextRecord& b) {
    if (a.contig != b.contig) return a.contig < b.contig;
    if (a.pos != b.pos) return a.pos < b.pos;
    return strcmp(a.text, b.text) < 0;
}

struct VcfTextRecordLess {
    bool operator()(const VcfTextRecord& a, const VcfTextRecord& b) const {
        return vcfTextRecordLess(a, b);
    }
};

// The VCF_MAX_LEN rule: a decimal number with an optional K, M or G (binary) multiplier;
// unset, empty, non-positive or followed by another character gives 1 MiB. Values of 1 GiB
// or more are capped at 1 GiB: a reader holds two buffers of this size.
int32_t parseVcfMaxLen(const char* text);

// The longest line, newline and terminating zero included, the text readers take; the
// environment variable VCF_MAX_LEN read once per process.
int32_t vcfMaxLen();
