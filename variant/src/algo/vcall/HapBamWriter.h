// The BAM of what a haplotype caller saw: per active region the candidate haplotypes as
// pseudo-reads and the reads realigned to the haplotype they support best. Written in shard
// parts: each engine's part writer queues its records, writes them in coordinate order into a
// part file, and the main writer appends the parts in shard order, dropping the records of an
// active region that spans the shard border and that the previous part already wrote.
//
// Parts hold records only (BGZF blocks without a BAM header), written in place.
//
// Every record carries a string tag "ZH" of the form "A<start>_<end>..." naming its active
// region; the merge relies on it.
#pragma once

#include <cstdint>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "readdata/bam/ReadWriter.h"
#include "readdata/reads/OutputHeaderModel.h"

class ReadHeader;
class thread_coop;

// Queue order: contig, position, forward before reverse strand, read name, flag, mapping
// quality, mate contig, mate position, template length.
bool hapBamRecordBefore(const BamRecord* a, const BamRecord* b);

class HapBamWriter {
public:
    // The main writer: the caller's header model with the read groups of the merged input
    // header.
    HapBamWriter(const ReadHeader* inputHeader, const OutputHeaderModel& headerModel,
                 const WriterOptions& options);
    // An engine's part writer, sharing the main writer's header; must not outlive it.
    explicit HapBamWriter(const HapBamWriter& main);
    ~HapBamWriter();
    HapBamWriter& operator=(const HapBamWriter&) = delete;

    // The main writer also writes the index (path + ".bai", or option "output_index_file").
    // With a pool, blocks are compressed on it. Throws RuntimeError naming the path.
    void open(const std::string& path, thread_coop* pool = nullptr);
    // Queues a record (taking it over); it is written by a later flush.
    void add(BamRecord* record);
    // Writes, in queue order, every queued record whose position is below limit.
    void flush(int32_t limit);
    // A part writer first writes everything queued. Then the file (and index) is finished.
    void close();
    // Main writer: appends one part and deletes its file.
    void merge(const std::string& partPath);

    bool isOpen() const { return writer_ != nullptr; }
    bool isClone() const { return isClone_; }
    size_t queued() const { return queue_.size(); }
    const std::string& path() const { return path_; }
    int lastTid() const { return lastTid_; }
    int lastRegionEnd() const { return lastRegionEnd_; }

private:
    struct After {
        bool operator()(const BamRecord* a, const BamRecord* b) const {
            return hapBamRecordBefore(b, a);
        }
    };

    void requireOpen(const char* what) const;
    void write(const BamRecord* record);
    void clearQueue();

    std::priority_queue<BamRecord*, std::vector<BamRecord*>, After> queue_;
    std::shared_ptr<BamHeader> header_;
    WriterOptions options_;
    std::unique_ptr<ReadWriter> writer_;
    std::string path_;
    bool isClone_ = false;
    int lastTid_ = -2;
    int lastRegionEnd_ = 0;
};
