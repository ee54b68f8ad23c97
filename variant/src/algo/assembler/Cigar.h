// A CIGAR as BAM stores it: one 32-bit word per element, length << 4 | op.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "readdata/bam/BamRecord.h"

// Operation codes: the BAM record's own, under the names the algorithms use.
enum CigarOp : uint32_t {
    CIGAR_M = BAM_CMATCH,
    CIGAR_I = BAM_CINS,
    CIGAR_D = BAM_CDEL,
    CIGAR_N = BAM_CREF_SKIP,
    CIGAR_S = BAM_CSOFT_CLIP,
    CIGAR_H = BAM_CHARD_CLIP,
    CIGAR_P = BAM_CPAD,
    CIGAR_EQ = BAM_CEQUAL,
    CIGAR_X = BAM_CDIFF,
    CIGAR_B = BAM_CBACK,
};

constexpr const char* kCigarOpLetters = BAM_CIGAR_LETTERS;

inline uint32_t cigarElement(uint32_t op, uint32_t len) { return len << 4 | op; }
inline uint32_t cigarOp(uint32_t element) { return element & 0xf; }
inline uint32_t cigarLen(uint32_t element) { return element >> 4; }

// M, I, S, = and X take bases of the query (read, haplotype, alt).
inline bool consumesQuery(uint32_t op) {
    return op == CIGAR_M || op == CIGAR_I || op == CIGAR_S || op == CIGAR_EQ || op == CIGAR_X;
}
// M, D, N, = and X take bases of the reference.
inline bool consumesReference(uint32_t op) {
    return op == CIGAR_M || op == CIGAR_D || op == CIGAR_N || op == CIGAR_EQ || op == CIGAR_X;
}

class Cigar {
public:
    Cigar() = default;
    Cigar(std::initializer_list<uint32_t> elements) : words_(elements) {}

    size_t size() const { return words_.size(); }
    bool empty() const { return words_.empty(); }
    void clear() { words_.clear(); }
    uint32_t operator[](size_t i) const { return words_[i]; }
    uint32_t& operator[](size_t i) { return words_[i]; }
    uint32_t back() const { return words_.back(); }
    uint32_t& back() { return words_.back(); }
    std::vector<uint32_t>::const_iterator begin() const { return words_.begin(); }
    std::vector<uint32_t>::const_iterator end() const { return words_.end(); }
    const uint32_t* data() const { return words_.data(); }
    void reserve(size_t n) { words_.reserve(n); }
    void reverse();

    // Pushes a word as it is, without merging.
    void push_back(uint32_t element) { words_.push_back(element); }

    // Adds len to the last element when it has the same op, else pushes a new element.
    // A length of 0 adds nothing.
    void append(uint32_t op, uint32_t len) {
        if (len == 0) return;
        if (!words_.empty() && cigarOp(words_.back()) == op)
            words_.back() += len << 4;
        else
            words_.push_back(cigarElement(op, len));
    }
    void append(uint32_t element) { append(cigarOp(element), cigarLen(element)); }

    // Sum of the lengths of M, D, N, = and X.
    uint32_t getReferenceLength() const;
    // Sum of the lengths of M, I, S, = and X.
    uint32_t getReadLength() const;

    bool operator==(const Cigar& o) const { return words_ == o.words_; }
    bool operator!=(const Cigar& o) const { return words_ != o.words_; }

private:
    std::vector<uint32_t> words_;
};
