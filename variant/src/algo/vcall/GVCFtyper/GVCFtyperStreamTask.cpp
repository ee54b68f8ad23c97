// Streamed tasks: loading every input's records over a range on the I/O pool, trimming the
// range so that no record chain is cut, and genotyping it on a thread of the genotyping pool.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "algo/vcall/GVCFtyper/GVCFtyperStream.h"
#include "base/Exception.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Bases before a task and after it for the sites' REF and the annotations' context.
constexpr uint32_t kRefBefore = 10;
// kRefAfter is added past the requested end; a fetch that returns fewer bases than asked means the
// contig ended inside the window.
constexpr uint32_t kRefAfter = 110;

// Several I/O jobs mark the same task at once; relaxed order is enough because the marks are read
// only after submitLoading has waited on every reader future.
void orMark(uint8_t& mark, uint8_t bit) { __atomic_fetch_or(&mark, bit, __ATOMIC_RELAXED); }

}  // namespace

// Records are walked in their stored order: those ending at or before the task start are skipped,
// and the first starting at or after the task end stops the walk. A variant (ALT other than
// <NON_REF>) starting inside the task gets a start mark and inside marks on its later positions.
// Blocks, and variants that began before the task, get covered marks except in variant mode, where
// they are ignored and do not widen the bounds. For example, with task [100,200), a variant at 150
// ending at 153 marks 150 as a start and 151 and 152 as inside, giving first 150 and last 153.
void markSites(GVCFtyper::StreamTask& task, const std::vector<const VCFEvent*>& records,
               bool variantOnly) {
    const int32_t start = int32_t(task.start), end = int32_t(task.end);
    int32_t first = end, last = start;
    uint8_t* marks = task.marks.data();
    for (const VCFEvent* e : records) {
        if (e->end <= start) continue;
        if (e->pos >= end) break;
        const bool block = strcmp(e->column(VCFEvent::kAlt), "<NON_REF>") == 0;
        if (!block && e->pos >= start) {
            orMark(marks[e->pos - start], kVariantStart);
            for (int32_t q = e->pos + 1; q < std::min(e->end, end); ++q)
                orMark(marks[q - start], kVariantInside);
        } else if (!variantOnly) {
            for (int32_t q = std::max(e->pos, start); q < std::min(e->end, end); ++q)
                orMark(marks[q - start], kCovered);
        } else {
            continue;
        }
        first = std::min(first, e->pos);
        last = std::max(last, e->end);
    }
    // Lowers the shared bounds only when this input widens them; a failed compare_exchange reloads
    // seen, so the loop stops as soon as another input has stored a wider bound.
    for (int32_t seen = task.firstStart.load(); seen > first;)
        if (task.firstStart.compare_exchange_weak(seen, first)) break;
    for (int32_t seen = task.lastEnd.load(); seen < last;)
        if (task.lastEnd.compare_exchange_weak(seen, last)) break;
}

void GVCFtyper::Streamer::fetchReference(StreamTask& task, uint32_t from, uint32_t to) {
    // The clamp at zero keeps the subtraction from wrapping, and the uint64 sum keeps to+kRefAfter
    // from overflowing.
    task.refStart = from < kRefBefore ? 0 : from - kRefBefore;
    const uint64_t wanted = uint64_t(to) + kRefAfter;
    const uint32_t want = uint32_t(std::min<uint64_t>(wanted, UINT32_MAX));
    task.bases.resize(size_t(want - task.refStart));
    const int32_t got = reference_->fetch(task.contig, task.refStart, want, &task.bases[0]);
    // A negative fetch result counts as zero bases. For example, with a contig of 1050 bases and
    // want 1110, got is 1050, so refEnd is 1050 and contigEnd is true.
    task.bases.resize(size_t(std::max(got, 0)));
    task.refEnd = task.refStart + uint32_t(std::max(got, 0));
    task.contigEnd = task.refEnd < want;
}

void GVCFtyper::Streamer::load(uint32_t b) {
    auto task = std::make_unique<StreamTask>();
    task->contig = contig_;
    task->start = nextStart_;
    fetchReference(*task, task->start, b);
    // The task is clipped to the bases the contig has.
    task->end = std::min(b, task->refEnd);
    if (task->end <= task->start) {
        // Past the contig end: nothing to read, and nothing left to claim.
        nextStart_ = loadedEnd_ = std::max(b, loadedEnd_);
        return;
    }
    // The bounds start inverted, so the first marked record sets them and an input with no records
    // leaves them as they are.
    task->firstStart = int32_t(task->end);
    task->lastEnd = int32_t(task->start);

    // Window rule: readers never move past the start of the oldest busy task, whose record
    // pointers must stay valid; tasks too far behind are written first.
    while (!queue_.empty()) {
        const StreamTask& front = *queue_.front();
        // Example: with ioWindowSize 1,000,000, a busy front at 2,000,000 and a new end of
        // 3,500,000, the front is written, which waits for its genotyping to finish.
        if (front.busy && uint64_t(front.start) + uint64_t(algo_.ioWindowSize) >= task->end)
            break;
        writeFront();
    }
    // Readers fetch from the oldest queued task's start, or from the new task's start when nothing
    // is queued.
    const uint32_t fetchStart = queue_.empty() ? task->start : queue_.front()->start;

    task->marks.assign(task->end - task->start, 0);
    const size_t inputs = algo_.inputReaders.size();
    task->records.resize(inputs);
    StreamTask* t = task.get();
    if (dbsnp_) {
        VCFCache* reader = dbsnp_.get();
        t->futures.push_back(ioPool_->async([reader, t, fetchStart] {
            reader->fetch(fetchStart, t->end);
            reader->getEvents(t->start, t->end, t->known);
        }));
    }
    // Inputs are split into contiguous groups, about one per I/O worker. For example, 10 inputs on
    // 4 workers give groups [0,3), [3,6), [6,9) and [9,10). Each job fills only its own records
    // slots; only the marks and bounds are shared.
    const size_t workers = std::max<size_t>(ioPool_->workerCount(), 1);
    const size_t group = (inputs + workers - 1) / workers;
    const bool variantOnly = algo_.emitMode == VARIANT;
    for (size_t from = 0; from < inputs; from += group) {
        const size_t to = std::min(inputs, from + group);
        t->futures.push_back(ioPool_->async([this, t, from, to, fetchStart, variantOnly] {
            for (size_t i = from; i < to; ++i) {
                VCFCache& reader = *algo_.inputReaders[i];
                reader.fetch(fetchStart, t->end);
                reader.getEvents(t->start, t->end, t->records[i]);
                markSites(*t, t->records[i], variantOnly);
            }
        }));
    }
    // Only one task loads at a time; it joins the queue in submitLoading.
    loading_ = std::move(task);

    // Depth rule: finished tasks and those beyond the queue depth are written.
    while (!queue_.empty() &&
           (!queue_.front()->busy || queue_.size() > size_t(algo_.ioQueueDepth)))
        writeFront();
}

void GVCFtyper::Streamer::submitLoading() {
    std::unique_ptr<StreamTask> task = std::move(loading_);
    StreamTask& t = *task;
    // Every reader task must end before the task may go, even when one failed.
    std::exception_ptr failure;
    for (std::future<void>& f : t.futures) {
        try {
            f.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    t.futures.clear();
    // The first failure is rethrown only after all jobs have ended, because the jobs hold a raw
    // pointer to the task.
    if (failure) std::rethrow_exception(failure);

    nextStart_ = loadedEnd_ = t.end;
    const int32_t start = int32_t(t.start), end = int32_t(t.end);
    const int32_t first = std::max(t.firstStart.load(), start);
    int32_t last = t.lastEnd.load();
    // At the contig end, no next task exists to take over a record that runs past the end, so the
    // task is not trimmed.
    if (t.contigEnd && t.end == t.refEnd) last = std::min(last, end);
    if (last > end) {
        // A record runs past the end: the task stops before the record chain that crosses
        // it, which the next task genotypes whole; the range up to the record's end is
        // claimed.
        loadedEnd_ = uint32_t(last);
        last = end;
        // Example: in task [100,200), a variant from 195 to 210 marks 196–199 as inside. The scan
        // stops at 195, a start, so this task genotypes up to 195, the next one starts there, and
        // loadedEnd_ becomes 210. If every position is inside, the task keeps its full end.
        for (int32_t q = end - 1; q >= start; --q) {
            if (!(t.marks[size_t(q - start)] & kVariantInside)) {
                nextStart_ = uint32_t(q);
                last = q;
                break;
            }
        }
    }
    // A task with no work is dropped; dropping it releases it with its records.
    if (first >= last) return;  // dropped
    t.firstStart = first;
    t.lastEnd = last;
    // busy is set before queueing, so the window and depth rules in load wait for it. The Done
    // guard clears busy even when process throws.
    t.busy = true;
    StreamTask* raw = task.get();
    queue_.push_back(std::move(task));
    raw->futures.push_back(genoPool_->async([this, raw] {
        struct Done {
            StreamTask* task;
            ~Done() { task->busy = false; }
        } done{raw};
        // Each genotyping worker has its own handler, created one per worker in the constructor.
        // The handler is picked by worker index, so a handler's per-task state is never shared.
        handlers_[size_t(thread_coop::workerIndex())]->process(*raw);
    }));
}

GVCFtyper::StreamEngine::StreamEngine(AlgoContext& walkerCtx, GVCFtyper& algo,
                                      Streamer& streamer)
    : Algo::Engine(walkerCtx, algo), streamer_(streamer) {}

void GVCFtyper::StreamEngine::begin() {
    Algo::Engine::begin();
    steps_.clear();
    // Registers the shard, so pass() makes later shards wait for it.
    streamer_.gate().started(ctx.shard.index);
}

void GVCFtyper::StreamEngine::exec(uint32_t start, uint32_t end) {
    // steps holds the first window's start, then each window end. For example, windows [0,100) and
    // [100,250) give {0,100,250}.
    if (steps_.empty()) steps_.push_back(start);
    steps_.push_back(end);
    needStart = end;  // no reads wanted
}

std::unique_ptr<Algo::Result> GVCFtyper::StreamEngine::end() {
    // Blocks until this shard's turn in shard order; after that, its result counts as in flight
    // until the merge thread calls received().
    streamer_.gate().pass(ctx.shard.index);
    auto result = std::make_unique<StreamResult>();
    result->steps.swap(steps_);
    return result;
}

GVCFtyper::StreamHandler::StreamHandler(AlgoContext& ctx, GVCFtyper& algo,
                                        const GenomicIntervalMap& intervals)
    : GVCFtyper::Engine(ctx, algo), intervals_(intervals), text_(std::make_unique<MallocIOHandle>()) {}

GVCFtyper::StreamHandler::~StreamHandler() = default;

void GVCFtyper::StreamHandler::exec(uint32_t, uint32_t) {
    // Handlers are driven only through process(), never by a walker.
    throw RuntimeError("a streaming handler is not a walker engine");
}

void GVCFtyper::StreamHandler::process(StreamTask& t) {
    const int32_t start = int32_t(t.start);
    const int32_t first = t.firstStart, last = t.lastEnd;
    if (!intervals_.empty()) {
        auto found = intervals_.find(t.contig);
        // A contig with no intervals is skipped whole, so none of its positions are genotyped.
        if (found == intervals_.end()) return;
        // Positions outside every interval are never genotyped.
        int32_t p = first;
        // Intervals are walked in stored order, and p tracks the furthest end seen. For example,
        // with first 100, last 300 and intervals [150,200) and [250,400), the code clears
        // [100,150) and [200,250).
        auto clear = [&](int32_t from, int32_t to) {
            for (int32_t q = std::max(from, first); q < std::min(to, last); ++q)
                t.marks[size_t(q - start)] = 0;
        };
        for (const GenomicInterval& interval : found->second) {
            clear(p, int32_t(std::min<uint32_t>(interval.start, uint32_t(INT32_MAX))));
            p = std::max(p, int32_t(std::min<uint32_t>(interval.end, uint32_t(INT32_MAX))));
        }
        clear(p, last);
    }
    for (InputSite& site : inputSites) site.load(nullptr);
    const size_t inputs = inputSites.size();
    // Positions only increase, so a record passed over by a cursor is never needed again.
    cursors_.assign(inputs, 0);
    task_ = &t;
    for (int32_t p = first; p < last; ++p) {
        const uint8_t mark = t.marks[size_t(p - start)];
        if (mark == 0 || (!(mark & kVariantStart) && emitMode == VARIANT)) continue;
        int starting = 0, covering = 0;
        for (size_t i = 0; i < inputs; ++i) {
            const std::vector<const VCFEvent*>& records = t.records[i];
            size_t& cursor = cursors_[i];
            while (cursor < records.size() && records[cursor]->end <= p) ++cursor;
            const VCFEvent* chosen = nullptr;
            // A record that starts at p wins; otherwise the first record covering p is loaded.
            for (size_t k = cursor; k < records.size(); ++k) {
                const VCFEvent* e = records[k];
                if (e->pos > p) break;
                if (e->end <= p) continue;
                if (e->pos == p) {
                    chosen = e;
                    break;
                }
                if (!chosen) chosen = e;
            }
            if (chosen && chosen->pos == p)
                ++starting;
            else if (chosen)
                ++covering;
            inputSites[i].load(chosen);
        }
        if (starting > 0 || (covering > 0 && emitMode != VARIANT))
            genotypeSite(t.contig, p, t.refStart, t.refEnd, t.bases.data(), t.known);
    }
    // The handler is reused across tasks, so deletion state is cleared here rather than carried
    // into the next one.
    calledDeletions.clear();
    task_ = nullptr;
}

void GVCFtyper::StreamHandler::writeRecord(VCFRecord& rec) {
    // Each record is serialized into the reusable buffer and then copied, together with its span,
    // into the task. The buffer is emptied afterwards, and writeTask later writes the copies in
    // queue order.
    rec.write(*text_, caller.header.samples());
    task_->output.push_back({rec.POS, rec.end,
                             std::string(reinterpret_cast<const char*>(text_->data()),
                                         size_t(text_->length()))});
    text_->resize(0);
    text_->seek(0, SEEK_SET);
}
