// Reading lines of the current contig into the cache's blocks: from where the last fill
// stopped, or from where the index says a region begins, then straight on.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/interval/VcfCoordinates.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFCacheBlock.h"

namespace {

[[noreturn]] void corruptIndex(const std::string& path) {
    throw RuntimeError(formatMessage("Corrupted index for %s\n", path.c_str()));
}

[[noreturn]] void truncated(const std::string& path) {
    throw RuntimeError(formatMessage("Truncated vcf file %s\n", path.c_str()));
}

[[noreturn]] void unsorted(const std::string& path) {
    throw RuntimeError(formatMessage("Unsorted vcf file %s\n", path.c_str()));
}

}  // namespace

void VCFCache::readFailed() {
    throw RuntimeError(
        formatMessage("Failed to read vcf file %s, %s\n", path_.c_str(), handle_->errorText()));
}

void VCFCache::badLine(const VCFEventFault& fault, int64_t offset) {
    if (fault.field) throwBadVcfValue(fault.field, fault.value, path_, offset, true);
    throw RuntimeError(formatMessage("Corrupted vcf file %s at byte offset %lld\n", path_.c_str(),
                                     static_cast<long long>(offset)));
}

int64_t VCFCache::tell() {
    if (bgzf_) return bgzf_->readOffset();
    int64_t position = handle_->seek(0, SEEK_CUR);
    if (position < 0) readFailed();
    return position;
}

bool VCFCache::past(int64_t position, int64_t offset) const {
    if (position <= offset) return false;
    // The end of a BGZF block and the start of the next are the same place; the reader tells
    // the latter, an index may hold the former.
    return !compressed_ || (position & 0xffff) != 0 || (offset & 0xffff) == 0;
}

int64_t VCFCache::seekToLine(int64_t offset) {
    ++stats_.seeks;
    // An index that does not fit the file (stale, or made for another one) most often points
    // into the middle of a line. The byte before a BGZF block start lies in another block.
    bool probe = offset > 0 && (!compressed_ || (offset & 0xffff) != 0);
    int64_t target = probe ? offset - 1 : offset;
    if (handle_->seek(target, SEEK_SET) < 0) readFailed();
    if (probe) {
        char c = 0;
        int64_t n = handle_->read(&c, 1);
        if (n < 0) readFailed();
        if (n != 1 || c != '\n') corruptIndex(path_);
    }
    return tell();
}

void VCFCache::checkContigEnd() {
    // A record of the contig behind its indexed end would be missed silently.
    char line[1024];
    int64_t n = handle_->read_until(line, sizeof line, '\n');
    if (n < 0) readFailed();
    const std::string& name = contig_->name;
    if (size_t(n) > name.size() && memcmp(line, name.data(), name.size()) == 0 &&
        line[name.size()] == '\t') {
        corruptIndex(path_);
    }
}

int64_t VCFCache::readUntilNewline(char* dst, int64_t room) {
    // Straight from the inflated block: no call per line through the handle's interface.
    int64_t done = 0;
    while (done < room) {
        const char* data = nullptr;
        int64_t n = bgzf_->peek(data);
        if (n <= 0) return n < 0 ? n : done;
        n = std::min(n, room - done);
        const void* newline = memchr(data, '\n', size_t(n));
        if (newline) n = static_cast<const char*>(newline) - data + 1;
        memcpy(dst + done, data, size_t(n));
        bgzf_->consume(size_t(n));
        done += n;
        if (newline) break;
    }
    return done;
}

int64_t VCFCache::readLine(CacheBlock*& block, bool& inCache) {
    const VCFCacheSettings& settings = VCFCacheSettings::get();
    int64_t pending = 0;
    for (;;) {
        char* line = block->text + block->used;
        int64_t room = int64_t(block->capacity) - block->used - 1 - pending;
        // A block the last fill left full takes no more.
        if (room > 0) {
            int64_t n = bgzf_ ? readUntilNewline(line + pending, room)
                              : handle_->read_until(line + pending, size_t(room), '\n');
            if (n < 0) readFailed();
            if (n == 0) {
                if (pending > 0) truncated(path_);
                return 0;
            }
            pending += n;
            if (line[pending - 1] == '\n') {
                line[pending - 1] = '\0';
                return pending;
            }
            if (n < room) truncated(path_);
        }
        // The line does not fit: continue it in a new block, a larger one when it is alone
        // in this one.
        if (block->used == 0) {
            uint32_t size = privateBlockSize_ ? privateBlockSize_ : settings.blockSize;
            if (size >= settings.maxRecordSize) {
                throw RuntimeError(
                    formatMessage("Cannot handle vcf lines longer than %d in file %s\n",
                                  int(pending), path_.c_str()));
            }
            privateBlockSize_ = std::min<uint64_t>(uint64_t(size) * 2, settings.maxRecordSize);
        }
        CacheBlock* fresh = newBlock();
        memcpy(fresh->text, line, size_t(pending));
        settleBlock(block, inCache);
        block = fresh;
        inCache = false;
    }
}

void VCFCache::fill(uint32_t from, uint32_t to, uint32_t previousEnd) {
    if (!contig_) return;
    if (!readAheadStarted_) startReadAhead();
    ++stats_.fills;
    int64_t position = tell();
    const int64_t contigEnd = contig_->lastOffset;
    GenomeIndex::Chunks& chunks = chunks_;
    chunks.clear();
    const bool continuing = from == previousEnd && sequential_;
    if (continuing) {
        // Reading already went past the contig's last line.
        if (contigEndChecked_) return;
        chunks.emplace_back(position, contigEnd);
    } else {
        sequential_ = false;
        dropWindow();
        if (!contig_->query(from, to, chunks) || chunks.empty()) return;
        position = seekToLine(chunks[0].first);
        lastPos_ = 0;
        contigEndChecked_ = false;
    }
    size_t chunk = 0;
    bool firstRecord = true;

    bool inCache = cache_.tail != nullptr;
    CacheBlock* block = inCache ? cache_.tail : newBlock();
    // On every way out, a failed read or a bad line included, the block being filled joins
    // the cache when it holds lines and is released when not.
    struct Settle {
        VCFCache& cache;
        CacheBlock*& block;
        bool& inCache;
        ~Settle() { cache.settleBlock(block, inCache); }
    } settle{*this, block, inCache};
    int64_t lineStartPosition = position;

    while (from < to) {
        if (position >= chunks[chunk].second) {
            // Chunks end at line ends; a line running past one belongs to another index.
            if (past(position, chunks[chunk].second)) corruptIndex(path_);
            size_t next = chunk + 1;
            while (next < chunks.size() && chunks[next].second <= position) ++next;
            if (next == chunks.size()) {
                if (sequential_ && !contigEndChecked_) {
                    contigEndChecked_ = true;
                    checkContigEnd();
                }
                break;
            }
            chunk = next;
            if (position < chunks[chunk].first) position = seekToLine(chunks[chunk].first);
        }
        lineStartPosition = position;

        const int64_t lineBytes = readLine(block, inCache);
        if (lineBytes == 0) break;
        // A plain file's offsets count bytes; BGZF offsets come from the block state.
        position = bgzf_ ? bgzf_->readOffset() : lineStartPosition + lineBytes;
        char* line = block->text + block->used;
        if (line[0] == '#') continue;

        ++stats_.records;
        Event event;
        VCFEventFault fault;
        if (event.parse(line, size_t(lineBytes - 1), &fault) != 0) {
            badLine(fault, lineStartPosition);
        }
        const std::string& name = contig_->name;
        if (size_t(lineBytes) <= name.size() || line[name.size()] != '\0' ||
            memcmp(line, name.data(), name.size()) != 0) {
            corruptIndex(path_);
        }
        const uint32_t pos = uint32_t(event.pos);
        const uint32_t end = uint32_t(event.end);
        // Reading stops at the first record beyond the window: one out of order would be
        // missed, so every record read in a run is checked.
        if (pos < lastPos_) unsorted(path_);
        lastPos_ = pos;
        if (sequential_) {
            if (continuing && firstRecord && end <= from) unsorted(path_);
        } else {
            if (pos >= to) {
                ++stats_.dropped;
                break;
            }
            sequential_ = true;
            chunks.assign(1, GenomeIndex::Chunk(lineStartPosition, contigEnd));
            chunk = 0;
        }
        firstRecord = false;
        from = pos;
        if (end <= windowStart_) {
            ++stats_.skipped;
            continue;
        }

        block->minPos = std::min(block->minPos, pos);
        block->maxEnd = std::max(block->maxEnd, end);
        events_.push_back(event);
        block->used += int32_t(lineBytes);
    }
}
