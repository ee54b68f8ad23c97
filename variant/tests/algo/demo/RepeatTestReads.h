// Reads built from literals for the repeat counting tests: a position, a CIGAR text, the
// bases (or filler) and the pair fields the short-read counting looks at.
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

// A Read whose fields come straight from literals. The inherited cigar and bases pointers point
// into this object's own words_ and bases_, so they are only valid while this object lives.
class LiteralRead : public Read {
public:
    LiteralRead(int32_t position, const std::string& cigarText, uint8_t mappingQuality = 60,
                std::string readBases = "") {
        pos = position;
        mapq = mappingQuality;
        int32_t refLen = 0, queryLen = 0;
        uint32_t n = 0;
        // Digits build up the length n, and each operation letter closes one element. For example,
        // "16M2D" yields the words 16<<4|0 and 2<<4|2, and n is reset to 0 for the next element.
        for (char c : cigarText) {
            if (std::isdigit(static_cast<unsigned char>(c))) {
                n = n * 10 + uint32_t(c - '0');
                continue;
            }
            const uint32_t op = uint32_t(std::string("MIDNSHP=XB").find(c));
            words_.push_back(n << 4 | op);
            if (bam_cigar_consumes_ref(op)) refLen += int32_t(n);
            if (bam_cigar_consumes_read(op)) queryLen += int32_t(n);
            n = 0;
        }
        // For example, "4M3D6M" at position 0 consumes 13 reference bases and 10 query bases, so
        // end is 13.
        end = pos + refLen;
        cigar = words_.data();
        nCigar = int32_t(words_.size());
        // With no bases given, the read gets queryLen 'A's so that len matches the CIGAR. Given
        // bases are used as they are, unchecked against the CIGAR.
        bases_ = readBases.empty() ? std::string(size_t(queryLen), 'A') : readBases;
        bases = bases_.c_str();
        len = int32_t(bases_.size());
    }

private:
    std::vector<BamCigarWord> words_;
    std::string bases_;
};

using LiteralReads = std::vector<std::unique_ptr<LiteralRead>>;

// Non-owning pointers, valid only while reads holds its elements.
inline std::vector<Read*> readPointers(const LiteralReads& reads) {
    std::vector<Read*> out;
    for (const auto& r : reads) out.push_back(r.get());
    return out;
}
