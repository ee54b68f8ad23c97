/*
 * Converts between BAM's packed 4-bit base codes and letters, in either read direction, using the
 * precomputed tables in BamBases.h. In forward decoding, an odd last base comes from the high
 * nibble of its byte. Neither function writes a terminator.
 */
#include "readdata/bam/BamBases.h"

#include <cstring>

#include "readdata/bam/BamRecord.h"

void bam_seq_to_text(int len, const uint8_t* seq, char* out, bool reverse) {
    if (len <= 0) return;
    if (!reverse) {
        int pairs = len / 2;
        for (int i = 0; i < pairs; ++i) memcpy(out + 2 * i, BAM_BASES.pair[seq[i]], 2);
        if (len & 1) out[len - 1] = BAM_BASE_LETTERS[seq[pairs] >> 4];
        return;
    }
    for (int i = 0; i < len; ++i) out[len - 1 - i] = BAM_BASE_COMPLEMENT_LETTERS[bam_seqi(seq, i)];
}

void bam_text_to_seq(int len, uint8_t* out, const char* letters, bool reverse) {
    if (len <= 0) return;
    const uint8_t* table = reverse ? BAM_BASES.complement : BAM_BASES.code;
    auto codeAt = [&](int i) { return table[uint8_t(letters[reverse ? len - 1 - i : i])]; };
    int pairs = len / 2;
    // With reverse set, letters are read from the back through the complement table. For example,
    // "AC" takes C and then A, giving codes 4 (G) and 8 (T), so out[0] = 0x48.
    for (int i = 0; i < pairs; ++i) out[i] = uint8_t(codeAt(2 * i) << 4 | codeAt(2 * i + 1));
    if (len & 1) out[pairs] = uint8_t(codeAt(len - 1) << 4);
}
