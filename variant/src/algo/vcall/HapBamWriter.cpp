#include "algo/vcall/HapBamWriter.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamWriter.h"
#include <unistd.h>

namespace {

struct HeaderFree {
    void operator()(BamHeader* h) const { bam_header_destroy(h); }
};

// The active region of a record: the numbers after "A" and after the first "_" of its "ZH"
// value. False when the tag is missing or malformed.
bool regionOf(const BamRecord* b, long& start, long& end) {
    const char* zh = bam_aux_as_string(bam_aux_find(b, "ZH"));
    if (!zh || zh[0] != 'A') return false;
    char* stop = nullptr;
    start = strtol(zh + 1, &stop, 10);
    if (stop == zh + 1 || *stop != '_') return false;
    const char* second = stop + 1;
    end = strtol(second, &stop, 10);
    return stop != second;
}

// An inner error's text to quote after our own message: without its prefix and newline.
std::string causeOf(const Exception& e) {
    std::string text = e.what();
    if (text.compare(0, 7, "Error: ") == 0) text.erase(0, 7);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

bool hapBamRecordBefore(const BamRecord* a, const BamRecord* b) {
    // Unplaced records (contig -1) go last.
    if (a->tid != b->tid) return uint32_t(a->tid) < uint32_t(b->tid);
    if (a->pos != b->pos) return a->pos < b->pos;
    const bool ra = a->flag & BAM_FREVERSE, rb = b->flag & BAM_FREVERSE;
    if (ra != rb) return !ra;
    const int names = strcmp(bam_qname(a), bam_qname(b));
    if (names != 0) return names < 0;
    if (a->flag != b->flag) return a->flag < b->flag;
    if (a->mapq != b->mapq) return a->mapq < b->mapq;
    if (a->mtid != b->mtid) return a->mtid < b->mtid;
    if (a->mpos != b->mpos) return a->mpos < b->mpos;
    return a->isize < b->isize;
}

HapBamWriter::HapBamWriter(const ReadHeader* inputHeader, const OutputHeaderModel& headerModel,
                           const WriterOptions& options)
    : options_(options) {
    OutputHeaderModel model = headerModel;
    model.header = inputHeader;
    model.rgLines.clear();  // the inputs' own read groups
    header_.reset(buildSamHeaderText(model), HeaderFree());
}

HapBamWriter::HapBamWriter(const HapBamWriter& main)
    : header_(main.header_), options_(main.options_), isClone_(true) {
    // Parts live only until the merge re-encodes them: compress them fast.
    options_["bam_compression"] = "1";
}

HapBamWriter::~HapBamWriter() { clearQueue(); }

void HapBamWriter::clearQueue() {
    while (!queue_.empty()) {
        bam_free(queue_.top());
        queue_.pop();
    }
}

void HapBamWriter::requireOpen(const char* what) const {
    if (!writer_)
        throw RuntimeError(formatMessage("Haplotype BAM: %s before the output was opened\n", what));
}

void HapBamWriter::open(const std::string& path, thread_coop* pool) {
    clearQueue();
    writer_.reset();
    path_ = path;
    auto writer = std::make_unique<BamWriter>(path, options_);
    try {
        // A part is a bare record stream: the run publishes staged whole files only at its
        // end, and the merge needs the part long before that.
        writer->open(path.c_str(), header_.get(), !isClone_, !isClone_);
    } catch (const Exception& e) {
        throw RuntimeError(formatMessage("Failed to write to %s: %s\n", path.c_str(), causeOf(e).c_str()));
    }
    if (pool) writer->startAsync(pool);
    writer_ = std::move(writer);
    lastTid_ = -2;
    lastRegionEnd_ = 0;
}

void HapBamWriter::add(BamRecord* record) { queue_.push(record); }

void HapBamWriter::write(const BamRecord* record) {
    if (writer_->write(record) < 0)
        throw RuntimeError(
            formatMessage("Failed to write to %s: %s\n", path_.c_str(), writer_->errorText()));
}

void HapBamWriter::flush(int32_t limit) {
    requireOpen("flush");
    while (!queue_.empty() && queue_.top()->pos < limit) {
        BamRecord* record = queue_.top();
        queue_.pop();
        BamRecordPtr owned(record);
        write(record);
    }
}

void HapBamWriter::close() {
    requireOpen("close");
    if (isClone_) flush(INT32_MAX);
    // A writer that fails here leaves its output unfinished, never looking complete.
    std::unique_ptr<ReadWriter> writer = std::move(writer_);
    if (writer->done() < 0)
        throw RuntimeError(
            formatMessage("Failed to write to %s: %s\n", path_.c_str(), writer->errorText()));
}

void HapBamWriter::merge(const std::string& partPath) {
    requireOpen("merge");
    std::unique_ptr<BAMHandle> part;
    try {
        part = BAMHandle::open(partPath, nullptr, false);
    } catch (const Exception& e) {
        throw RuntimeError(formatMessage("Failed to read %s: %s\n", partPath.c_str(), causeOf(e).c_str()));
    }

    BamRecordPtr record(bam_alloc());
    BamRecord* b = record.get();
    bool skipping = true, any = false;
    long start = 0, end = 0;
    int64_t got;
    while ((got = part->readRecord(&b)) > 0) {
        if (!regionOf(b, start, end))
            throw RuntimeError(formatMessage(
                "Failed to read %s: %s\n", partPath.c_str(),
                (std::string("record ") + bam_qname(b) + " has no \"ZH\" active-region tag")
                    .c_str()));
        any = true;
        if (skipping && b->tid == lastTid_) {
            if (start < lastRegionEnd_) continue;  // the previous part wrote this region
            skipping = false;
        }
        write(b);
    }
    if (got < 0)
        throw RuntimeError(
            formatMessage("Failed to read %s: %s\n", partPath.c_str(), part->errorText()));
    if (any) {
        lastTid_ = b->tid;
        lastRegionEnd_ = int(end);
    }
    part->close();
    part.reset();
    unlink(partPath.c_str());
}
