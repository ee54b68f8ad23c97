// Making a BAI index by scanning its BAM file.
#include <memory>

#include "base/Exception.h"
#include "readdata/bam/BamImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"

namespace {

// Lets a unique_ptr hand the record to bam_free when build leaves, including by a throw.
struct FreeRecord {
    void operator()(BamRecord* b) const { bam_free(b); }
};

// Turns a failed header or record read into a RuntimeError that carries the reader's error text.
[[noreturn]] void readFailed(BAMImpl& bam) {
    throw RuntimeError(
        formatMessage("Failed to read %s: %s\n", bam.path().c_str(), bam.errorText()));
}

}  // namespace

void BamIndex::build(const std::string& bamPath) {
    BAMImpl bam(bamPath);
    bam.open("r");
    if (bam.readHeader() != 0) readFailed(bam);
    const BamHeader* header = bam.getHeader();
    // Checked before any record, so contigs too long for BAI bins fail at once.
    if (!bam_header_check_index_range(header)) {
        throw RuntimeError(
            formatMessage("Failed to create bam index, contig length out of range\n"));
    }
    clearBins();
    resize(header->n_targets);

    std::unique_ptr<BamRecord, FreeRecord> holder(bam_alloc());
    BamRecord* b = holder.get();
    int64_t firstNoCoor = -1;
    {
        BamIndexHelper helper(*this, bam.tell(), false);
        for (;;) {
            // The offset taken before the read is where this record starts.
            int64_t at = bam.tell();
            int64_t n = bam.readRecord(&b);
            if (n < 0) readFailed(bam);
            if (n == 0) break;
            int r = helper.bi_add(b->tid, b->pos, bam_index_end(b), b->flag, at, bam_qname(b));
            if (r == -2) throw RuntimeError(formatMessage("Failed to add read to bam index\n"));
            // bi_add returns -1 on the first read without coordinates and counts that read itself;
            // finish stores that 1 as noCoor_, and the loop below adds the rest.
            if (r == -1) {
                firstNoCoor = at;
                break;
            }
        }
        // The data ends where the unplaced reads begin, or else at the end of the file.
        helper.endData(firstNoCoor < 0 ? bam.tell() : firstNoCoor, false);
    }
    if (firstNoCoor >= 0) {
        for (;;) {
            int64_t n = bam.readRecord(&b);
            if (n < 0) readFailed(bam);
            if (n == 0) break;
            // A placed read after unplaced ones means the file is not sorted.
            if (b->tid >= 0) {
                throw RuntimeError(formatMessage("Corrupted bam file %s\n", bamPath.c_str()));
            }
            ++noCoor_;
        }
    }
    bam.close();
}
