/*
 * Merges sorted VCF text runs through a priority queue of cursors, each over a read-ahead stream
 * of several runs, writing each line as it is popped and building the index contig by contig
 * through a VCFWriter. The handles and clones must outlive the streams reading them; the header is
 * written before the index takes the contig names; the streams are torn down before the last
 * contig is ended and the writer closed.
 */
#include "readdata/vcf/VcfTextMerge.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <queue>

#include "base/Exception.h"
#include "readdata/vcf/AsyncVcfRecordStream.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfHandle.h"

namespace {

// VcfMergeSkipWrite, read once: set (even empty), records are read and ordered but not written.
bool skipWrite() {
    static const bool value = getenv("VcfMergeSkipWrite") != nullptr;
    return value;
}

using Cursor = VcfRecordStream::FetchState;

struct CursorOrder {
    // The queue's top is the record the loop writes next, so this comparator decides the output
    // order; the loop checks that order against the contig list.
    bool operator()(Cursor* a, Cursor* b) const { return vcf_record_stream_iterator_cmp(a, b); }
};

}  // namespace

// The handle's error code is checked after read, so a failure the handle recorded is reported even
// when read returns normally.
void readVcfHeaderFile(const std::string& path, VCFHeader& header) {
    std::unique_ptr<IOHandle> in = IOHandle::openDecompressed(path, "r");
    if (!in) {
        int err = errno;
        throw RuntimeError(formatMessage("Failed to open file %s: %s", path.c_str(),
                                         IOHandle::openErrorText(path, err)));
    }
    header.read(*in, path);
    if (in->errorCode() != 0) {
        throw RuntimeError(
            formatMessage("Failed to read file %s: %s", path.c_str(), in->errorText()));
    }
}

void mergeVcfTextOutputs(const std::string& name, const std::vector<Contig>& contigs,
                         const VcfRunMap& runs, const std::string& outputPath, VCFHeader* header,
                         int threadCount, thread_coop* pool) {
    // Declared first so that they outlive the streams reading them.
    std::vector<std::unique_ptr<VcfHandle>> handles;
    // Each range becomes its own clone limited to that range; the handle from the file is kept
    // only as the source of its clones.
    std::vector<std::unique_ptr<VcfHandle>> clones;
    for (const auto& entry : runs) {
        handles.push_back(std::make_unique<VcfHandle>(name, &contigs, entry.first));
        for (const auto& range : entry.second) {
            clones.push_back(handles.back()->clone());
            clones.back()->setRange(range.first, range.second);
        }
    }

    VCFWriter writer(name);
    writer.open(outputPath);
    // With a pool, the writer's output work runs on the pool's threads.
    if (pool) writer.setAsync(pool);
    if (header) {
        writer.writeHeader(*header);
    } else if (!runs.empty()) {
        VCFHeader fileHeader;
        readVcfHeaderFile(runs.begin()->first, fileHeader);
        writer.writeHeader(fileHeader);
    }
    // After the header, which installs the header's contigs: the index follows the list.
    writer.index()->setContigNames(contigs);

    const size_t runCount = clones.size();
    // threadCount 8 gives 4 streams; 10 runs then give per = 3 and the slices [0,3), [3,6), [6,9),
    // [9,10).
    const size_t streamCount = size_t(std::max(1, threadCount / 2));
    const size_t per = runCount == 0 ? 1 : (runCount - 1) / streamCount + 1;
    std::vector<std::unique_ptr<AsyncAggregateVcfRecordStream>> streams;
    std::vector<std::unique_ptr<Cursor>> cursors;
    std::priority_queue<Cursor*, std::vector<Cursor*>, CursorOrder> queue;
    for (size_t i = 0; i < streamCount; ++i) {
        size_t from = i * per, to = std::min((i + 1) * per, runCount);
        // With fewer runs than streams, say 2 runs and 4 streams, per is 1 and the slices of
        // streams 2 and 3 are empty and skipped.
        if (from >= to) continue;
        std::vector<VcfHandle*> slice;
        for (size_t k = from; k < to; ++k) slice.push_back(clones[k].get());
        streams.push_back(std::make_unique<AsyncAggregateVcfRecordStream>(slice));
        cursors.push_back(std::make_unique<Cursor>(streams.back().get()));
        Cursor* cursor = cursors.back().get();
        // A stream with no record at all is released at once and never enters the queue.
        if (cursor->fetch()) {
            queue.push(cursor);
        } else {
            cursor->release();
        }
    }

    const bool write = !skipWrite();
    IOHandle* out = writer.output();
    int32_t current = -1, lastPos = 0;
    VCFWriter::Result result;
    while (!queue.empty()) {
        Cursor* top = queue.top();
        const VcfTextRecord& r = *top->current();
        // Runs sorted by another contig order than this list's would come out unsorted.
        if (r.contig < current || (r.contig == current && r.pos < lastPos)) {
            throw RuntimeError(formatMessage(
                "%s: Runs merged into %s are not sorted by its contig list: %s:%d after %s:%d\n",
                name.c_str(), outputPath.c_str(), contigs[size_t(r.contig)].name, r.pos,
                contigs[size_t(current)].name, lastPos));
        }
        lastPos = r.pos;
        // A contig change ends the previous contig's index part and begins the next; the name
        // comes from the contig list, so r.contig must index that list.
        if (r.contig != current) {
            if (current >= 0) {
                writer.endContig(result);
                if (result.ci) writer.index()->addContigIndex(std::move(result.ci));
            }
            writer.beginContig(contigs[size_t(r.contig)].name);
            current = r.contig;
        }
        // With VcfMergeSkipWrite set, nothing is written or indexed, but contigs are still begun
        // and ended. A line at pos 100 with span 3 is indexed as [99, 102), zero-based and
        // half-open.
        if (write) {
            if (out->write(r.text, size_t(r.length)) != r.length) {
                int err = errno;
                throw RuntimeError(formatMessage(
                    "%s: Failed to write to file %s: %s\n", name.c_str(), outputPath.c_str(),
                    out->errorCode() ? out->errorText() : strerror(err)));
            }
            // Lines without a reference span are copied, not indexed.
            if (r.span > 0 && r.pos > 0) writer.indexRecord(r.pos - 1, r.pos - 1 + r.span);
        }
        // Popped before next(), which replaces the record r refers to: the queue must not hold a
        // cursor whose key changes, so it is pushed again under its new record.
        queue.pop();
        top->next();
        if (top->current()) queue.push(top);
    }
    // Cursors go first as they point into the streams; both go before the writer finishes.
    cursors.clear();
    streams.clear();
    // current stays -1 when no record was read, so an empty merge writes the header alone.
    if (current >= 0) {
        writer.endContig(result);
        if (result.ci) writer.index()->addContigIndex(std::move(result.ci));
    }
    writer.close();
}

void mergeVcfTextFiles(const std::string& name, const std::vector<Contig>& contigs,
                       const std::vector<std::string>& paths, const std::string& outputPath,
                       VCFHeader* header, int threadCount, thread_coop* pool) {
    VcfRunMap runs;
    // (0, -1) is the range for a whole file; a path listed twice adds a second range to the same
    // entry, so its lines are merged twice.
    for (const std::string& path : paths) runs[path].emplace_back(0, -1);
    mergeVcfTextOutputs(name, contigs, runs, outputPath, header, threadCount, pool);
}
