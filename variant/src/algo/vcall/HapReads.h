// The two kinds of record a haplotype caller writes into its haplotype BAM: a candidate
// haplotype as a pseudo-read, and a read realigned to a haplotype or cut to a window. Both own
// their name, bases, qualities and CIGAR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/reads/Read.h"

class Cigar;
class Haplotype;
struct ReadClip;

// A haplotype as a read named "HAPLOTYPE": its bases with qualities 40, mapping quality 60,
// flag 0x40, placed at the haplotype's span with its CIGAR; contig, mate contig and read
// group come from a read of the region.
class HapRead : public Read {
public:
    HapRead(const Haplotype& haplotype, const Read& templateRead);

private:
    std::string name_, bases_;
    std::vector<uint8_t> quals_;
    std::vector<uint32_t> cigar_;
};

class RealignedRead : public Read {
public:
    // The clip's read placed at position with a new CIGAR (deletions before its first other
    // operation move the start); the clip is updated to describe the new read. With
    // softClipEnds a first or last insertion becomes a soft clip.
    RealignedRead(ReadClip& clip, uint32_t position, const Cigar& cigar, int hapIndex,
                  bool softClipEnds);
    // The clip's read keeping its alignment, cut to the clip's window; soft clips that the
    // window places on the reference become matches (which may move the clip's window left).
    // Throws RuntimeError naming the read when the clip does not fit its alignment.
    RealignedRead(bool softClipEnds, ReadClip& clip);

    // The plain record, plus an "RG" tag when the read has a read group.
    void toBam(BamRecord* dst) const override;

    // The haplotype the read was realigned to, -1 when cut from a clip alone.
    int hapIndex = -1;

private:
    void copyRead(const Read& read, int32_t soff, int32_t eoff);
    void appendOp(uint32_t op, uint32_t length);
    void softClipInsertionEnds();
    void point();

    std::string name_, bases_;
    std::vector<uint8_t> quals_;
    std::vector<uint32_t> cigar_;
};
