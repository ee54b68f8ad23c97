// Removes palindromic read ends from properly paired reads: when a read's leading (or
// trailing) soft clip or insertion, with a few aligned bases next to it, read backwards and
// complemented matches the reference at the far end of the read's fragment, the clip becomes
// a hard clip and its bases go. Needs the reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/ReadFilter.h"

class BAMRead;

// Where the reference is compared with a qualifying read's clipped end.
struct PalindromeWindow {
    int64_t start = 0;  // reference window [start, end), 0-based
    int64_t end = 0;
    int32_t clip = 0;      // length of the clip operation
    int32_t compared = 0;  // bases compared: clip + min_palindrome_size, at most the read's
    bool atStart = false;  // the clip is the first CIGAR operation (template length > 0)
};

class ClipPalindromeReadTransform : public ReadFilter {
public:
    explicit ClipPalindromeReadTransform(std::string name) : ReadFilter(std::move(name)) {}

    Read* apply(Read* read) override;
    // min_palindrome_size=INT (2 or more) and min_match_fraction=FLOAT (0 to 1).
    bool parse(const char* params) override;
    // Fails, with a message, without a reference.
    bool init(const ReadHeader* header, FAHandle* reference, thread_coop* pool) override;
    // Same parameters, the given reference (not null), an empty window cache.
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;

    static void printHelp(const char* name);

    // The window of a read that qualifies for clipping; false leaves the read alone.
    bool palindromeWindow(const BAMRead& read, PalindromeWindow& window) const;

    double minMatchFraction() const { return minMatchFraction_; }
    int32_t minPalindromeSize() const { return minPalindromeSize_; }

private:
    // The reference bases of [start, end) of a contig, served from the last window when it
    // holds them; null for an empty window, one that runs past the contig's end, or an
    // unknown contig.
    const char* fetchWindow(const char* contig, uint32_t start, uint32_t end);
    // The input with its clip turned into a hard clip and the clip's bases removed.
    Read* clipRead(const BAMRead& read, const PalindromeWindow& window);

    FAHandle* reference_ = nullptr;
    std::string cachedContig_;
    bool haveContig_ = false;
    uint32_t contigLength_ = 0;
    uint32_t cachedStart_ = 0;
    uint32_t cachedEnd_ = 0;
    std::vector<char> window_;

    // Reused for every clipped read.
    std::vector<uint32_t> cigar_;
    BamRecordPtr scratch_;

    double minMatchFraction_ = 0.9;
    int32_t minPalindromeSize_ = 5;
};
