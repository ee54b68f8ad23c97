// One VCF output, plain or BGZF-compressed (by the ".gz" extension), with its index built while
// it is written (".tbi" or ".idx", see openIndexFor).
//
// Three ways to fill it, after open, optional setAsync and writeHeader:
// - directly: beginContig, records printed on output() each followed by indexRecord, then
//   endContig into a Result whose contig index the caller installs with addContigIndex;
// - by shards: each worker writes through a clone into a temporary file (open, beginContig,
//   records, endContig into the shard's Result, close); the main writer then appends the files
//   in shard order with appendTempFile, copying bytes (whole BGZF blocks where it can) and
//   merging each shard's index by translating offsets;
// - by partial outputs of a distributed run, joined in genome order with merge(path), which
//   checks that their headers agree.
// Finally close, which saves the index. A main output and its index are written under
// temporary names and moved into place by a successful close; a writer deleted before that
// removes them. Every failure throws RuntimeError.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "readdata/index/GenomeIndex.h"
#include "readdata/io/StagedOutput.h"

class IOHandle;
class VCFHeader;
class thread_coop;

class VCFWriter {
public:
    // The writer's part of a shard's result; the results of the algos that write VCF through
    // temporary files derive from it.
    struct Result {
        Result() = default;
        virtual ~Result() = default;
        Result(const Result&) = delete;
        Result& operator=(const Result&) = delete;

        // The shard's contig index; null when the shard wrote no contig.
        std::unique_ptr<GenomeIndex::ContigIndex> ci;
    };

    // Index parameters {"vcf", 0, 0, 0}.
    explicit VCFWriter(const std::string& name);
    VCFWriter(const std::string& name, const GenomeIndex::Param& param);
    // Frees the writer's own state only: owners close a main writer before deleting it (an
    // unclosed main output is removed).
    virtual ~VCFWriter();
    VCFWriter(const VCFWriter&) = delete;
    VCFWriter& operator=(const VCFWriter&) = delete;

    // A writer for a worker: same name and parameters, sharing the index, whose temporary
    // files take the format of this writer's output.
    virtual std::unique_ptr<VCFWriter> clone();
    // Opens the output; a main writer also makes its index.
    virtual void open(const std::string& path);
    // Finishes the last contig, closes the output and (main writer) saves the index.
    virtual void close();
    // Starts a contig index at the output's position.
    virtual void beginContig(const std::string& contig);
    // Waits for pending index entries, finishes the contig index and hands it to the result.
    virtual void endContig(Result& result);
    // Appends a partial output (genome order), its index merged into this one.
    virtual void merge(const std::string& partPath);
    // Writes the header; a main writer gives its contigs to the index.
    virtual void writeHeader(VCFHeader& header);
    // Compresses on the pool (BGZF outputs); index entries then wait for their blocks.
    virtual void setAsync(thread_coop* pool);

    // The record just written covers [start, end) of the current contig.
    void indexRecord(int32_t start, int32_t end);
    // Waits until no index entry is pending.
    void flush();
    // Appends one shard's temporary file and merges its index. Throws when the file is
    // missing, shorter than its index says, or holds data beyond its indexed records.
    void appendTempFile(Result* result, const std::string& tempPath);
    // Free-form text into the output.
    int64_t printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    IOHandle* output() const { return output_.get(); }
    GenomeIndex* index() const { return index_; }
    GenomeIndex::ContigIndex* currentContig() const { return current_.get(); }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    const GenomeIndex::Param& param() const { return param_; }
    bool isClone() const { return clone_; }

protected:
    // Appends a shard's temporary file and merges its contig index (or, with no result,
    // finishes the last contig).
    virtual void merge(Result* result, IOHandle* temp);
    // Copies ci's byte range from the temporary file and merges ci into the current contig.
    virtual void copy(IOHandle& temp, GenomeIndex::ContigIndex& ci);

    // Sets up the fields of a clone of this writer.
    void initClone(VCFWriter& clone);
    // The current contig index becomes a new one for the contig, started at the output's
    // position.
    void startContig(const std::string& contig);
    // Installs the current contig index when it has records or the output is exact, else
    // drops it; afterwards there is none.
    void closeContig();
    // The output's position (a real virtual offset for BGZF).
    int64_t tell();
    // Throws "Failed to write" for the output when it holds an error.
    void checkOutput();
    void setCurrent(std::unique_ptr<GenomeIndex::ContigIndex> ci);
    // Reads a partial output's header up to its first data line (or, with stopAtBlockLine, its
    // first "#FGQB" line), copying it into the output when copyHeader is set and checking its
    // digest against the earlier parts'. Returns the offset just after it.
    int64_t readPartHeader(IOHandle& part, const std::string& partPath, bool copyHeader,
                           bool stopAtBlockLine);
    // Loads a partial output's index (of this writer's index kind); null when it counts no
    // records and may be skipped.
    std::unique_ptr<GenomeIndex> loadPartIndex(const std::string& partPath, bool keepEmpty);
    // Throws InvalidArgument when the partial output is the old file this output replaces.
    void refuseOwnOutput(const std::string& partPath) const;
    // Throws when the contig was already finished in the output.
    void checkOrder(const std::string& contig, const std::string& partPath);
    // Lends a contig index to a result without giving it away.
    template <typename R>
    struct Borrowed : R {
        explicit Borrowed(GenomeIndex::ContigIndex* index) { this->ci.reset(index); }
        ~Borrowed() override { (void)this->ci.release(); }
    };
    // Holds a contig index of a loaded index until the scope ends.
    struct HeldContig {
        HeldContig(GenomeIndex& index, const char* name)
            : index(index), ci(index.getContigIndex(name)) {}
        ~HeldContig() { index.releaseContigIndex(ci); }
        GenomeIndex& index;
        GenomeIndex::ContigIndex* ci;
    };

    std::string name_;
    std::string path_;
    std::unique_ptr<IOHandle> output_;
    IOHandle* parent_ = nullptr;
    std::unique_ptr<GenomeIndex> ownedIndex_;
    GenomeIndex* index_ = nullptr;
    std::unique_ptr<GenomeIndex::ContigIndex> current_;
    GenomeIndex::Param param_;
    bool clone_ = false;
    // The temporary file being appended, for messages.
    std::string tempPath_;

private:
    struct Pending {
        int32_t start;
        int32_t end;
        int64_t offset;
    };
    // What the BGZF layer's completion callback needs.
    struct RecordIndexer {
        GenomeIndex::ContigIndex* ci = nullptr;
        std::deque<Pending> queue;
        thread_coop* pool = nullptr;
    };
    static void onBlockWritten(void* user, int64_t asyncEnd, int64_t realEnd);

    RecordIndexer indexer_;
    // MD5 of the header lines of the first partial output joined; empty before.
    std::string digest_;
    StagedOutput staged_;
};
