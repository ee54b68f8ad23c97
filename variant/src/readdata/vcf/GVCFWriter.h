// The VCF writer of the variant callers. Besides appending shards and partial outputs it
// repairs the reference blocks their borders cut: one block stays pending between shards, a
// shard's first block joins it when they touch in one band, a block is written only when
// nothing can extend it, and blocks overlapping a shard's first records are trimmed. Partial
// outputs (exact index parameters) keep the blocks at each contig's start and at the file's end
// as "#FGQB" lines, so that joining them repairs blocks across file borders too. Without
// blocks it behaves as a VCFWriter.
#pragma once

#include <memory>
#include <string>

#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFWriter.h"

class GVCFWriter : public VCFWriter {
public:
    // A shard's contig index and the two blocks the shard leaves unwritten.
    struct Result : VCFWriter::Result {
        // The first block the shard completed; or an empty block at its first variant when that
        // came first; or an empty block where its open block starts (or at its end).
        GQBlock head;
        // The block still open at the shard's end; inverted when a variant came last.
        GQBlock tail;
    };

    // The sample key of block records.
    static const char kBlockSample[];

    GVCFWriter(const std::string& name, const GenomeIndex::Param& param);

    std::unique_ptr<VCFWriter> clone() override;
    void merge(const std::string& partPath) override;

    // Writes and resets one block: mode 0 as a GVCF record (normal blocks only), otherwise as
    // an "#FGQB" line; with -1 the contig's indexed range then starts after the line.
    void writeBlock(GQBlock& block, int mode);

    const GQBlock& pending() const { return pending_; }

protected:
    void merge(VCFWriter::Result* result, IOHandle* temp) override;

private:
    // Drops the shard's first records that the pending block already covers, extending or
    // cutting it; positions the temporary file after them.
    void headScan(Result& result, IOHandle& temp);

    GQBlock pending_;
    // Set while the next block of the contig goes out as an "#FGQB" line before its range.
    bool headLine_ = false;
    // The contig of the last contig index begun, for block lines written after it closed.
    std::string contig_;
};
