// One read of a realignment target that disagrees with the reference: its scores, its
// tentative new start and CIGAR once a consensus is chosen, and the record that replaces it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "readdata/bam/BamRecord.h"

class Read;
struct Consensus;

class AlignedRead {
public:
    AlignedRead(Read* read, int32_t leadingClip, int32_t trailingClip);
    virtual ~AlignedRead();
    AlignedRead(const AlignedRead&) = delete;
    AlignedRead& operator=(const AlignedRead&) = delete;

    int32_t alignedLength() const;
    // The read's own CIGAR words.
    std::vector<uint32_t> ownCigar() const;
    // New CIGAR = the read's CIGAR between its leading and trailing clip operations.
    void takeCoreCigar();
    // New CIGAR = ops with the read's soft/hard clip runs put back around it.
    void restoreClips(const std::vector<uint32_t>& ops);
    // Final test of a tentative update: a real change moved at most maxMove bases.
    bool acceptUpdate(int32_t maxMove);
    // NM along the new CIGAR against the window; deletions at either end do not count.
    void computeEditTags(std::string_view window, int32_t windowStart);
    // The read's record with the new alignment, MAPQ and OC/OP/NM tags (MD dropped). With
    // handOver the caller owns the result; otherwise it stays cached here.
    BamRecord* toBamRecord(bool handOver);

    Read* read;
    int32_t leadingClip;
    int32_t trailingClip;
    BamRecord* outputRecord = nullptr;
    int32_t nm = 0;
    int32_t newStart = -1;
    std::vector<uint32_t> newCigar;
    int32_t realignedMappingQual;
    int32_t mismatchScore = 0;
    int32_t alignedScore = 0;
};

// Places the read, whose first unclipped base lands at consensus index placement, onto the
// consensus: sets its new start and CIGAR, or clears the CIGAR when the indel does not touch
// it. False, with the read unchanged, for a consensus CIGAR of another shape than
// match-indel or insertion-match.
bool updateRead(const Consensus& consensus, int32_t windowStart, AlignedRead& read,
                int32_t placement);

// MAPQ of an accepted read: +10 up to 254; 255 (unknown) stays.
inline int32_t realignedMapq(int32_t mapq) {
    return mapq == 255 ? 255 : (mapq + 10 < 254 ? mapq + 10 : 254);
}
