/*
 * Writes CRAM output either as a complete file or as a part for ParallelCramWriter, cutting
 * containers in write() and encoding them on the calling thread or as tasks on a shared
 * thread_coop pool. flushContainer hands each cut container to a Block; collect waits for the
 * oldest one, adopts its compressor trial state and passes it to writeContainer, so containers
 * reach the file in the order they were cut. A process-wide table, guarded by gPoolMutex, counts
 * every writer's containers in flight per pool. open() must come before write(), and done() drains
 * the pool, closes the output and then publishes or keeps the results.
 */
#include "readdata/cram/CramWriter.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "base/ThreadCoop.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramEncodeSlice.h"
#include "readdata/cram/CramEncodeState.h"
#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramImpl.h"
#include "readdata/cram/CramParts.h"
#include "readdata/cram/ParallelCramWriter.h"
#include "readdata/io/POSIXIOHandle.h"

// Every writer on one pool counts its containers in flight here, so that a writer whose
// pool is busy with other writers' containers helps before adding more.
struct CramWriter::PoolUse {
    // Writers currently attached to this pool; dropBlockPool erases the table entry when this
    // reaches zero.
    int users = 0;
    // Raised when a block's task starts and lowered when the block is collected or abandoned,
    // summed over all writers on the pool.
    std::atomic<int> inFlight{0};
};

namespace {

// Upper bound on blocks per writer: startAsync makes min(worker count, 32) blocks, so no more than
// that many containers of one writer are in flight.
constexpr size_t kMaxBlocks = 32;

// Guards every access to poolTable and each entry's users count; inFlight is atomic and is read
// and changed without it.
std::mutex gPoolMutex;
std::map<thread_coop*, std::unique_ptr<CramWriter::PoolUse>>& poolTable() {
    // A function-local static, so the table is built on first use.
    static std::map<thread_coop*, std::unique_ptr<CramWriter::PoolUse>> table;
    return table;
}

// The writer cuts every container itself before the layer would; a cut anywhere else
// would write a container behind the writer's back.
int refuseLayerFlush(cram_fd* fd) {
    // openCramOutput installs this as fd->flush_container; recording a usage error and returning
    // -1 makes any cut the layer attempts fail.
    cram_fail(fd, CRAM_ERR_USAGE, "CRAM file %s: container cut outside the writer",
              fd->path.c_str());
    return -1;
}

// The open slice is the container's last one and holds all it may.
bool containerFull(const cram_container* c) {
    // A container without encode state holds no records, so it cannot be full.
    const cram_encode_state* st = c->enc.get();
    if (!st) return false;
    const int closed = int(st->slice_records.size());
    // Example with max_slice 4: three closed slices plus an open fourth holding max_slice_records
    // records is full; four closed slices are full regardless.
    return closed >= c->max_slice ||
           (st->slice_open && closed + 1 >= c->max_slice && st->curr_rec >= c->max_slice_records);
}

void waitFor(std::future<void>& task, thread_coop* pool) {
    // Polls instead of blocking so the waiting thread can run queued pool tasks, since the task
    // waited on may sit behind other writers' tasks.
    while (task.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (pool) pool->help(0);
        // The 1 ms wait keeps the loop from spinning when help finds nothing to run.
        if (task.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
    }
    task.get();  // rethrows what the task threw
}

}  // namespace

CramData::~CramData() {
    // A part owns the containers it kept, and they are freed with it.
    for (cram_container* c : containers) cram_free_container(c);
}

std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference,
                                         const WriterOptions& options, BamHeader* header,
                                         bool writeHeader) {
    std::unique_ptr<CRAMImpl> out;
    if (path == "-") {
        // A duplicate of standard output, so the handle gets its own descriptor rather than fd 1.
        const int fd = dup(1);
        if (fd < 0) {
            throw RuntimeError(
                formatMessage("Failed to open file %s, %s\n", path.c_str(), strerror(errno)));
        }
        out = std::make_unique<CRAMImpl>(std::make_unique<POSIXIOHandle>(fd, true), path);
    } else {
        out = std::make_unique<CRAMImpl>(path);
    }
    out->open("w");
    cram_fd* fd = out->descriptor();
    // From here on only CramWriter cuts containers.
    fd->flush_container = refuseLayerFlush;
    WriterOptions handleOptions = options;
    // Both options are consumed by the writers, so the copy given to the handle drops them.
    handleOptions.erase("bases_per_container");
    handleOptions.erase("output_index_file");
    out->setOptions(handleOptions);
    out->setReference(reference);
    if (header) {
        out->setHeader(header);
        if (writeHeader && out->writeHeader() < 0) {
            throw RuntimeError(formatMessage("Failed to write to %s: %s\n", out->path().c_str(),
                                             out->errorText()));
        }
        // The handle keeps no pointer to the caller's header once it has been written.
        out->setHeader(nullptr);
    }
    return out;
}

CramWriter::CramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options)
    : ReadWriter(path, options), reference_(reference) {
    auto it = options_.find("bases_per_container");
    if (it != options_.end()) {
        // The value must parse and be positive, otherwise the option is rejected before anything
        // is opened.
        if (parseInteger(it->second, basesLimit_) != 0 || basesLimit_ <= 0) {
            throw InvalidArgument(formatMessage("%s: Invalid %s value %s\n", "cram_write_options",
                                                "bases_per_container", it->second.c_str()));
        }
        options_.erase(it);
    }
    it = options_.find("output_index_file");
    if (it != options_.end()) {
        indexName_ = it->second;
        // Set even for an empty name, which openCramOutputIndex takes as no index at all.
        hasIndexName_ = true;
        options_.erase(it);
    }
    it = options_.find("multi_ref_per_slice");
    // multi_ref_per_slice stays in options_ and so also reaches the handle; an empty value means
    // 1.
    if (it != options_.end() && !it->second.empty() && parseInteger(it->second, multiRef_) != 0) {
        throw InvalidArgument(formatMessage("%s: Invalid %s value %s\n", "cram_write_options",
                                            "multi_ref_per_slice", it->second.c_str()));
    }
    if (it != options_.end() && it->second.empty()) multiRef_ = 1;
}

CramWriter::~CramWriter() {
    if (out_) abandon();
}

void CramWriter::abandon() {
    failed_ = true;
    if (blockPool_) {
        // Tasks hold the containers: let them end before freeing.
        for (Block* b : blockPool_->inFlight) {
            try {
                // Exceptions from an abandoned task are dropped, because the output is discarded
                // anyway.
                waitFor(b->task, blockPool_->pool);
            } catch (...) {
            }
            cram_free_container(b->container);
            b->container = nullptr;
            // Keeps the pool's shared count right for the other writers still on it.
            blockPool_->use->inFlight.fetch_sub(1);
        }
        blockPool_->inFlight.clear();
        dropBlockPool();
    }
    if (out_) out_->abandon();
    out_.reset();
    index_.reset();
    staged_.discard();
    stagedIndex_.discard();
}

std::unique_ptr<CramIndexHelper> openCramOutputIndex(const std::string& writePath,
                                                     const std::string& outputPath, int nRefs,
                                                     const std::string* indexName,
                                                     StagedOutput& staged, StagedOutput& stagedIndex) {
    if (indexName) {
        std::string name = *indexName;
        if (!name.empty()) {
            stagedIndex.stage(name);
            name = stagedIndex.path();
        }
        return std::make_unique<CramIndexHelper>(writePath, nRefs, &name);
    }
    if (outputPath == "-") {
        const std::string none;
        return std::make_unique<CramIndexHelper>(writePath, nRefs, &none);
    }
    auto index = std::make_unique<CramIndexHelper>(writePath, nRefs, nullptr);
    // Default index files are registered as companions, so staged_.publish renames them together
    // with the output.
    if (!index->craiPath().empty()) staged.addCompanion(".crai");
    if (!index->baiPath().empty()) staged.addCompanion(".bai");
    return index;
}

void CramWriter::open(const char* path, BamHeader* header, bool writeHeader, bool makeIndex) {
    if (!reference_)
        throw InvalidArgument("CramWriter: cram output requires reference");
    ReadWriter::open(path, header, writeHeader, makeIndex);
    writeHeader_ = writeHeader;
    header_ = header;
    currentPath_ = path ? path : outputPath_;
    failed_ = false;
    std::string writePath = currentPath_;
    // Only whole-file output is staged and indexed here; a part is written in place and keeps its
    // index entries in data_.
    if (writeHeader_) {
        staged_.stage(currentPath_);
        writePath = staged_.path();
    }
    if (writeHeader_ && makeIndex_) {
        index_ = openCramOutputIndex(writePath, currentPath_, header ? header->n_targets : 0,
                                     hasIndexName_ ? &indexName_ : nullptr, staged_, stagedIndex_);
    }
    try {
        out_ = openCramOutput(writePath, reference_, options_, header, writeHeader_);
    } catch (...) {
        // Undoes the staging and the index so that a failed open leaves no temporary files behind.
        index_.reset();
        staged_.discard();
        stagedIndex_.discard();
        throw;
    }
    // -2 matches no record's tid, not even the -1 of unmapped records, so the first record always
    // counts as a change of reference; flushContainer then finds no container and returns 0.
    lastRef_ = -2;
    bases_ = 0;
    // A reopened writer encodes synchronously again until a new container's trial state is
    // adopted.
    adopted_ = 0;
}

void CramWriter::lendMetrics(cram_container* c) {
    cram_metrics_to_container(out_->descriptor(), c);
}

bool CramWriter::adoptMetrics(const cram_container* c, bool full) {
    if (cram_metrics_adopt(out_->descriptor(), c, full) < 0) return false;
    ++adopted_;
    return true;
}

int CramWriter::write(const BamRecord* b) {
    if (!out_ || failed_) return setError(EBADF, "the CRAM output is not open");
    if (b->tid != lastRef_) {
        // A change of reference cuts the current container unless several references may share a
        // slice.
        if (!multiRef_ && flushContainer() < 0) return -1;
        lastRef_ = b->tid;
    }
    const int rc = out_->writeRecord(b);
    // Bases are counted even when the record failed, and the writer is then marked failed.
    bases_ += b->l_qseq;
    if (rc < 0) {
        failed_ = true;
        return setError(out_->errorCode(), out_->errorText());
    }
    cram_fd* fd = out_->descriptor();
    // When a cut happens the caller gets flushContainer's 0 or -1 instead of the record's result.
    if (bases_ >= basesLimit_ || (fd->ctr && containerFull(fd->ctr))) return flushContainer();
    return rc;
}

int CramWriter::flushFailed() {
    failed_ = true;
    cram_fd* fd = out_ ? out_->descriptor() : nullptr;
    // The layer's error number wins over errno; with neither and no message, the code is 256 with
    // a generic text.
    const int err = fd && fd->err_no ? fd->err_no : errno;
    if (fd && !fd->err_msg.empty()) return setError(err ? err : 256, fd->err_msg.c_str());
    return err ? setError(err, strerror(err)) : setError(256, "Failed to flush container");
}

int CramWriter::flushContainer() {
    cram_fd* fd = out_->descriptor();
    cram_container* c = fd->ctr;
    if (!c) return 0;
    // Closing the open slice and detaching the container makes the next record start a new one.
    cram_close_container_slice(c);
    fd->ctr = nullptr;
    // Taken before bases_ is reset: true only for a container cut at the bases limit, and
    // adoptMetrics receives it.
    const bool full = bases_ >= basesLimit_;
    bases_ = 0;
    // A container with no records is freed without being written.
    if (!c->enc || c->enc->bams.empty()) {
        cram_free_container(c);
        return 0;
    }
    std::vector<std::vector<CraiEntry>> runs;
    // Per-reference slice runs are needed only to index multi-reference containers.
    if (makeIndex_ && c->multi_seq) runs = cram_slice_runs(c);
    lendMetrics(c);
    BlockPool* bp = blockPool_.get();
    // blocks is empty when the pool has no workers, which also sends every container down the
    // synchronous path.
    if (!bp || bp->blocks.empty() || adopted_ == 0) {
        // Until a container gave the trial state its model, and without workers: here.
        if (cram_encode_container(fd, c) < 0) {
            failed_ = true;
            std::string why = "Failed to encode container: " + cram_container_error(c);
            cram_free_container(c);
            return setError(512, why.c_str());
        }
        // Once a state is adopted, adopted_ is nonzero and later containers can take the pool
        // path.
        adoptMetrics(c, full);
        return writeContainer(c, runs);
    }
    // Write what is finished, oldest first.
    while (!bp->inFlight.empty() &&
           bp->inFlight.front()->task.wait_for(std::chrono::seconds(0)) ==
               std::future_status::ready) {
        Block* b = bp->inFlight.front();
        bp->inFlight.pop_front();
        if (collect(b) < 0) return -1;
    }
    Block* b;
    if (!bp->free.empty()) {
        // Example: with a 4-worker pool and 8 or more containers in flight across all its writers,
        // one queued task runs here before another is added.
        if (bp->use->inFlight.load() >= 2 * int(bp->pool->workerCount())) bp->pool->help(0);
        b = bp->free.back();
        bp->free.pop_back();
    } else {
        // No free block: wait for the oldest container, write it, and reuse the block collect has
        // just freed.
        b = bp->inFlight.front();
        bp->inFlight.pop_front();
        if (collect(b) < 0) return -1;
        // collect pushed b onto free, so pop_back removes b itself.
        bp->free.pop_back();
    }
    bp->use->inFlight.fetch_add(1);
    b->container = c;
    b->runs = std::move(runs);
    b->full = full;
    b->result = 0;
    // The task captures the block and the descriptor; the container stays with the block until
    // collect or abandon takes it.
    b->task = bp->pool->async([b, fd] { b->result = cram_encode_container(fd, b->container); });
    bp->inFlight.push_back(b);
    return 0;
}

int CramWriter::collect(Block* b) {
    BlockPool* bp = blockPool_.get();
    try {
        waitFor(b->task, bp->pool);
    } catch (const std::exception& e) {
        // A task that threw frees its container and returns the block, so abandon will not free it
        // a second time.
        b->result = -1;
        failed_ = true;
        cram_free_container(b->container);
        b->container = nullptr;
        bp->use->inFlight.fetch_sub(1);
        bp->free.push_back(b);
        return setError(512, (std::string("Failed to encode container: ") + e.what()).c_str());
    }
    cram_container* c = b->container;
    b->container = nullptr;
    // The block is free again before the container is written, whatever writeContainer returns.
    bp->use->inFlight.fetch_sub(1);
    bp->free.push_back(b);
    if (b->result < 0) {
        failed_ = true;
        std::string why = "Failed to encode container: " + cram_container_error(c);
        cram_free_container(c);
        return setError(512, why.c_str());
    }
    // Adoption follows collection order, which is cut order, just as on the synchronous path.
    adoptMetrics(c, b->full);
    return writeContainer(c, b->runs);
}

int CramWriter::writeContainer(cram_container* c, const std::vector<std::vector<CraiEntry>>& runs) {
    cram_fd* fd = out_->descriptor();
    // The offset before writing becomes the container's offset, both for index entries and for the
    // part's offsets.
    const int64_t position = ioh_tell(fd->fp);
    const size_t firstEntry = data_.entries.size();
    if (makeIndex_) cram_container_entries(fd, c, position, runs, data_.entries);
    // Cleared so that flushFailed does not report an errno left over from earlier calls.
    errno = 0;
    int rc;
    // Whole-file mode writes and frees the container; part mode writes only the body and keeps the
    // container for the merge.
    if (writeHeader_) {
        rc = cram_flush_container(fd, c);
        cram_free_container(c);
    } else {
        rc = cram_write_container_body(fd, c);
        if (rc == 0) {
            data_.containers.push_back(c);
            data_.offsets.push_back(position);
        } else {
            cram_free_container(c);
        }
    }
    if (rc < 0) {
        // Index entries of a container that was not written are dropped.
        data_.entries.resize(firstEntry);
        return flushFailed();
    }
    if (writeHeader_) feedIndex();
    return 0;
}

void CramWriter::feedIndex() {
    if (index_)
        for (const CraiEntry& e : data_.entries) index_->addEntry(e);
    // Only whole-file mode clears the entries; in part mode they accumulate for done().
    if (writeHeader_) data_.entries.clear();
}

void CramWriter::dropBlockPool() {
    if (!blockPool_) return;
    std::lock_guard<std::mutex> lock(gPoolMutex);
    auto& table = poolTable();
    auto it = table.find(blockPool_->pool);
    // The last writer on a pool removes the pool's entry.
    if (it != table.end() && --it->second->users == 0) table.erase(it);
    blockPool_.reset();
}

int CramWriter::startAsync(thread_coop* pool) {
    if (blockPool_) {
        // Containers already in flight are written in cut order before the pool changes; a failure
        // throws with the kept error text.
        while (!blockPool_->inFlight.empty()) {
            Block* b = blockPool_->inFlight.front();
            blockPool_->inFlight.pop_front();
            if (collect(b) < 0) {
                throw RuntimeError(formatMessage("Failed to write to %s: %s\n",
                                                 currentPath_.c_str(), errorText_.c_str()));
            }
        }
        dropBlockPool();
    }
    if (!pool) return 0;
    auto bp = std::make_unique<BlockPool>();
    bp->pool = pool;
    // For example, 8 workers give 8 blocks and 64 give 32; 0 give none, and flushContainer then
    // encodes synchronously.
    const size_t n = std::min(pool->workerCount(), kMaxBlocks);
    for (size_t i = 0; i < n; ++i) bp->blocks.push_back(std::make_unique<Block>());
    // Filled in reverse so that blocks[0] is the first block taken from the back of free.
    for (auto it = bp->blocks.rbegin(); it != bp->blocks.rend(); ++it) bp->free.push_back(it->get());
    {
        std::lock_guard<std::mutex> lock(gPoolMutex);
        // operator[] creates the entry for a pool that no writer uses yet.
        std::unique_ptr<PoolUse>& use = poolTable()[pool];
        if (!use) use = std::make_unique<PoolUse>();
        ++use->users;
        bp->use = use.get();
    }
    blockPool_ = std::move(bp);
    return 0;
}

int CramWriter::done() {
    // Already closed: -1 only when the last run failed.
    if (!out_) return failed_ ? -1 : 0;
    if (failed_) {
        abandon();
        return -1;
    }
    int r = flushContainer();
    if (r == 0) {
        try {
            // With no pool, this drains every container in flight and detaches from the pool.
            startAsync(nullptr);
        } catch (...) {
            abandon();
            throw;
        }
    }
    if (r < 0 || failed_) {
        abandon();
        return -1;
    }
    // Only a whole file gets its end-of-file container; a part's containers are later appended
    // into another file.
    const int closed = writeHeader_ ? out_->close() : out_->closeWithoutEnd();
    if (closed < 0) {
        setError(out_->errorCode(), out_->errorText());
        abandon();
        return -1;
    }
    out_.reset();
    try {
        if (index_) index_->finish();
        index_.reset();
        if (writeHeader_) {
            // Final names appear only after the output is closed and the index is finished.
            staged_.publish();
            stagedIndex_.publish();
        }
    } catch (...) {
        abandon();
        throw;
    }
    if (!writeHeader_) {
        // The part's data moves out for ParallelCramWriter::mergePart, which casts it back to
        // CramData.
        auto part = std::make_unique<CramData>();
        part->entries.swap(data_.entries);
        part->containers.swap(data_.containers);
        part->offsets.swap(data_.offsets);
        writerData_ = std::move(part);
    }
    return 0;
}

namespace {

std::unique_ptr<ReadWriter> makeCramWriter(const std::string& path, FAHandle* reference,
                                           const WriterOptions& options) {
    return std::make_unique<CramWriter>(path, reference, options);
}

std::unique_ptr<ParallelReadWriter> makeParallelCramWriter(const std::string& path,
                                                           FAHandle* reference,
                                                           const WriterOptions& options) {
    return std::make_unique<ParallelCramWriter>(path, reference, options);
}

// Evaluated during static initialisation, so both factories are registered before any writer is
// made.
const bool kFactoriesInstalled =
    (ReadWriter::setCramFactory(makeCramWriter),
     ParallelReadWriter::setCramFactory(makeParallelCramWriter), true);

}  // namespace
