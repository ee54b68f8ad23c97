// One walker's measurement of the long-read repeat model: finds the reference tandem
// repeats that begin in a window, drops those right after a known variant, and for each
// repeat counts the copies every cleanly spanning read shows. Repeats whose reads agree with
// the reference count enter the copy table.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "algo/demo/RepeatModelTable.h"

class Read;

class RepeatScanner {
public:
    explicit RepeatScanner(const RepeatModelParam& param) : param_(param) {}

    struct Candidate {
        uint32_t pos = 0;  // first base of the repeat
        uint32_t unitLength = 0;
        uint32_t copies = 0;
    };

    // ref holds the reference of [lo, top); repeats beginning in (start, end] are measured.
    // knownSites: 0-based positions of known variants; the repeat beginning right after one
    // is dropped.
    void scanWindow(const char* ref, uint32_t lo, uint32_t top, uint32_t start, uint32_t end,
                    const std::vector<Read*>& reads, const std::vector<uint32_t>& knownSites,
                    RepeatCopyTable& table);

    // What one read shows over one repeat: the bases it gains (negative: loses) and the
    // query span of the blocks that decided it (start = read length, end = 0 when none did).
    struct ReadLength {
        int64_t delta = 0;
        int32_t queryStart = 0;
        int32_t queryEnd = 0;
    };

    // The measurement both repeat algos share. Finds the repeats beginning in (start, end]
    // and piles up the errors of the reads of mapping quality high enough to be measured.
    void prepareWindow(const char* ref, uint32_t lo, uint32_t top, uint32_t start, uint32_t end,
                       const std::vector<Read*>& reads);
    // The reads prepareWindow kept, in their order.
    const std::vector<Read*>& usedReads() const { return used_; }
    // The length a read spanning the repeat shows; false for a read too noisy to trust.
    bool measureRead(const Read& read, const char* ref, uint32_t lo, const Candidate& c,
                     ReadLength& out) const;

    // The candidates of the last window before the known-site drop.
    const std::vector<Candidate>& candidates() const { return candidates_; }
    // Repeats left out because the key cannot hold more than 255 copies.
    uint64_t overlongRepeats() const { return overlong_; }

private:
    void findCandidates(const char* ref, uint32_t lo, uint32_t top, uint32_t start, uint32_t end);
    bool useRead(const Read& read) const;
    void pileErrors(const Read& read, const char* ref, uint32_t lo, uint32_t top);
    // The copies the read shows, or -1 for a read too noisy to trust.
    int readCopies(const Read& read, const char* ref, uint32_t lo, const Candidate& c) const;
    bool accept(const Candidate& c, uint32_t bad, uint32_t good) const;

    const RepeatModelParam& param_;
    std::vector<Candidate> candidates_;
    std::vector<Read*> used_;
    std::vector<int32_t> pile_;
    std::map<int, uint32_t> histogram_;
    uint64_t overlong_ = 0;
};
