// The realigner's output record of one read (MateFixEntry), the total order in which its
// reads are written, and the text forms of records used by the OC tag and the debug lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "readdata/bam/BamRecord.h"

// Bits of MateFixEntry::word.
enum : uint32_t {
    kMateFixBinMask = 0xFFFF,      // BAM bin written with the record
    kMateFixMateMapqShift = 16,    // bits 16-23: the mate's mapping quality for MQ
    kMateFixNoMq = 1u << 24,       // write no MQ tag
    kMateFixFieldsFixed = 1u << 25,  // mate fields were fixed and go into the record
};

// Bits of MateFixEntry::state.
enum : uint8_t {
    kMateFixRealigned = 1,  // the read was changed by realignment
    kMateFixOwnsRecord = 2,
};

// One read on its way to the output. The record is borrowed from the read cache until the
// entry owns it (state bit kMateFixOwnsRecord); an owned record is freed with the entry.
struct MateFixEntry {
    MateFixEntry(BamRecord* record, uint8_t state);
    ~MateFixEntry();
    MateFixEntry(const MateFixEntry&) = delete;
    MateFixEntry& operator=(const MateFixEntry&) = delete;

    // Replaces a borrowed record by a private copy; nothing when the record is owned.
    void ownRecord();
    bool owns() const { return state & kMateFixOwnsRecord; }
    const char* name() const { return bam_qname(record); }

    BamRecord* record;
    int32_t pos;
    int32_t matePos;
    int32_t isize;
    uint32_t word;
    std::string text;  // the mate's CIGAR for MC; empty: no MC
    uint8_t state;
};

// Keys 1 to 10 of the read order: contig (unsigned, unplaced last), position, forward before
// reverse, name bytes, flag, MAPQ, mate contig (unsigned), mate position, insert size, bin.
int compareReadOrder(const MateFixEntry* a, const MateFixEntry* b);
// The full read order: compareReadOrder, then the byte length and the bytes of the records'
// CIGAR, bases and qualities.
int compareReadOrderFull(const MateFixEntry* a, const MateFixEntry* b);
struct ReadOrderLess {
    bool operator()(const MateFixEntry* a, const MateFixEntry* b) const {
        return compareReadOrderFull(a, b) < 0;
    }
};

// "*" for no operation, else "%d%c" per operation.
void printCigar(FILE* out, int count, const BamCigarWord* ops);
// One tab-separated debug line of a record (no newline); tags only with withTags.
void printBamRecordLine(FILE* out, const BamRecord* record, bool withTags);
// The same line with the entry's position, mate position and insert size.
void printMateFixEntryLine(FILE* out, const MateFixEntry* entry, bool withTags);
