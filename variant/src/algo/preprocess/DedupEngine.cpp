// The duplicate-marking engine: windows that trail the walker by readahead bases, the
// score-info lines of each window's positions, the window operation of the algo's
// function, and every read written once, in stream order.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/preprocess/Dedup.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/vcf/VCFCache.h"

namespace {

using C = DedupCounters;

// Caps at UINT32_MAX so adding readahead near the top of the range cannot wrap.
uint32_t clampedEnd(int64_t position) { return uint32_t(std::min<int64_t>(UINT32_MAX, position)); }

}  // namespace

// With a collector, begin, exec, exec_no_coor and end all delegate to the collector's engine, so
// nothing else is set up.
Dedup::Engine::Engine(AlgoContext& walkerCtx, Dedup& algo)
    : Algo::Engine(walkerCtx, algo), dedup_(algo), mates_("score info") {
    if (ReadWriterAlgo* writer = algo.writer())
        writerEngine_.reset(static_cast<ReadWriterAlgo::Engine*>(writer->newEngine(walkerCtx)));
    if (LocusCollector* collector = algo.collector()) {
        collectorEngine_.reset(static_cast<LocusCollector::Engine*>(collector->newEngine(walkerCtx)));
        return;
    }
    // Readers and filters are cloned so each engine holds its own.
    for (const std::unique_ptr<VCFCache>& reader : algo.scoreInfo())
        scoreInfo_.push_back(reader->clone());
    counters_.resize(algo.libraryCount());
    histograms_.assign(algo.libraryCount(), makeOpticalDuplicateStat());
    for (const std::unique_ptr<ReadFilter>& filter : algo.filters())
        filters_.push_back(filter->clone(walkerCtx.reference));
}

// A names file still open here was never closed by closeShardNames, so it is closed and deleted.
Dedup::Engine::~Engine() {
    free(scratch_.data);
    if (nameFile_) {
        fclose(nameFile_);
        unlink(namePath_.c_str());
    }
}

void Dedup::Engine::begin() {
    Algo::Engine::begin();
    if (writerEngine_) writerEngine_->begin();
    if (collectorEngine_) {
        collectorEngine_->begin();
        needStart = collectorEngine_->needStart;
        needEnd = collectorEngine_->needEnd;
        return;
    }
    const DedupParams& params = dedup_.params();
    // Reads are needed from readbehind bases before the shard to readahead bases after it.
    needStart = clampedStart(int64_t(ctx.shard.start) - params.readbehind);
    needEnd = clampedEnd(int64_t(ctx.shard.end) + params.readahead);
    // Counters and histograms restart for each shard, since end hands them over per shard.
    std::fill(counters_.begin(), counters_.end(), DedupCounters());
    std::fill(histograms_.begin(), histograms_.end(), makeOpticalDuplicateStat());
    for (std::unique_ptr<VCFCache>& reader : scoreInfo_) reader->setContig(ctx.shard.contig);
    namePath_.clear();
}

void Dedup::Engine::exec(uint32_t start, uint32_t end) {
    const DedupParams& params = dedup_.params();
    // needStart moves to readbehind bases before this window's end.
    needStart = clampedStart(int64_t(end) - params.readbehind);
    if (collectorEngine_) {
        collectorEngine_->exec(start, end);
        needStart = collectorEngine_->needStart;
        return;
    }
    const bool lastWindow = end == ctx.shard.end;
    const uint32_t fetchStart = clampedStart(int64_t(start) - params.readbehind);
    // Only the last window fetches past end, reaching readahead bases further.
    const uint32_t fetchEnd = lastWindow ? clampedEnd(int64_t(end) + params.readahead) : end;
    reads_.clear();
    ctx.readCache->fetch(fetchStart, fetchEnd, 0, reads_);
    if (!scoreInfo_.empty() && !reads_.empty()) loadScoreInfo(fetchStart, fetchEnd);

    // Decisions trail the walker by readahead, so that every read of the processing window
    // has the reads after it in view; the shard's last window reaches the shard's end.
    DedupWindow window;
    // For example, readahead 100 and exec(1000, 2000) in a shard starting at 0 decide [900, 1900),
    // and a last window exec(4000, 5000) decides [3900, 5000).
    window.start = int32_t(std::max<int64_t>(clampedStart(int64_t(start) - params.readahead),
                                             ctx.shard.start));
    window.end = lastWindow ? int32_t(end) : int32_t(clampedStart(int64_t(end) - params.readahead));
    // A window narrower than readahead decides nothing: shard start 1000, exec(1000, 1050) and
    // readahead 100 give start 1000 and end 950.
    if (window.end <= window.start) return;
    window.lowerBound = int32_t(lowerBound(uint32_t(window.start)));
    processWindow(window);
}

// The fetch starts at the earliest start among the fetched reads, with negative starts taken as 0,
// when that is before fetchStart. The lines of every reader are loaded together into mates_.
void Dedup::Engine::loadScoreInfo(uint32_t fetchStart, uint32_t fetchEnd) {
    uint32_t from = fetchStart;
    for (const Read* read : reads_) from = std::min(from, uint32_t(std::max(read->pos, 0)));
    events_.clear();
    for (std::unique_ptr<VCFCache>& reader : scoreInfo_) {
        reader->fetch(from, fetchEnd);
        reader->getEvents(from, fetchEnd, events_);
    }
    mates_.load(events_, ctx.pool);
}

void Dedup::Engine::processWindow(const DedupWindow& window) {
    // Functions other than the three handled leave the window unwritten.
    switch (dedup_.function()) {
        case kMarkDuplicates:
            markDuplicates(window);
            break;
        case kFixMates:
            fixMates(window);
            break;
        case kNameList:
            applyNameFilter(window);
            break;
        default:
            break;
    }
}

// Only in-window reads are counted and written. In name mode, duplicates are collected by name and
// no read is written. With rmdup, duplicates are dropped; otherwise they are written with the
// duplicate flag.
void Dedup::Engine::markDuplicates(const DedupWindow& window) {
    duplicates_.clear();
    const bool fixmate = dedup_.fixmate();
    if (fixmate) fixes_.clear();
    DedupOutputs out{duplicates_, counters_, histograms_, fixmate ? &fixes_ : nullptr};
    findDuplicates(dedup_.params(), mates_, window, reads_, dedup_.flagMask(), dedup_.libraries(),
                   dedup_.opticalDistance(), work_, out);
    for (const Read* read : reads_) {
        if (!window.contains(*read)) continue;
        const bool duplicate = duplicates_.count(read) != 0;
        if (duplicate) {
            DedupCounters& c = counters_[size_t(dedup_.libraries().libraryOf(*read))];
            ++c[C::kDuped];
            ++c[(read->flag & 0x9) == 0x1 ? C::kDupedPaired : C::kDupedUnpaired];
            if (read->tid >= 0 && read->mtid >= 0 && read->tid != read->mtid)
                ++c[C::kDupedChimericPaired];
            // A read without a name is recorded as an empty line.
            if (dedup_.writesNames()) windowNames_.insert(read->name ? read->name : "");
            if (dedup_.rmdup()) continue;
        }
        if (dedup_.writesNames()) continue;
        writeRead(*read, duplicate);
    }
    // Names are flushed after every window, not only at shard end.
    writeShardNames();
}

void Dedup::Engine::fixMates(const DedupWindow& window) {
    fixes_.clear();
    // Only fixes are collected here, and writeRead applies them; no read is marked.
    collectMateFixes(dedup_.params(), mates_, window, reads_, dedup_.flagMask(), work_.pairable,
                     work_.pairs, fixes_);
    for (const Read* read : reads_)
        if (window.contains(*read)) writeRead(*read, false);
}

void Dedup::Engine::applyNameFilter(const DedupWindow& window) {
    for (Read* read : reads_) {
        if (!window.contains(*read)) continue;
        // A read rejected by any filter is treated as a duplicate: it is dropped with rmdup and
        // flagged otherwise.
        const bool listed = rejectedByFilters(read);
        if (listed && dedup_.rmdup()) continue;
        writeRead(*read, listed);
    }
}

// Stops at the first filter that returns null. When a filter returns another read, that read is
// deleted and the original goes on to the next filter, so these filters only decide.
bool Dedup::Engine::rejectedByFilters(Read* read) {
    for (std::unique_ptr<ReadFilter>& filter : filters_) {
        Read* kept = filter->apply(read);
        if (!kept) return true;
        if (kept != read) delete kept;
    }
    return false;
}

// In fixmate mode outside the name-list function, a fix for this read replaces the flag. It counts
// u_errors when the mate-unmapped bit (0x8) changes and r_errors when the mate-reverse bit (0x20)
// changes, and it replaces isize only with fixisize.
void Dedup::Engine::writeRead(const Read& read, bool duplicate) {
    read.toBam(&scratch_);
    if (dedup_.fixmate() && dedup_.function() != kNameList) {
        auto fix = fixes_.find(&read);
        if (fix != fixes_.end()) {
            DedupCounters& c = counters_[size_t(dedup_.libraries().libraryOf(read))];
            // Only the low 16 bits of the fix's flag are used, matching the BAM flag width.
            const uint16_t flag = uint16_t(fix->second.flag & 0xFFFF);
            if (flag != scratch_.flag) {
                if ((flag ^ scratch_.flag) & 0x8) ++c[C::kUErrors];
                if ((flag ^ scratch_.flag) & 0x20) ++c[C::kRErrors];
                scratch_.flag = flag;
            }
            if (dedup_.fixisize() && fix->second.isize != scratch_.isize) {
                ++c[C::kIsizeErrors];
                scratch_.isize = fix->second.isize;
            }
        }
    }
    // Marks are only ever added: a read flagged in the input keeps its flag.
    if (duplicate) scratch_.flag |= 0x400;
    writeRecord(&scratch_);
}

void Dedup::Engine::writeRecord(const BamRecord* record) {
    if (writerEngine_->write(record) < 0)
        throw RuntimeError(formatMessage("%s: Failed to write to %s: %s\n", dedup_.name.c_str(),
                                         dedup_.writer()->outputPath().c_str(),
                                         "write failed"));
}

void Dedup::Engine::writeShardNames() {
    if (windowNames_.empty()) return;
    // The temporary names file is opened lazily, on the first window with a duplicate name, and
    // stays open across windows until closeShardNames.
    if (!nameFile_) {
        namePath_ = tempfile(*this, dedup_.dupNamePath(), 0);
        nameFile_ = fopen(namePath_.c_str(), "w");
        if (!nameFile_)
            throw RuntimeError(formatMessage("%s: Cannot open file %s: %s\n", dedup_.name.c_str(),
                                             namePath_.c_str(), strerror(errno)));
    }
    for (const std::string& readName : windowNames_) {
        fputs(readName.c_str(), nameFile_);
        fputc('\n', nameFile_);
    }
    windowNames_.clear();
}

void Dedup::Engine::closeShardNames() {
    if (!nameFile_) return;
    // nameFile_ is cleared before closing so the destructor never closes it again, even when this
    // throws.
    FILE* file = nameFile_;
    nameFile_ = nullptr;
    // Bitwise | evaluates both sides, so fclose runs even when ferror already reports an error.
    if (ferror(file) | fclose(file)) {
        // errno is saved before unlink, which may change it.
        const int err = errno;
        unlink(namePath_.c_str());
        throw RuntimeError(formatMessage("%s: Cannot write file %s: %s\n", dedup_.name.c_str(),
                                         namePath_.c_str(), strerror(err)));
    }
}

// Reads without coordinates skip duplicate decisions. Each one counts as qcfail or unmapped, and
// only filter rejection marks or drops it.
void Dedup::Engine::exec_no_coor() {
    if (collectorEngine_) {
        collectorEngine_->exec_no_coor();
        return;
    }
    reads_.clear();
    ctx.readCache->collectReads(0, reads_);
    for (Read* read : reads_) {
        const bool listed = rejectedByFilters(read);
        // counters_ has one entry per library and is empty when there are no libraries.
        if (!counters_.empty()) {
            DedupCounters& c = counters_[size_t(dedup_.libraries().libraryOf(*read))];
            ++c[read->flag & 0x200 ? C::kQcfail : C::kUnmapped];
        }
        // A listed read is marked like a placed one; only rmdup drops it.
        if (listed && dedup_.rmdup()) continue;
        if (dedup_.writesNames()) continue;
        writeRead(*read, listed);
    }
}

// The names file is closed, and so flushed, before its path is handed over, and namePath_ is then
// cleared.
std::unique_ptr<Algo::Result> Dedup::Engine::end() {
    auto result = std::make_unique<Result>();
    if (collectorEngine_) {
        result->collectorResult = collectorEngine_->end();
        return result;
    }
    if (writerEngine_) result->writerResult = writerEngine_->end();
    result->counters = counters_;
    result->histograms = histograms_;
    closeShardNames();
    result->namePath = namePath_;
    namePath_.clear();
    return result;
}
