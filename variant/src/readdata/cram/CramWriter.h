// Writes BamRecords as CRAM: a whole file with its header and index, or a part of a sharded
// output (container bodies only, containers and index entries kept for ParallelCramWriter).
// Containers are cut at a change of reference (unless multi_ref_per_slice), once they hold
// bases_per_container bases, or when full; with a pool they are encoded as pool tasks while
// records go on arriving, and are written, indexed and freed in the order they were cut.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/ReadWriter.h"
#include "readdata/cram/CramCompress.h"
#include "readdata/cram/CramIndexHelper.h"
#include "readdata/io/StagedOutput.h"

class CRAMImpl;
class FAHandle;
class thread_coop;
struct cram_container;
struct cram_fd;

// A finished part: its containers (bodies in the part file, in order) and index entries,
// whose container offsets are the bodies' offsets in the part file.
class CramData : public WriterDataImpl {
public:
    CramData() = default;
    ~CramData() override;
    CramData(const CramData&) = delete;
    CramData& operator=(const CramData&) = delete;

    std::vector<CraiEntry> entries;
    std::vector<cram_container*> containers;  // owned
    std::vector<int64_t> offsets;             // of each container's body in the part
};

// Opens a CRAM output handle: "-" is standard output; the reference installed, options
// applied, the header given (and written with writeHeader). Throws on failure.
std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference,
                                         const WriterOptions& options, BamHeader* header,
                                         bool writeHeader);

// The index of a CRAM output written under `writePath` (the staged name of `outputPath`):
// the explicit index file when one is named (staged too; empty: no index), none for standard
// output, else the output's own .crai and .bai, renamed with it.
std::unique_ptr<CramIndexHelper> openCramOutputIndex(const std::string& writePath,
                                                     const std::string& outputPath, int nRefs,
                                                     const std::string* indexName,
                                                     StagedOutput& staged, StagedOutput& stagedIndex);

class CramWriter : public ReadWriter {
public:
    CramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options);
    // A writer destroyed before done() abandons its output: no end-of-file container, the
    // temporary files removed, an existing output untouched.
    ~CramWriter() override;

    void open(const char* path, BamHeader* header, bool writeHeader, bool makeIndex) override;
    int done() override;
    int write(const BamRecord* b) override;
    // Drains the containers in flight, then encodes on this pool from now on (none: on the
    // writer's thread). Throws RuntimeError when a drained container fails.
    int startAsync(thread_coop* pool) override;

    int64_t basesPerContainer() const { return basesLimit_; }

    // A pool's share among all writers: in the process-wide table.
    struct PoolUse;

private:
    struct Block {
        std::future<void> task;
        cram_container* container = nullptr;
        std::vector<std::vector<CraiEntry>> runs;
        bool full = false;  // cut at the bases limit
        int result = 0;
    };
    struct BlockPool {
        thread_coop* pool = nullptr;
        std::vector<std::unique_ptr<Block>> blocks;
        std::deque<Block*> inFlight;
        std::vector<Block*> free;
        PoolUse* use = nullptr;
    };

    int flushContainer();
    // Gives the container the writer's compressor trial state to start from.
    void lendMetrics(cram_container* c);
    // Takes an encoded container's trial state as the model when it saw enough data; true
    // when it did.
    bool adoptMetrics(const cram_container* c, bool full);
    // Waits for the block's task (running queued pool tasks meanwhile) and writes its
    // container; the block is then free again. 0 or -1 with the error kept.
    int collect(Block* b);
    int writeContainer(cram_container* c, const std::vector<std::vector<CraiEntry>>& runs);
    int flushFailed();
    void feedIndex();
    void dropBlockPool();
    void abandon();

    std::unique_ptr<CRAMImpl> out_;
    FAHandle* reference_;
    std::unique_ptr<CramIndexHelper> index_;
    BamHeader* header_ = nullptr;
    std::unique_ptr<BlockPool> blockPool_;
    CramData data_;
    int64_t basesLimit_ = 10485760;
    int64_t bases_ = 0;
    int lastRef_ = -2;
    int adopted_ = 0;  // containers whose trial state became the model since open
    int multiRef_ = 0;
    std::string indexName_;
    bool hasIndexName_ = false;
    bool failed_ = false;
    StagedOutput staged_;
    StagedOutput stagedIndex_;  // for "output_index_file"
};
