// One walker's counting of the short-read repeat statistics: finds the reference tandem
// repeats that start in a window and counts, per repeat, the reads that cross it with the
// reference number of copies and those with whole-copy indels at its first base.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/demo/RepeatStatTable.h"

class Read;

class RepeatStatCounter {
public:
    explicit RepeatStatCounter(const RepeatStatParam& param) : param_(param) {}

    // ref holds the reference bases of [rs, re); loci are those starting in [start, end).
    // Adds the loci that pass the depth and allele-fraction tests into table.
    void countWindow(const char* ref, uint32_t rs, uint32_t re, uint32_t start, uint32_t end,
                     const std::vector<Read*>& reads, RepeatStatTable& table);

    struct Locus {
        uint32_t pos;
        uint32_t unitLength;
        uint32_t copies;
        RepeatCounts counts;
    };
    // The loci of the last window, in position order.
    const std::vector<Locus>& loci() const { return loci_; }

private:
    void findLoci(const char* ref, uint32_t rs, uint32_t re, uint32_t start, uint32_t end);
    void countRead(const Read& read, uint32_t start, uint32_t end);
    Locus* locusAt(uint32_t pos, uint32_t start, uint32_t end) {
        if (pos < start || pos >= end) return nullptr;
        const int32_t i = locusIndex_[pos - start];
        return i < 0 ? nullptr : &loci_[size_t(i)];
    }

    const RepeatStatParam& param_;
    std::vector<Locus> loci_;
    std::vector<int32_t> locusIndex_;  // per window position, -1 for none
};
