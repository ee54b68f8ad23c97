// 4-bit base codes of BAM records and their letters.
#pragma once

#include <cstdint>

// Code to letter.
constexpr const char* BAM_BASE_LETTERS = "=ACMGRSVTWYHKDBN";
// Code to the letter of its complement.
constexpr const char* BAM_BASE_COMPLEMENT_LETTERS = "=TGKCYSBAWRDMHVN";

struct BamBaseTables {
    uint8_t code[256];        // letter (either case) to code; '=' 0, every other byte 15
    uint8_t complement[256];  // letter (either case) to the code of its complement, else 15
    char pair[256][2];        // a packed byte to its two letters
};

constexpr BamBaseTables bam_make_base_tables() {
    BamBaseTables t{};
    for (int c = 0; c < 256; ++c) t.code[c] = t.complement[c] = 15;
    for (int k = 0; k < 16; ++k) {
        int letter = BAM_BASE_LETTERS[k];
        int lower = letter >= 'A' && letter <= 'Z' ? letter + 32 : letter;
        uint8_t comp = 15;
        for (int m = 0; m < 16; ++m) {
            if (BAM_BASE_LETTERS[m] == BAM_BASE_COMPLEMENT_LETTERS[k]) comp = uint8_t(m);
        }
        t.code[letter] = t.code[lower] = uint8_t(k);
        t.complement[letter] = t.complement[lower] = comp;
    }
    for (int byte = 0; byte < 256; ++byte) {
        t.pair[byte][0] = BAM_BASE_LETTERS[byte >> 4];
        t.pair[byte][1] = BAM_BASE_LETTERS[byte & 15];
    }
    return t;
}

inline constexpr BamBaseTables BAM_BASES = bam_make_base_tables();

// Decodes len bases to letters (no terminator); with reverse set, the reverse complement.
void bam_seq_to_text(int len, const uint8_t* seq, char* out, bool reverse);
// Encodes len letters, two codes per byte, high nibble first; with reverse set, the
// reverse complement. An odd length leaves the low nibble of the last byte 0.
void bam_text_to_seq(int len, uint8_t* out, const char* letters, bool reverse);
