/*
 * Turns flag words into letters and a printed table, and derives the system's own bits 16-22 from
 * a record's fields and from bam_cigar_check.
 */
#include "readdata/bam/BamFlags.h"

#include <cstdio>

#include "readdata/bam/BamCigar.h"

namespace {

// Indexed by bit; the null entries are the unused bits 12-15, which the table skips.
const char* const FLAG_DESCRIPTIONS[23] = {
    "paired",    "Proper pair", "unmap",     "mate Unmap", "reverse",    "mate Reverse",
    "read1",     "read2",       "secondary", "QC failure", "dup",        "Supplementary",
    nullptr,     nullptr,       nullptr,     nullptr,      "badmate",    "Malformed-Ncigar",
    "nomapqual", "zeromapqual", "badCigar",  "Ncigar",     "zeroreflen",
};

}  // namespace

void bam_flag_letters(uint32_t flag, char* out) {
    // Example: 0x13 gives "-------r--Pp", bit 11 first.
    int bits = flag < 0x10000 ? 12 : 23;
    for (int i = 0; i < bits; ++i) {
        int bit = bits - 1 - i;
        out[i] = (flag >> bit) & 1 ? BAM_FLAG_LETTERS[bit] : '-';
    }
    out[bits] = 0;
}

void bam_print_flag_table(FILE* out, bool ownBits) {
    fprintf(out, "-------------------------\n");
    fprintf(out, "abbr\tflag\tdescr\n");
    for (int bit = 0; bit < 23; ++bit) {
        if (!FLAG_DESCRIPTIONS[bit] || (bit >= 16 && !ownBits)) continue;
        fprintf(out, "%c\t0x%x\t%s\n", BAM_FLAG_LETTERS[bit], 1u << bit, FLAG_DESCRIPTIONS[bit]);
    }
}

uint8_t bam_own_flags(const BamRecord* b) {
    bool mapped = !(b->flag & BAM_FUNMAP);
    // Only mapped reads get the CIGAR test; for unmapped reads the three CIGAR bits stay clear.
    int cigar = mapped ? bam_cigar_check(b, bam_cigar(b)) : 0;
    uint32_t own = 0;
    if ((b->flag & BAM_FPAIRED) && !(b->flag & BAM_FMUNMAP) && b->tid != b->mtid)
        own |= BAM_FBADMATE;
    // A CIGAR adds to malformed only when it has operations, since the test of an empty CIGAR
    // reports malformed whenever the read has bases.
    if ((mapped && b->pos < 0) || b->l_qseq == 0 ||
        (b->n_cigar > 0 && (cigar & BAM_CIGAR_MALFORMED)))
        own |= BAM_FMALFORMED;
    if (b->mapq == 255) own |= BAM_FNOMAPQ;
    if (b->mapq == 0) own |= BAM_FZEROMAPQ;
    if (cigar & BAM_CIGAR_BAD) own |= BAM_FBADCIGAR;
    if (cigar & BAM_CIGAR_HAS_N) own |= BAM_FNCIGAR;
    if (cigar & BAM_CIGAR_NO_REF) own |= BAM_FZEROREFLEN;
    // Shifts bits 16-22 down into bits 0-6.
    return uint8_t(own >> 16);
}
