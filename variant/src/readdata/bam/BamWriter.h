// Writes a BAM file and builds its BAI index as it goes, also while blocks are compressed
// on the pool; the output stays under a temporary name until it is complete. A part of a sharded
// run (opened without a header) keeps its index data for ParallelBamWriter, which shifts it to
// where the part lands in the joined file.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamImpl.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamIndexHelper.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/io/StagedOutput.h"

class AbandonableOutput;

// One record as the index needs it.
struct BamIndexEntry {
    int32_t tid;
    int32_t pos;
    int32_t end;
    uint16_t flag;
    int64_t offset;  // virtual offset of the record's first byte
};

// A finished part's index: its part builder, or entries not yet given to one.
class BamIndexData : public WriterDataImpl {
public:
    std::vector<BamIndexEntry> entries;
    std::unique_ptr<BamIndexHelper> part;

    // Adds this data to a builder with every offset moved by shift (a part builder is merged,
    // loose entries are added one by one); throws RuntimeError.
    void addTo(BamIndexHelper& builder, int64_t shift);
};

class BamWriter : public ReadWriter {
public:
    BamWriter(const std::string& path, const WriterOptions& options);
    // A writer destroyed before done() leaves its output unfinished: no end-of-file block and
    // no index.
    ~BamWriter() override;

    // Path "-" writes to standard output. The index goes to <path>.bai, or to option
    // "output_index_file" for a whole file with its index. A whole file (with header) and its
    // index are written under temporary names and moved into place by a successful done().
    void open(const char* path, BamHeader* header, bool writeHeader, bool makeIndex) override;
    int done() override;
    int write(const BamRecord* b) override;
    int startAsync(thread_coop* pool) override;

    const std::string& indexPath() const { return indexPath_; }

private:
    static void blockWritten(void* user, int64_t asyncEnd, int64_t realEnd);
    static int64_t memoryQuery(void* user, int flag);
    // Gives the waiting entries to the builder (the final one, else the part builder, made
    // on first use); with an end offset a part builder is ended there.
    void flushEntries(int64_t endOffset);
    int fail();
    void abandon();
    // Throws RuntimeError naming the read and the output when b comes before the last record.
    void checkOrder(const BamRecord* b);

    static constexpr int32_t kNothingWritten = -2;

    std::unique_ptr<BAMImpl> bam_;
    AbandonableOutput* output_ = nullptr;  // owned by bam_'s BGZF stream
    BamHeader* header_ = nullptr;
    std::string indexPath_;
    std::unique_ptr<BamIndex> index_;
    std::unique_ptr<BamIndexHelper> builder_;
    BamIndexData data_;
    thread_coop* pool_ = nullptr;
    // Entries whose offsets still count blocks, oldest first.
    std::deque<BamIndexEntry> asyncBIData_;
    bool failed_ = false;
    StagedOutput staged_;
    StagedOutput stagedIndex_;  // for "output_index_file"
    // The coordinates of the last record written, to name the first one out of order.
    int32_t lastTid_ = kNothingWritten;  // -1 after a read without coordinates
    int32_t lastPos_ = -1;
};
