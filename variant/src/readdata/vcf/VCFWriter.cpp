/*
 * Writes one VCF output while building its index, either as a main writer that owns the output and
 * index or as a clone that writes a worker's temporary file into the shared index. Records are
 * indexed right away at the output's position, or, once compression runs on a pool, queued with
 * their virtual offsets until onBlockWritten learns where their block really landed. Shard files
 * come back through appendTempFile, then merge, then copy: each shard's byte range is copied and
 * its contig index translated into the current one. close finishes the last contig, closes the
 * output, saves the index beside the staged file and publishes both.
 */
#include "readdata/vcf/VCFWriter.h"

#include <cerrno>
#include <cstdio>
#include <map>

#include "base/Exception.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/StagedOutput.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// A handle with no error code that still ended early means the file was shorter than expected, so
// that text stands in for the missing error.
const char* failureText(const IOHandle& h) {
    return h.errorCode() ? h.errorText() : "file truncated";
}

}  // namespace

VCFWriter::VCFWriter(const std::string& name) : VCFWriter(name, GenomeIndex::Param{"vcf"}) {}

VCFWriter::VCFWriter(const std::string& name, const GenomeIndex::Param& param)
    : name_(name), param_(param) {}

VCFWriter::~VCFWriter() {
    // Closing the output reports its last blocks to the indexer: a writer dropped unclosed
    // (a failed shard) closes it while the indexer and its contig index still exist.
    output_.reset();
}

// The clone opens its temporary file through this writer's output (parent_), so that file takes
// the output's format. It shares index_ without owning it; its ownedIndex_ stays null, so the
// clone's close saves no index.
void VCFWriter::initClone(VCFWriter& clone) {
    clone.clone_ = true;
    clone.parent_ = output_.get();
    clone.index_ = index_;
}

// Always a plain VCFWriter with the same name and parameters; initClone marks it as a clone before
// it is opened.
std::unique_ptr<VCFWriter> VCFWriter::clone() {
    auto writer = std::make_unique<VCFWriter>(name_, param_);
    initClone(*writer);
    return writer;
}

// path_ keeps the final name for messages and for openIndexFor, so the index kind follows the real
// path, not the staged one. A clone keeps the shared index_ set by initClone.
void VCFWriter::open(const std::string& path) {
    path_ = path;
    // A main output and its index stay under temporary names until close() succeeds; a
    // clone writes a temporary file already.
    std::string writePath = path;
    if (!clone_) {
        staged_.stage(path);
        staged_.addCompanion(".tbi");
        staged_.addCompanion(".idx");
        writePath = staged_.path();
    }
    // A clone opens through its parent's handle so its file matches the main output's format; a
    // main writer opens by path.
    output_ =
        parent_ ? parent_->openNew(writePath, "w") : IOHandle::openDecompressed(writePath, "w");
    if (!output_) {
        throw RuntimeError(
            formatMessage("%s: Failed to open output file %s\n", name_.c_str(), path.c_str()));
    }
    // Drops any entries and pool left from an earlier open, so indexRecord indexes synchronously
    // until setAsync succeeds again.
    indexer_ = RecordIndexer();
    if (!clone_) {
        ownedIndex_ = openIndexFor(path, param_);
        index_ = ownedIndex_.get();
    }
}

void VCFWriter::writeHeader(VCFHeader& header) {
    if (!header.write(*output_)) {
        throw RuntimeError(formatMessage("%s: Failed to write vcf header to file %s, %s\n",
                                         name_.c_str(), path_.c_str(), output_->errorText()));
    }
    // Clones skip this: they share the main writer's index, which already has its contig names.
    // Contigs of every assembly go in one list, in the header map's order.
    if (!clone_ && index_) {
        std::vector<Contig> contigs;
        for (const auto& assembly : header.getContigs())
            contigs.insert(contigs.end(), assembly.second.begin(), assembly.second.end());
        index_->setContigNames(contigs);
    }
}

void VCFWriter::setAsync(thread_coop* pool) {
    // Only a positive result means blocks are compressed on the pool; setting indexer_.pool is
    // what makes indexRecord queue entries instead of indexing at once.
    if (output_->startAsync(pool, &VCFWriter::onBlockWritten, &indexer_, nullptr) > 0)
        indexer_.pool = pool;
}

int64_t VCFWriter::tell() {
    int64_t offset = output_->seek(0, SEEK_CUR);
    if (offset < 0) {
        throw RuntimeError(formatMessage("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                         path_.c_str(), output_->errorText()));
    }
    return offset;
}

void VCFWriter::checkOutput() {
    if (output_->errorCode() != 0) {
        throw RuntimeError(formatMessage("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                         path_.c_str(), output_->errorText()));
    }
}

// indexer_.ci must always follow current_, or the completion callback would add entries to a
// contig index that was dropped or handed away.
void VCFWriter::setCurrent(std::unique_ptr<GenomeIndex::ContigIndex> ci) {
    current_ = std::move(ci);
    indexer_.ci = current_.get();
}

// Replacing current_ destroys any contig index still held, so callers close or end the previous
// contig first, as merge does with closeContig.
void VCFWriter::startContig(const std::string& contig) {
    setCurrent(index_->newContigIndex(contig));
    current_->start(tell());
}

void VCFWriter::beginContig(const std::string& contig) { startContig(contig); }

// The flush must come first so every queued entry lands in current_ before it is finished. With no
// contig begun, result.ci becomes null.
void VCFWriter::endContig(Result& result) {
    flush();
    if (current_) current_->finish();
    result.ci = std::move(current_);
    setCurrent(nullptr);
}

void VCFWriter::closeContig() {
    if (!current_) return;
    flush();
    // An empty contig index is dropped unless the index is exact, so a contig with no records then
    // has no entry.
    if (current_->count > 0 || param_.exact) {
        current_->finish();
        index_->addContigIndex(std::move(current_));
    }
    setCurrent(nullptr);
}

// Call this right after writing the record: the synchronous entry uses tell(), the offset just
// past the record. The message shows start + 1 as a 1-based position.
void VCFWriter::indexRecord(int32_t start, int32_t end) {
    if (!current_) return;
    if (uint32_t(end) > index_->maxPosition()) {
        throw RuntimeError(formatMessage(
            "%s: Record %s:%d-%d cannot be indexed in %s: a .tbi index holds positions below "
            "%u; write an uncompressed output (indexed by .idx) instead\n",
            name_.c_str(), current_->name.c_str(), start + 1, end, path_.c_str(),
            index_->maxPosition()));
    }
    if (!indexer_.pool) {
        current_->add(uint32_t(start), uint32_t(end), tell());
        return;
    }
    // With pooled compression the real offset is unknown until the block is written, so the entry
    // waits with the handle's virtual offset.
    indexer_.queue.push_back({start, end, output_->virtualOffset()});
}

// Entries are queued in write order, so the loop stops at the first one past this block. Each is
// shifted by realEnd - asyncEnd: with asyncEnd 1000 and realEnd 800, an entry queued at 950 is
// indexed at 750.
void VCFWriter::onBlockWritten(void* user, int64_t asyncEnd, int64_t realEnd) {
    auto* indexer = static_cast<RecordIndexer*>(user);
    while (!indexer->queue.empty() && indexer->queue.front().offset <= asyncEnd) {
        const Pending& p = indexer->queue.front();
        indexer->ci->add(uint32_t(p.start), uint32_t(p.end), realEnd + p.offset - asyncEnd);
        indexer->queue.pop_front();
    }
}

void VCFWriter::flush() {
    if (indexer_.queue.empty()) return;
    // Telling the position waits for every pending block, each reported through the callback.
    tell();
    // A non-empty queue after every block was reported means some entries matched no block.
    if (!indexer_.queue.empty()) {
        throw RuntimeError(formatMessage("%s: Index entries of %s were not placed by its blocks\n",
                                         name_.c_str(), path_.c_str()));
    }
}

int64_t VCFWriter::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int64_t r = output_->vprintf(format, args);
    va_end(args);
    return r;
}

// The temp file is opened through the output's handle, so it is read in the same format it was
// written in.
void VCFWriter::appendTempFile(Result* result, const std::string& tempPath) {
    std::unique_ptr<IOHandle> temp = output_->openNew(tempPath, "r");
    if (!temp) {
        throw RuntimeError(formatMessage("%s: Failed to open temp file %s, %s\n", name_.c_str(),
                                         tempPath.c_str(), IOHandle::openErrorText(tempPath)));
    }
    tempPath_ = tempPath;
    merge(result, temp.get());
    // Everything a shard wrote is indexed and has been copied: anything left would be lost.
    char extra;
    int64_t left = temp->read(&extra, 1);
    if (left < 0) {
        throw RuntimeError(formatMessage("%s: Failed to read from temp file, %s\n", name_.c_str(),
                                         failureText(*temp)));
    }
    if (left > 0) {
        throw RuntimeError(formatMessage("%s: Temp file %s holds data beyond its indexed records\n",
                                         name_.c_str(), tempPath.c_str()));
    }
    temp->close();
}

// A shard on the contig the output is already on continues it. Any other shard closes the current
// contig and starts its own at the output's position. A null result (from close) only closes the
// current contig.
void VCFWriter::merge(Result* result, IOHandle* temp) {
    GenomeIndex::ContigIndex* ci = result ? result->ci.get() : nullptr;
    if (ci && current_ && current_->name == ci->name) {
        if (ci->count > 0) copy(*temp, *ci);
        return;
    }
    closeContig();
    if (ci) {
        startContig(ci->name);
        // A shard whose contig index counts no records still starts the contig; closeContig later
        // drops it unless the index is exact.
        if (ci->count > 0) copy(*temp, *ci);
    }
}

// A BGZF output copies whole blocks where it can and records in map how offsets moved; a plain
// output copies bytes and leaves map empty. Either way current_->merge translates ci's entries
// through map.
void VCFWriter::copy(IOHandle& temp, GenomeIndex::ContigIndex& ci) {
    GenomeIndex::OffsetMap map;
    auto* bgzf = dynamic_cast<BGZFHandle*>(output_.get());
    int r = bgzf ? bgzf->copyRange(&temp, ci.firstOffset, ci.lastOffset, &map)
                 : output_->copyRange(&temp, ci.firstOffset, ci.lastOffset);
    if (r >= 0) {
        current_->merge(ci, map);
        return;
    }
    // A bad seek into a temp file that is not BGZF, while the output is, means the temp file has
    // the wrong format.
    if (r == IOHandle::kCopyBadSeek && bgzf && !dynamic_cast<BGZFHandle*>(&temp))
        throw RuntimeError(formatMessage("%s: Incompatible temp file format\n", name_.c_str()));
    if (r == IOHandle::kCopyWriteFailed) {
        throw RuntimeError(formatMessage("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                         path_.c_str(), output_->errorText()));
    }
    // A plain copy notes the source's failure on the output.
    const char* why = r == IOHandle::kCopyShortSource ? "file truncated"
                      : temp.errorCode()              ? temp.errorText()
                                                      : failureText(*output_);
    throw RuntimeError(
        formatMessage("%s: Failed to read from temp file, %s\n", name_.c_str(), why));
}

void VCFWriter::close() {
    if (output_) {
        // Only a main writer finishes its last contig here; a clone hands its contig over through
        // endContig.
        if (!clone_) merge(nullptr, nullptr);
        if (output_->close() < 0) {
            std::string why = output_->errorText();
            output_.reset();
            // The staged output is discarded on failure, so no partial file is moved into place.
            staged_.discard();
            throw RuntimeError(formatMessage("%s: Failed to close output file %s, %s\n",
                                             name_.c_str(), path_.c_str(), why.c_str()));
        }
        output_.reset();
        indexer_ = RecordIndexer();
    }
    if (!clone_ && ownedIndex_) {
        std::unique_ptr<GenomeIndex> index = std::move(ownedIndex_);
        index_ = nullptr;
        // The index is saved next to the staged path before publish, so the output and its
        // companions are moved into place together.
        if (!index->save(staged_.path())) {
            staged_.discard();
            throw RuntimeError(formatMessage("%s: failed to save index for file %s\n",
                                             name_.c_str(), path_.c_str()));
        }
    }
    staged_.publish();
}
