// Allele bytes as VCF records hold them: spans into memory the caller keeps alive. A symbolic
// allele the system knows is a 1-byte span whose byte is a small code, expanded to its text
// only when printed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AlleleSpan {
    const char* data;
    int32_t length;
};

// Codes of the known symbolic alleles; code 0 stands for an unknown one.
constexpr uint8_t kUnknownSymbolicCode = 0;
constexpr uint8_t kSpanDelSymbolicCode = 4;  // "<*:DEL>"
constexpr uint8_t kNonRefSymbolicCode = 14;  // "<NON_REF>"

// The "<NON_REF>" allele.
extern const AlleleSpan NON_REF_ALLELE;
// The one-character spanning-deletion allele "*".
extern const AlleleSpan SPAN_DEL_ALLELE;
extern const AlleleSpan EMPTY_ALLELE;
extern const std::vector<std::string> NO_SAMPLES;

// The code string of a symbolic allele text ("<NON_REF>" or "<*:DEL>" with exactly `length`
// characters): a pointer to its code byte, to be used as a 1-byte span. Any other text gives
// code 0, which read as a C string is empty.
const char* lookupSymbolicAllele(const char* text, int32_t length);

// The span a decoded allele should get: the code span of a known symbolic allele, otherwise
// the text itself, so that an unknown symbolic allele such as "<DEL>" keeps its text.
AlleleSpan symbolicAlleleSpan(const char* text, int32_t length);

// True for a 1-byte span holding a code byte (below ' '), which never prints as itself.
inline bool isSymbolicCode(const AlleleSpan& allele) {
    return allele.length == 1 && static_cast<uint8_t>(allele.data[0]) < ' ';
}

// The printed text of a code span: "<*:DEL>", "<NON_REF>", or "." for a code whose text was
// never kept (a control byte must never reach a VCF line).
const char* symbolicAlleleText(uint8_t code);

// The allele as text: code spans give their printed text, other spans their bytes.
std::string alleleToString(const AlleleSpan& allele);
