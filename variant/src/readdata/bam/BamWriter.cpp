/*
 * Writes records through BAMImpl onto an AbandonableOutput and, when indexing, keeps a
 * BamIndexEntry per record holding the virtual offset of its start. Without a pool that offset
 * comes from tell(). With a pool it comes from the BGZF stream's virtualOffset, and blockWritten
 * turns such entries into real offsets once their block is written. Entries wait in data_.entries
 * and reach a builder in batches: the whole-file builder made in open() when there is a header,
 * else a part builder that done() hands to writerData_ with any leftover entries. A failure marks
 * the writer failed, and done() or the destructor then abandons the output.
 */
#include "readdata/bam/BamWriter.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "base/ThreadCoop.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/io/AbandonableOutput.h"
#include "readdata/io/POSIXIOHandle.h"

namespace {

// Number of entries collected before write() hands them to the builder.
constexpr size_t kEntryBatch = 1024;

int32_t indexEnd(const BamRecord* b) { return int32_t(bam_index_end(b)); }

// Only a return of -2 from bi_add is treated as an error.
void addEntry(BamIndexHelper& builder, const BamIndexEntry& e, int64_t shift) {
    if (builder.bi_add(e.tid, e.pos, e.end, e.flag, e.offset + shift, nullptr) == -2) {
        throw RuntimeError(formatMessage("Failed to add read to bam index\n"));
    }
}

}  // namespace

void BamIndexData::addTo(BamIndexHelper& builder, int64_t shift) {
    if (part) {
        builder.merge(*part, part->baseContig(), shift, true);
        return;
    }
    for (const BamIndexEntry& e : entries) addEntry(builder, e, shift);
}

BamWriter::BamWriter(const std::string& path, const WriterOptions& options)
    : ReadWriter(path, options) {}

BamWriter::~BamWriter() {
    // A writer still holding bam_ never completed done(), so its output is abandoned.
    if (bam_) abandon();
}

// The staged file and index are discarded, not published, and every handle is dropped so that
// open() can start over.
void BamWriter::abandon() {
    if (output_) output_->abandon();
    bam_.reset();  // closing fails at the abandoned output: no end-of-file block
    output_ = nullptr;
    builder_.reset();
    index_.reset();
    staged_.discard();
    stagedIndex_.discard();
}

// Stores the stream's error, or EBADF when there is no stream, and marks the writer failed so that
// later write() calls fail at once.
int BamWriter::fail() {
    failed_ = true;
    return setError(bam_ ? bam_->errorCode() : EBADF, bam_ ? bam_->errorText() : strerror(EBADF));
}

// An earlier output still open is abandoned, and all error and order state is reset.
void BamWriter::open(const char* path, BamHeader* header, bool writeHeader, bool makeIndex) {
    if (bam_) abandon();
    writeHeader_ = writeHeader;
    makeIndex_ = makeIndex;
    header_ = header;
    failed_ = false;
    errorCode_ = 0;
    errorText_.clear();
    currentPath_ = path ? path : outputPath_;
    indexPath_ = currentPath_ + ".bai";
    auto option = options_.find("output_index_file");
    // The index path option counts only for a whole file with an index; a part keeps <path>.bai.
    const bool ownIndexPath = writeHeader && makeIndex && option != options_.end();
    if (ownIndexPath) indexPath_ = option->second;

    // A whole file goes under a temporary name until done(); a part already has one.
    std::string writePath = currentPath_;
    std::string writeIndexPath = indexPath_;
    if (writeHeader) {
        staged_.stage(currentPath_);
        writePath = staged_.path();
        if (ownIndexPath) {
            stagedIndex_.stage(indexPath_);
            writeIndexPath = stagedIndex_.path();
        } else if (makeIndex) {
            // Without its own path, the index is a companion of the staged file, named after it
            // with .bai.
            staged_.addCompanion(".bai");
            writeIndexPath = writePath + ".bai";
        }
    }

    std::unique_ptr<IOHandle> io;
    if (writePath == "-") {
        // A duplicate of standard output gives the handle its own descriptor.
        int fd = dup(1);
        if (fd >= 0) io = std::make_unique<POSIXIOHandle>(fd, true);
    } else {
        io = IOHandle::open(writePath, "w");
    }
    if (!io) {
        // errno is read at once, before later calls can change it.
        int err = errno;
        throw RuntimeError(formatMessage("Failed to open %s: %s\n", currentPath_.c_str(),
                                         IOHandle::openErrorText(writePath, err)));
    }
    auto guarded = std::make_unique<AbandonableOutput>(std::move(io));
    output_ = guarded.get();
    bam_ = std::make_unique<BAMImpl>(std::move(guarded), currentPath_);
    char mode[16] = "w";
    // A set level_ goes into the mode, so level 6 gives "w6"; otherwise the mode stays "w".
    if (level_ >= 0) snprintf(mode, sizeof mode, "w%d", level_);
    bam_->open(mode);

    builder_.reset();
    index_.reset();
    if (header && writeHeader) {
        bam_->setHeader(header);
        if (bam_->writeHeader() != 0) {
            failed_ = true;
            throw RuntimeError(formatMessage("Failed to write to %s: %s\n", currentPath_.c_str(),
                                             bam_->errorText()));
        }
        bam_->setHeader(nullptr);
        if (makeIndex) {
            if (!bam_header_check_index_range(header)) {
                failed_ = true;
                throw RuntimeError(
                    formatMessage("Failed to create bam index, contig length out of range\n"));
            }
            index_ = std::make_unique<BamIndex>(writeIndexPath, header->n_targets);
            // The builder starts at the offset just past the header, where the first record goes.
            builder_ = std::make_unique<BamIndexHelper>(*index_, bam_->tell(), true);
            builder_->setSource(outputPath_);
        }
    }
    // Batched entries, the part builder, pending async entries and the order state all start empty
    // for each output.
    data_.entries.clear();
    data_.part.reset();
    asyncBIData_.clear();
    pool_ = nullptr;
    lastTid_ = kNothingWritten;
    lastPos_ = -1;
}

void BamWriter::checkOrder(const BamRecord* b) {
    // The index needs coordinate order; checked here, where the read's name is at hand.
    if (b->tid < 0) {
        lastTid_ = -1;
        return;
    }
    // kNothingWritten lets the first mapped read pass. After a read without coordinates has set
    // -1, any mapped read is out of order, as is a smaller tid, or a smaller pos on the same tid.
    if (lastTid_ == -1 || b->tid < lastTid_ || (b->tid == lastTid_ && b->pos < lastPos_))
        throwUnsortedRead(bam_qname(b), lastTid_, lastPos_, b->tid, b->pos, outputPath_);
    lastTid_ = b->tid;
    lastPos_ = b->pos;
}

int BamWriter::startAsync(thread_coop* pool) {
    if (!bam_) return 0;
    int r = bam_->startAsync(pool, &BamWriter::blockWritten, this, &BamWriter::memoryQuery);
    // Offsets count blocks only while blocks really go to the pool.
    pool_ = r == 1 && pool && pool->workerCount() > 0 ? pool : nullptr;
    return r;
}

void BamWriter::blockWritten(void* user, int64_t asyncEnd, int64_t realEnd) {
    auto* w = static_cast<BamWriter*>(user);
    // Without an index there are no entries to move.
    if (!w->makeIndex_) return;
    // Entries move to the list here; the builder sees them on the writer's next call, so
    // that an index error is raised there and never inside the compression layer.
    while (!w->asyncBIData_.empty() && w->asyncBIData_.front().offset <= asyncEnd) {
        BamIndexEntry e = w->asyncBIData_.front();
        w->asyncBIData_.pop_front();
        // The offset counted async blocks; adding realEnd - asyncEnd turns it into the offset in
        // the real file.
        e.offset += realEnd - asyncEnd;
        w->data_.entries.push_back(e);
    }
}

int64_t BamWriter::memoryQuery(void* user, int flag) {
    // Only query 0 is answered, from the option async_pool_mem; a missing or unparsable value
    // gives 0.
    if (flag != 0) return 0;
    auto* w = static_cast<BamWriter*>(user);
    auto it = w->options_.find("async_pool_mem");
    int64_t bytes = 0;
    if (it == w->options_.end() || parseInteger(std::string_view(it->second), bytes) != 0) return 0;
    return bytes;
}

void BamWriter::flushEntries(int64_t endOffset) {
    if (!makeIndex_) return;
    std::vector<BamIndexEntry>& entries = data_.entries;
    // The whole-file builder when there is one, else the part builder, which is made from the
    // first entry's tid and pos.
    BamIndexHelper* builder = builder_ ? builder_.get() : data_.part.get();
    if (!builder && !entries.empty()) {
        data_.part = std::make_unique<BamIndexHelper>(entries.front().tid, entries.front().pos);
        builder = data_.part.get();
    }
    for (const BamIndexEntry& e : entries) addEntry(*builder, e, 0);
    entries.clear();
    // Only a part builder is ended here; done() ends the whole-file builder past the end-of-file
    // block.
    if (endOffset >= 0 && builder && builder == data_.part.get()) {
        builder->endData(endOffset, true);
    }
}

int BamWriter::write(const BamRecord* b) {
    if (!bam_ || failed_) {
        return setError(errorCode_ ? errorCode_ : EBADF,
                        errorText_.empty() ? strerror(EBADF) : errorText_.c_str());
    }
    try {
        // The 36 bytes are the block size word and core that precede data_len bytes of data.
        bam_->flushTry(size_t(b->data_len) + 36);
        if (makeIndex_) {
            checkOrder(b);
            // A full batch goes to the builder before this entry is added, so index errors are
            // raised from write().
            if (data_.entries.size() >= kEntryBatch) flushEntries(-1);
            if (pool_) {
                asyncBIData_.push_back(
                    {b->tid, b->pos, indexEnd(b), b->flag, bam_->bgzf()->virtualOffset()});
            } else {
                // The offset is taken before writeRecord, so it is where the record's first byte
                // goes.
                data_.entries.push_back({b->tid, b->pos, indexEnd(b), b->flag, bam_->tell()});
            }
        }
    } catch (...) {
        // An order or index error leaves the writer failed, so done() abandons the output.
        failed_ = true;
        throw;
    }
    if (bam_->writeRecord(b) != 0) return fail();
    return 0;
}

int BamWriter::done() {
    if (!bam_) return setError(EBADF, strerror(EBADF));
    if (failed_) {
        // The output is incomplete: leave it without an end-of-file block and an index.
        abandon();
        if (errorText_.empty()) setError(EIO, "the output failed earlier");
        return -1;
    }
    int64_t end = -1;
    // end is taken after flushing but before close() adds the end-of-file block, so it is where
    // that block starts.
    if (bam_->flush() != 0 || (end = bam_->tell()) < 0 || bam_->close() != 0) {
        int r = fail();
        abandon();
        return r;
    }
    bam_.reset();
    output_ = nullptr;
    assert(asyncBIData_.empty());
    pool_ = nullptr;
    try {
        flushEntries(end);
        if (!makeIndex_) {
            staged_.publish();
            return 0;
        }
        // The end offset's block address is advanced by kBgzfEofSize and its within-block part set
        // to zero, so block address 5000 becomes 5000 + kBgzfEofSize.
        if (builder_) {
            // A whole file: its index ends just past the end-of-file block.
            builder_->endData(((end >> 16) + kBgzfEofSize) << 16, false);
            builder_.reset();
            index_->finish();
            index_.reset();
            staged_.publish();
            stagedIndex_.publish();
            return 0;
        }
    } catch (...) {
        // An index error discards the staged file and index, so nothing incomplete reaches the
        // final paths.
        failed_ = true;
        builder_.reset();
        index_.reset();
        staged_.discard();
        stagedIndex_.discard();
        throw;
    }
    // A part: its entries and part builder pass to writerData_, to be shifted into place when the
    // parts are joined.
    auto data = std::make_unique<BamIndexData>();
    data->entries.swap(data_.entries);
    data->part = std::move(data_.part);
    writerData_ = std::move(data);
    return 0;
}
