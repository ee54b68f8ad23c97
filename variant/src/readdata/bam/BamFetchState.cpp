// Walking one region of an alignment file through the index's chunks.
#include <cassert>
#include <string>
#include <string_view>
#include <utility>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bam/BamHandle.h"

BAMHandle::FetchState::FetchState(BAMHandle* handle) : handle_(handle) {}

// The state owns all four record buffers: cur, last, the spare and the one read ahead.
BAMHandle::FetchState::~FetchState() {
    bam_free(cur);
    bam_free(last);
    bam_free(spare_);
    bam_free(ahead_);
}

BAMHandle::FetchState::Place BAMHandle::FetchState::classify(const BamRecord* b) const {
    // Example with tid_ 2, beg_ 100, end_ 200 and minStart_ 150: a read at 160 is in. A read at
    // 120 ending at 170 is before, because it starts before minStart_. A read at 200, or on contig
    // 3, is past.
    if (b->tid < 0 || b->tid > tid_ || (b->tid == tid_ && b->pos >= end_)) return Place::kPast;
    if (b->tid < tid_ || bam_index_end(b) <= beg_ || b->pos < minStart_) return Place::kBefore;
    return Place::kIn;
}

void BAMHandle::FetchState::keepBuffer(BamRecord* b) {
    // At most one buffer is kept for reuse; any further ones are freed.
    if (!spare_) {
        spare_ = b;
    } else {
        bam_free(b);
    }
}

void BAMHandle::FetchState::dropAhead() {
    if (ahead_) keepBuffer(ahead_);
    ahead_ = nullptr;
}

void BAMHandle::FetchState::seek(int64_t voffset) {
    if (ahead_ && voffset == aheadAt_) return;  // the record read ahead comes next
    dropAhead();
    int64_t at = handle_->tell();
    // No seek happens when the stream is already at voffset.
    if (at == voffset) return;
    ++handle_->counters_.seeks;
    if (handle_->seek(voffset) != 0) {
        std::string why = "corrupted or truncated: cannot seek to block offset " +
                          std::to_string(voffset >> 16);
        throw RuntimeError(
            formatMessage("Failed to read %s: %s\n", handle_->path().c_str(), why.c_str()));
    }
    // fseeks counts only moves to another compressed block, since voffset >> 16 is the block's
    // file offset.
    if ((at >> 16) != (voffset >> 16)) ++handle_->counters_.fseeks;
}

void BAMHandle::FetchState::endOfFile() {
    // The buffer is kept for the next read instead of being freed.
    if (cur) {
        bam_free(spare_);
        spare_ = cur;
        cur = nullptr;
    }
}

bool BAMHandle::FetchState::readOne() {
    // A record read ahead by checkFollower is handed out instead of reading, and the buffer it
    // replaces becomes the spare.
    if (ahead_) {
        if (cur) keepBuffer(cur);
        cur = ahead_;
        ahead_ = nullptr;
        return true;
    }
    // Reuses the spare buffer when cur was released. At end of file, endOfFile parks the buffer
    // and false is returned.
    if (!cur) std::swap(cur, spare_);
    int64_t n = handle_->readRecord(&cur);
    if (n < 0) {
        throw RuntimeError(formatMessage("Failed to read %s: %s\n", handle_->path().c_str(),
                                         handle_->errorText()));
    }
    if (n == 0) {
        endOfFile();
        return false;
    }
    return true;
}

// Reads the record after the one that ended a region and keeps it as ahead_ with its start offset.
// When the next region's seek lands on that offset, seek and readOne hand it over without reading
// again. cur is restored afterwards, also on a throw, and the partly read buffer is freed.
void BAMHandle::FetchState::checkFollower() {
    if (ahead_) return;
    const int64_t at = handle_->tell();
    BamRecord* stop = cur;
    cur = nullptr;  // the follower goes into the spare buffer
    bool more;
    try {
        more = readOne();
    } catch (...) {
        bam_free(cur);
        cur = stop;
        throw;
    }
    if (more) {
        ahead_ = cur;
        aheadAt_ = at;
    }
    cur = stop;
}

bool BAMHandle::FetchState::readAfterIndexSeek() {
    // Cleared first, so only the first read after an index seek is reported as an index mismatch.
    indexSeek_ = false;
    const int64_t at = position();
    try {
        return readOne();
    } catch (const RuntimeError& e) {
        // The index said a record starts here: an index of another file, or of this file
        // before it was rewritten, fails here first.
        const BamIndexBase* index = handle_->index();
        std::string_view cause = e.what();
        // The inner message is embedded in a new one, so its prefix and final newline are removed.
        if (startsWith(cause, "Error: ")) cause.remove_prefix(7);
        if (endsWith(cause, "\n")) cause.remove_suffix(1);
        throw RuntimeError(formatMessage(
            "BAM index %s does not match BAM file %s (stale index?): no readable record at "
            "compressed offset %lld, byte %d of its block, where the index points: %s\n",
            index ? index->indexFile().c_str() : "?", handle_->path().c_str(),
            (long long)(at >> 16), int(at & 0xFFFF), std::string(cause).c_str()));
    }
}

bool BAMHandle::FetchState::readInRegion() {
    for (;;) {
        if (!cur) std::swap(cur, spare_);
        // If this chunk yields no record, tid -1 keeps the record left in cur from passing the
        // past-end test below.
        if (cur) cur->tid = -1;
        uint64_t chunkEnd = chunks_[size_t(chunk_)].end;
        uint64_t off = uint64_t(position());
        while (off < chunkEnd) {
            if (!(indexSeek_ ? readAfterIndexSeek() : readOne())) return false;
            off = uint64_t(position());
            if (off > chunkEnd) break;  // straddles the chunk's end: not this chunk's record
            ++handle_->counters_.records;
            switch (classify(cur)) {
                case Place::kPast:
                    ++handle_->counters_.dropped;
                    checkFollower();
                    return false;
                case Place::kBefore:
                    ++handle_->counters_.skipped;
                    continue;
                case Place::kIn:
                    // The first in-region record at or after beg_ ends index-driven reading. The
                    // remaining chunks are dropped and the current one becomes open-ended, so
                    // later records come straight from the stream.
                    if (!sequential_ && cur->pos >= beg_) {
                        // From here on the file is read straight through.
                        chunks_.resize(size_t(chunk_) + 1);
                        chunks_.back().end = kBaiNoEnd;
                        sequential_ = true;
                    }
                    return true;
            }
        }
        // The chunk ran out on a record already past the region end, so the later chunks are not
        // visited.
        if (cur->tid == tid_ && cur->pos >= end_) {
            ++handle_->counters_.dropped;
            checkFollower();
            return false;
        }
        if (size_t(++chunk_) >= chunks_.size()) return false;
        seek(int64_t(chunks_[size_t(chunk_)].beg));
        // A chunk start taken from the index is checked on its first read.
        indexSeek_ = !sequential_;
    }
}

bool BAMHandle::FetchState::readWithoutCoordinates() {
    // Without a contig (tid_ below 0), every record is returned as read, with no classification.
    if (!readOne()) return false;
    ++handle_->counters_.records;
    return true;
}

void BAMHandle::FetchState::clear() {
    assert(!last);
    // The record that ended the region moves to last, where setRegion looks at it again. A null
    // cur tells next() the region is done.
    last = cur;
    cur = nullptr;
}

void BAMHandle::FetchState::next() {
    assert(!last);
    if (!cur) return;
    bool found = tid_ >= 0 ? readInRegion() : readWithoutCoordinates();
    if (!found) clear();
}

void BAMHandle::FetchState::setRegion(int tid, int beg, int end, int minStart) {
    ++handle_->counters_.fills;
    if (tid < 0) {
        // For tid below 0, the parked record comes back as cur. Only a switch from a contig seeks
        // to the reads without coordinates and reads the first one.
        if (last) std::swap(cur, last);
        if (tid_ >= 0) {
            dropAhead();
            if (handle_->seekUnmapped() != 0) {
                throw RuntimeError(formatMessage("Failed to read %s: %s\n", handle_->path().c_str(),
                                                 "corrupted or truncated"));
            }
            if (!readWithoutCoordinates()) clear();
        }
        tid_ = tid;
        beg_ = end_ = minStart_ = 0;
        chunk_ = -1;
        return;
    }

    // The region continues the stream when it is on the same contig, starts at its minStart where
    // the previous region ended, and reading is already sequential. In that case the index is not
    // queried, and one open chunk starts at the current position.
    bool continues = tid == tid_ && beg == minStart && end_ == minStart && sequential_;
    chunks_.clear();
    if (continues) {
        chunks_.push_back({uint64_t(position()), kBaiNoEnd});
    } else {
        if (!handle_->index()) {
            throw RuntimeError(
                formatMessage("Index not loaded for BAM file %s\n", handle_->path().c_str()));
        }
        handle_->index()->queryChunks(tid, beg, end, chunks_);
        sequential_ = false;
    }
    tid_ = tid;
    beg_ = beg;
    end_ = end;
    minStart_ = minStart;
    chunk_ = -1;

    // In sequential reading, the record that ended the previous region is returned directly if it
    // is in this region. If it is past this region, the region is empty. Otherwise reading goes on
    // from the first chunk's start.
    if (last) {
        std::swap(cur, last);
        if (sequential_) {
            switch (classify(cur)) {
                case Place::kIn:
                    chunk_ = 0;
                    return;
                case Place::kPast:
                    clear();
                    return;
                case Place::kBefore:
                    break;
            }
        }
    }
    if (size_t(++chunk_) >= chunks_.size()) {
        clear();
        return;
    }
    seek(int64_t(chunks_[size_t(chunk_)].beg));
    indexSeek_ = !continues;
    if (!readInRegion()) clear();
}
