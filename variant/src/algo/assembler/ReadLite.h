// The narrow view of a read that amplicon matching and primer clipping need. Positions
// are widened to 64 bits so that fragment arithmetic on odd records cannot wrap.
#pragma once

#include <cstdint>

class Read;

class ReadLite {
public:
    virtual ~ReadLite() = default;
    virtual const char* name() const = 0;
    // Null when the header has no such contig.
    virtual const char* contigName() const = 0;
    virtual const char* mateContigName() const = 0;
    virtual int32_t length() const = 0;
    // The SAM flag bits.
    virtual uint32_t flags() const = 0;
    // The bases as letters; null when the read has none.
    virtual const char* bases() const = 0;
    // 0-based start and exclusive end of the alignment.
    virtual int64_t position() const = 0;
    virtual int64_t alignmentEnd() const = 0;
    virtual int64_t matePosition() const = 0;
    virtual int32_t templateLength() const = 0;
    // Summed S operations at each end of the CIGAR, H operations passed over.
    virtual int32_t leadingSoftClip() const = 0;
    virtual int32_t trailingSoftClip() const = 0;
};

class ReadLiteOnRead : public ReadLite {
public:
    explicit ReadLiteOnRead(const Read& read);
    const char* name() const override;
    const char* contigName() const override;
    const char* mateContigName() const override;
    int32_t length() const override;
    uint32_t flags() const override;
    const char* bases() const override;
    int64_t position() const override;
    int64_t alignmentEnd() const override;
    int64_t matePosition() const override;
    int32_t templateLength() const override;
    int32_t leadingSoftClip() const override { return leading_; }
    int32_t trailingSoftClip() const override { return trailing_; }

private:
    const Read& read_;
    int32_t leading_ = 0;
    int32_t trailing_ = 0;
};
