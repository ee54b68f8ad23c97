// A read as the algos see it: a decoded view of one alignment. BAMRead is the read of the read
// stream: it owns a private copy of one BamRecord and points its fields into that copy; algos
// derive their own reads from Read.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/bam/BamRecord.h"

struct ReadGroupRecord;

class Read {
public:
    Read() = default;
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    virtual ~Read();

    // The bases as letters (no terminator); may decode on first use.
    virtual const char* getBases() const;
    // Raw Phred values.
    virtual const uint8_t* getQuals() const;
    // Insertion / deletion qualities as Phred + 33 characters, or null when the read has none.
    virtual const char* getInsQuals() const;
    virtual const char* getDelQuals() const;
    // Writes the read as a record into dst, reusing dst's buffer when it is large enough.
    virtual void toBam(BamRecord* dst) const;
    // Points the fields into src's data (src must outlive the read) and copies the numbers.
    // Leaves ownFlags alone.
    virtual void initFromBam(const BamRecord* src);

    // The 24-bit flag word that flag masks test: the SAM flag and the own bits above it.
    uint32_t flagWord() const { return uint32_t(flag) | uint32_t(ownFlags) << 16; }
    // The flag word as letters: 12 columns without own bits, else 23.
    std::string getFlagString() const;
    std::string getCigarString() const;
    // Names in the merged header; null without a read group or for an index out of range.
    const char* getContigName() const;
    const char* getMateContigName() const;

    int32_t inputIndex = 0;
    const char* name = nullptr;
    // Decoded bases; null until getBases has decoded them.
    mutable const char* bases = nullptr;
    const uint8_t* quals = nullptr;
    int32_t len = 0;
    uint8_t mapq = 0;
    // Bits 16 to 22 of the flag word, shifted down.
    uint8_t ownFlags = 0;
    uint16_t flag = 0;
    int32_t tid = -1;
    int32_t pos = 0;
    // One past the last aligned base; equal to pos only for a read whose CIGAR covers no
    // reference, which code needing a span treats as pos + 1.
    int32_t end = 0;
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
    const BamCigarWord* cigar = nullptr;
    int32_t nCigar = 0;
    // The read's group in the merged header (its sample index, and through it the merged
    // contig list); null when unknown.
    const ReadGroupRecord* readGroup = nullptr;
};

class BAMRead : public Read {
public:
    // Copies the record into one buffer with extraRoom spare bytes after its data (for read
    // transforms that grow it in place) and room for the decoded bases at the end. The read
    // is marked malformed when readGroup is null, or when its contig (the record's tid, which
    // must already be an index into the merged contig list) is not in that list or ends
    // before the read does.
    BAMRead(const BamRecord* record, const ReadGroupRecord* readGroup, size_t extraRoom);
    ~BAMRead() override;

    const char* getBases() const override;
    const char* getInsQuals() const override;
    const char* getDelQuals() const override;
    // The owned record with this read's tid, mtid and flag, without its "PG" field.
    void toBam(BamRecord* dst) const override;

    BamRecord bam{};
    // Offset of the "BI" / "BD" value in the record data: 0 not looked up, -1 absent.
    mutable int32_t biOffset = 0;
    mutable int32_t bdOffset = 0;

private:
    const char* indelQuals(const char* tag, int32_t& offset) const;
};

// The CIGAR words as text ("10S90M"); the empty text for no words.
std::string cigarOpsToString(int count, const BamCigarWord* ops);
