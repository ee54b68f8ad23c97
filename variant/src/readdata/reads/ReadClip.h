// A read cut to the part that lies in the region being processed: a query range and a
// reference range, and optionally a link to the clip of the overlapping mate, inside whose
// overlap the qualities are capped so that one DNA fragment is not counted twice.
//
// Clips hold raw pointers to reads and to each other: the reads, the clip vector and any
// mate-clip vector must outlive the clips, and pairing must come after any sort or copy.
#pragma once

#include <cstdint>
#include <vector>

class Read;

struct ReadClip {
    const Read* read = nullptr;
    // Query range [soff, eoff); query positions count from the read's first base, soft
    // clips included.
    int32_t soff = 0;
    int32_t eoff = 0;
    // Reference range [sloc, eloc).
    uint32_t sloc = 0;
    uint32_t eloc = 0;
    ReadClip* mate = nullptr;
    // The overlap with the mate, as an offset from soff and a length.
    int32_t overlapOffset = 0;
    int32_t overlapLen = 0;
    // The reference span taken for the read's aligned part.
    uint32_t alignedStart = 0;
    uint32_t alignedEnd = 0;
    // Caps inside the overlap: bases equal to the mate's, bases that differ, indel
    // qualities (above 221 means no cap).
    uint8_t capAgree = 20;
    uint8_t capDisagree = 0;
    uint8_t capIndel = 255;

    int32_t length() const { return eoff - soff; }

    // The clip's qualities (raw Phred) with the overlap caps applied. Without a mate, a
    // pointer into the read's qualities; with one, a copy in buffer (eoff - soff bytes).
    const uint8_t* getQuals(uint8_t* buffer) const;
    // The quality at query position p, capped when p lies in the overlap.
    uint8_t getQual(int32_t p) const;
    // Insertion / deletion qualities (Phred + 33) of the clip's bases; "N" for each base
    // when the read has none; capped at capIndel inside the overlap.
    const char* getInsQuals(char* buffer) const;
    const char* getDelQuals(char* buffer) const;

private:
    const char* indelQuals(const char* values, char* buffer) const;
};

// sloc ascending, then compareReads.
bool compareReadClips(const ReadClip& a, const ReadClip& b);

// The plain window clip: the read's aligned part inside [start, end). A window that starts
// before the read keeps its leading soft clip and insertions in the query range, and
// insertions and soft clips right after the window end are kept too.
bool clipRead(const Read* read, uint32_t start, uint32_t end, ReadClip& clip);
// Clips of every read that gives one, sorted by compareReadClips.
void clipReads(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
               std::vector<ReadClip>& clips);
// clipReads, and for each clip the index of the clip with the same read name or -1. When
// more than two share a name, each later one names the first, which names the last.
void clipReadsPairMates(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
                        std::vector<ReadClip>& clips, std::vector<int32_t>& mateIndex);

// Flags of the quality-trimmed clip.
enum : int {
    CLIP_NO_SOFT_CLIPS = 1,           // never use soft-clipped bases
    CLIP_SOFT_CLIPS_IN_FRAGMENT = 2,  // use them only inside a well-defined fragment
    CLIP_NO_SHIFT = 4,                // keep a read whose usable bases are all soft-clipped
};

// The clip of the read's bases from the first to the last of quality at least minQual,
// with soft-clipped bases placed on the reference beside the aligned part.
bool clipReadTrimmed(const Read* read, uint32_t start, uint32_t end, int minQual, ReadClip& clip,
                     int flags);
void clipReadsTrimmed(uint32_t start, uint32_t end, int minQual, const std::vector<Read*>& reads,
                      std::vector<ReadClip>& clips, int flags);

// The site-centred clip over the window [start, end) around site, widened by the magnitude
// of eventLength; bases of quality at most minQual are trimmed from both ends.
bool clipReadToWindow(const Read* read, uint32_t start, uint32_t end, uint32_t site,
                      int32_t eventLength, int minQual, ReadClip& clip);

// Links two clips that overlap on the reference as mates and sets their caps.
bool pairClips(ReadClip& a, ReadClip& b, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel);
// Pairs the clips of each read name whose mate starts before the clip's end.
void pairOverlappingClips(std::vector<ReadClip>& clips, uint8_t capAgree, uint8_t capDisagree,
                          uint8_t capIndel);

// Links a clip with a clip over its mate read where the two reads overlap.
bool pairClipWithMate(ReadClip& clip, ReadClip& mate, uint8_t capAgree, uint8_t capDisagree,
                      uint8_t capIndel);
// For each two reads of one name in reads (mate starting before the read's end), appends a
// clip over the whole mate to mateClips and pairs it with the other read's clip.
void pairOverlappingReadClips(std::vector<ReadClip>& clips, const std::vector<Read*>& reads,
                              std::vector<ReadClip>& mateClips, uint8_t capAgree,
                              uint8_t capDisagree, uint8_t capIndel);
