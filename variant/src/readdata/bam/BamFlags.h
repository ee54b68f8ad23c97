// The read flag word: SAM flag bits 0-11, bits 12-15 unused, and seven bits of the
// system's own (16-22) that read selection tests alongside the SAM bits.
#pragma once

#include <cstdint>
#include <cstdio>

#include "readdata/bam/BamRecord.h"

enum : uint32_t {
    BAM_FPAIRED = 0x1,
    BAM_FPROPER_PAIR = 0x2,
    BAM_FUNMAP = 0x4,
    BAM_FMUNMAP = 0x8,
    BAM_FREVERSE = 0x10,
    BAM_FMREVERSE = 0x20,
    BAM_FREAD1 = 0x40,
    BAM_FREAD2 = 0x80,
    BAM_FSECONDARY = 0x100,
    BAM_FQCFAIL = 0x200,
    BAM_FDUP = 0x400,
    BAM_FSUPPLEMENTARY = 0x800,
    // The system's own bits.
    BAM_FBADMATE = 0x10000,      // paired, mate mapped, mate on another contig
    BAM_FMALFORMED = 0x20000,    // inconsistent record
    BAM_FNOMAPQ = 0x40000,       // mapq 255
    BAM_FZEROMAPQ = 0x80000,     // mapq 0
    BAM_FBADCIGAR = 0x100000,    // mapped, CIGAR breaks a structure rule
    BAM_FNCIGAR = 0x200000,      // mapped, CIGAR has an N operation
    BAM_FZEROREFLEN = 0x400000,  // mapped, CIGAR consumes no reference
};

// One letter per bit, bit 0 first; '-' marks the unused bits 12-15.
constexpr const char* BAM_FLAG_LETTERS = "pPuUrR12sqdS----bMn0CNz";

// Writes one character per bit from the highest down (the letter when set, '-' when clear)
// and a NUL: 12 characters when flag < 0x10000, else 23. out holds at least 24 bytes.
void bam_flag_letters(uint32_t flag, char* out);

// Prints the table of flag letters, values and descriptions to out; with ownBits also the
// system's own bits.
void bam_print_flag_table(FILE* out, bool ownBits);

// The seven own bits as a byte: bit 0 is flag bit 16 ... bit 6 is flag bit 22.
uint8_t bam_own_flags(const BamRecord* b);
