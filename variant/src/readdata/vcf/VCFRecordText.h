// Pieces of a VCF data line shared by the record printer and the direct block-record printer.
#pragma once

#include <cstdint>
#include <string>

// A REF base as printed: ACGT in upper case, anything else as N.
inline char printedRefBase(char base) {
    switch (base) {
        case 'A':
        case 'a':
            return 'A';
        case 'C':
        case 'c':
            return 'C';
        case 'G':
        case 'g':
            return 'G';
        case 'T':
        case 't':
            return 'T';
        default:
            return 'N';
    }
}

inline void appendRefBases(std::string& text, const char* bases, int32_t length) {
    for (int32_t i = 0; i < length; ++i) text += printedRefBase(bases[i]);
}
