/*
 * Maps the known symbolic allele texts to 1-byte code spans and back. Each code span points into a
 * static table whose byte i is i, so the span's only byte is its code and its pointer stays valid
 * for the whole run.
 */
#include "readdata/vcf/VCFAllele.h"

#include <cstring>

namespace {

// Codes tried by lookupSymbolicAllele; symbolicText gives text only for kSpanDelSymbolicCode and
// kNonRefSymbolicCode, so every other code is passed over.
constexpr int kSymbolicSlots = 32;

// Byte i holds the value i, so the code span of code c is {kCodeBytes + c, 1}.
constexpr char kCodeBytes[26] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

const char* symbolicText(int code) {
    switch (code) {
        case kSpanDelSymbolicCode:
            return "<*:DEL>";
        case kNonRefSymbolicCode:
            return "<NON_REF>";
        default:
            return nullptr;
    }
}

}  // namespace

const AlleleSpan NON_REF_ALLELE = {kCodeBytes + kNonRefSymbolicCode, 1};
const AlleleSpan SPAN_DEL_ALLELE = {"*", 1};
const AlleleSpan EMPTY_ALLELE = {kCodeBytes, 0};
const std::vector<std::string> NO_SAMPLES;

const char* lookupSymbolicAllele(const char* text, int32_t length) {
    for (int code = 0; code < kSymbolicSlots; ++code) {
        const char* known = symbolicText(code);
        // The length test comes first, so a match is exact: "<NON_REF>" given with length 10 fails
        // even when its first 9 bytes agree.
        if (known && strlen(known) == size_t(length) && memcmp(known, text, size_t(length)) == 0) {
            return kCodeBytes + code;
        }
    }
    return kCodeBytes + kUnknownSymbolicCode;
}

AlleleSpan symbolicAlleleSpan(const char* text, int32_t length) {
    const char* code = lookupSymbolicAllele(text, length);
    // Unknown text yields the table's byte 0; "<DEL>", for example, keeps its own 5-byte span.
    if (*code == kUnknownSymbolicCode) return {text, length};
    return {code, 1};
}

const char* symbolicAlleleText(uint8_t code) {
    const char* text = symbolicText(code);
    return text ? text : ".";
}

std::string alleleToString(const AlleleSpan& allele) {
    if (isSymbolicCode(allele)) return symbolicAlleleText(uint8_t(allele.data[0]));
    return std::string(allele.data, size_t(allele.length));
}
