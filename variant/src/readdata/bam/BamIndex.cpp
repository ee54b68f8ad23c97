/*
 * Reads, writes, builds on demand and queries the BAI index, held as a bin map and a linear list
 * per contig. load picks the index file beside the BAM file or builds one. readFile parses it
 * through BaiReader, which checks every count against the bytes left, and save writes the same
 * layout back in map order. queryChunks turns a region into candidate bins with regionBins, drops
 * chunks that end before the linear index's least offset for the region, then sorts and joins the
 * rest. The metadata pseudo-bin of each contig feeds lastOffset and indexedReadCount.
 */
#include "readdata/bam/BamIndex.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/IOHandle.h"

namespace {

// The four bytes every BAI file starts with: readFile refuses a file without them, and save writes
// them first.
constexpr char kBaiMagic[4] = {'B', 'A', 'I', 1};

// Reads the fields of a BAI file, refusing counts that the rest of the file cannot hold.
class BaiReader {
public:
    BaiReader(IOHandle& in, const std::string& path) : in_(in), path_(path) {
        // A negative length means the size is unknown; count then skips its size check.
        length_ = in.length();
    }

    void bytes(void* dst, size_t n) {
        // A zero-length request reads nothing; any short read is corruption. at_ counts only the
        // bytes read through this reader.
        if (n && in_.read(dst, n) != int64_t(n)) corrupt();
        at_ += int64_t(n);
    }
    // Reads a 4-byte count and refuses it when it is negative or when its elements, elemSize bytes
    // each, need more than the bytes left after it. With 40 bytes left, 2 chunks of 16 bytes pass
    // but 3 fail. Callers pass the least size one element can take.
    int32_t count(size_t elemSize) {
        int32_t n;
        bytes(&n, 4);
        if (n < 0 || (length_ >= 0 && int64_t(n) * int64_t(elemSize) > length_ - at_)) corrupt();
        return n;
    }
    // The trailing count is optional: absent (no bytes left) means 0.
    bool optional(uint64_t* v) {
        // This read does not advance at_, since nothing is read after it.
        int64_t got = in_.read(v, 8);
        if (got == 8) return true;
        // A short read of 0 to 7 bytes ends the file quietly; only a read error is corruption.
        if (got < 0) corrupt();
        return false;
    }

    [[noreturn]] void corrupt() {
        // Reports the stream's own position, and falls back to the bytes this reader counted when
        // that position cannot be had.
        int64_t at = in_.seek(0, SEEK_CUR);
        throw RuntimeError(
            formatMessage("Failed to read index file %s, corrupted/truncated file at offset %ld\n",
                          path_.c_str(), long(at < 0 ? at_ : at)));
    }

private:
    IOHandle& in_;
    const std::string& path_;
    int64_t length_ = -1;
    int64_t at_ = 0;
};

bool endsWithBam(const std::string& path) {
    // The match ignores case and needs something before the extension, so ".bam" alone does not
    // match.
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".bam") == 0;
}

[[noreturn]] void throwWriteError(FILE* f, const std::string& path) {
    // errno is taken before fclose can change it, with EIO when the failed write set none; the
    // file is closed before the throw.
    int err = errno ? errno : EIO;
    fclose(f);
    throw RuntimeError(
        formatMessage("Failed to write to index file %s, %s", path.c_str(), strerror(err)));
}

void writeOrThrow(FILE* f, const void* p, size_t n, const std::string& path) {
    // Zero-length writes are skipped; a short write closes the file and throws.
    if (n && fwrite(p, 1, n, f) != n) throwWriteError(f, path);
}

// The bins that overlap [beg, end) at every level, coarsest first.
void regionBins(int64_t beg, int64_t end, std::vector<uint32_t>& out) {
    if (beg >= end) return;
    // The last base is clamped to 2^29 - 1, the end of the BAI range, and each level lists its
    // bins from the one holding beg to the one holding last. Example: [0, 20000) gives bins 0, 1,
    // 9, 73, 585, 4681 and 4682.
    int64_t last = std::min<int64_t>(end, int64_t(1) << 29) - 1;
    out.push_back(0);
    static const struct {
        uint32_t first;
        int shift;
    } levels[] = {{1, 26}, {9, 23}, {73, 20}, {585, 17}, {4681, 14}};
    for (const auto& level : levels) {
        for (int64_t k = level.first + (beg >> level.shift);
             k <= level.first + (last >> level.shift); ++k) {
            out.push_back(uint32_t(k));
        }
    }
}

}  // namespace

int64_t bam_index_end(const BamRecord* b) {
    int64_t end = b->end;
    // Example: pos 100 with end 100 (no reference base covered) gives 101, the same as an unmapped
    // read at 100.
    if ((b->flag & 0x4) || end <= b->pos) return int64_t(b->pos) + 1;
    return end;
}

BamIndexBase::BamIndexBase(const std::string& path, const char* buildMode) : path_(path) {
    // A null mode keeps build mode 0; text that is not an integer is refused.
    if (buildMode && parseInteger<int>(buildMode, buildMode_) != 0) {
        throw InvalidArgument(
            formatMessage("Invalid index build mode %s for %s\n", buildMode, path.c_str()));
    }
}

BamIndexBase::~BamIndexBase() = default;

BamIndex::BamIndex(const std::string& bamPath, const char* buildMode)
    : BamIndexBase(bamPath, buildMode) {
    // In mode 0 load throws when no index file opens, so print runs only on a loaded or built
    // index.
    load(bamPath);
    print(stderr);
}

BamIndex::BamIndex(const std::string& indexPath, int nContigs) : BamIndexBase(indexPath, "0") {
    // dirty_ makes finish save this index to indexPath once the writers have filled it.
    dirty_ = true;
    resize(nContigs);
}

BamIndex::~BamIndex() { clearBins(); }

void BamIndex::resize(int nContigs) {
    // A negative count gives zero contigs; the bin and linear lists always have one entry per
    // contig.
    bins_.assign(size_t(std::max(nContigs, 0)), BamBinMap());
    linear_.assign(size_t(std::max(nContigs, 0)), BamLinearIndex());
}

void BamIndex::clearBins() {
    // Swapping with empty vectors frees the storage, which clear() may keep.
    std::vector<BamBinMap>().swap(bins_);
    std::vector<BamLinearIndex>().swap(linear_);
    noCoor_ = 0;
}

int BamIndex::finish() {
    // Status -2 wins over dirty_, so an index with reads outside the BAI range is never written.
    // Other nonzero statuses also skip the save, and the result is 0 in every case.
    if (status_ == -2) {
        bamLogger().log(Logger::kWarn,
                        "Read alignments are out of range for bam index. Skip generating %s",
                        path_.c_str());
    } else if (dirty_ && status_ == 0) {
        save(path_);
        // Cleared so that a second finish does not write the file again.
        dirty_ = false;
    }
    return 0;
}

int BamIndex::load(const std::string& bamPath) {
    std::string candidate = bamPath + ".bai";
    // Modes 2 and above skip the search for a file and always rebuild into <bam>.bai.
    if (buildMode_ >= 2) {
        build(bamPath);
        save(candidate);
        indexFile_ = candidate;
        return 0;
    }
    std::unique_ptr<IOHandle> in = IOHandle::open(candidate, "r");
    // errno is kept right after each open, because later calls may overwrite it before the message
    // is built.
    int err = in ? 0 : errno;
    if (!in && endsWithBam(bamPath)) {
        // Example: x.bam tries x.bam.bai, then x.bai.
        candidate = bamPath.substr(0, bamPath.size() - 4) + ".bai";
        in = IOHandle::open(candidate, "r");
        err = in ? 0 : errno;
    }
    if (!in) {
        if (buildMode_ == 0) {
            throw InvalidArgument(formatMessage("Failed to load index file %s, %s",
                                                candidate.c_str(),
                                                IOHandle::openErrorText(candidate, err)));
        }
        bamLogger().log(Logger::kWarn,
                        "Fail to load index file %s. Build the index file automatically",
                        candidate.c_str());
        // In mode 1 the built index is saved under the last name tried, x.bai for x.bam.
        build(bamPath);
        save(candidate);
        indexFile_ = candidate;
        return 0;
    }
    indexFile_ = candidate;
    // On a corrupt file readFile throws after clearing this index, so the index may be left partly
    // filled.
    readFile(*in, candidate);
    in->close();
    return 0;
}

void BamIndex::readFile(IOHandle& in, const std::string& indexPath) {
    BaiReader r(in, indexPath);
    char magic[4];
    // The magic is read straight from the handle, before any count.
    if (in.read(magic, 4) != 4 || memcmp(magic, kBaiMagic, 4) != 0) {
        throw InvalidArgument(
            formatMessage("Incorrect bam index file format for file %s\n", indexPath.c_str()));
    }
    clearBins();
    // Each contig takes at least 8 bytes: its bin count and its linear count.
    resize(r.count(8));
    for (size_t i = 0; i < bins_.size(); ++i) {
        // Each bin takes at least 8 bytes: its id and its chunk count.
        int32_t nBin = r.count(8);
        for (int32_t j = 0; j < nBin; ++j) {
            uint32_t bin;
            r.bytes(&bin, 4);
            // A bin id repeated within a contig reuses its map entry, and the later chunks replace
            // the earlier ones.
            BamChunkList& chunks = bins_[i][bin];
            chunks.resize(size_t(r.count(16)));
            r.bytes(chunks.data(), chunks.size() * sizeof(BamChunk));
            if (chunks.empty()) bins_[i].erase(bin);  // every bin held has a chunk
        }
        linear_[i].resize(size_t(r.count(8)));
        // Linear entries are 8-byte virtual offsets, one per 16384-base window.
        r.bytes(linear_[i].data(), linear_[i].size() * 8);
    }
    uint64_t noCoor = 0;
    // A file that ends after the last contig, or partway through this count, gives 0.
    if (!r.optional(&noCoor)) noCoor = 0;
    noCoor_ = noCoor;
}

int BamIndex::save(const std::string& indexPath) const {
    FILE* f = fopen(indexPath.c_str(), "w");
    if (!f) {
        throw InvalidArgument(formatMessage("Failed to create index file %s, %s", indexPath.c_str(),
                                            strerror(errno)));
    }
    writeOrThrow(f, kBaiMagic, 4, indexPath);
    // Counts and offsets are written raw in native byte order, the same way readFile reads them
    // back.
    int32_t n = int32_t(bins_.size());
    writeOrThrow(f, &n, 4, indexPath);
    for (size_t i = 0; i < bins_.size(); ++i) {
        int32_t nBin = int32_t(bins_[i].size());
        writeOrThrow(f, &nBin, 4, indexPath);
        // std::map visits bins in ascending id order, so the file lists them sorted.
        for (const auto& [bin, chunks] : bins_[i]) {
            int32_t nChunk = int32_t(chunks.size());
            writeOrThrow(f, &bin, 4, indexPath);
            writeOrThrow(f, &nChunk, 4, indexPath);
            writeOrThrow(f, chunks.data(), chunks.size() * sizeof(BamChunk), indexPath);
        }
        int32_t nIntv = int32_t(linear_[i].size());
        writeOrThrow(f, &nIntv, 4, indexPath);
        writeOrThrow(f, linear_[i].data(), linear_[i].size() * 8, indexPath);
        // Checked once per contig as well as after each fwrite.
        if (ferror(f)) throwWriteError(f, indexPath);
    }
    // The count of reads without coordinates is always written, so readFile finds it in every
    // saved file.
    writeOrThrow(f, &noCoor_, 8, indexPath);
    if (ferror(f)) throwWriteError(f, indexPath);
    // errno is cleared so that an fclose failure which sets none reports EIO rather than an older
    // error.
    errno = 0;
    if (fclose(f) != 0) {
        throw RuntimeError(formatMessage("Failed to write to index file %s, %s", indexPath.c_str(),
                                         strerror(errno ? errno : EIO)));
    }
    return 0;
}

int BamIndex::queryChunks(int tid, int beg, int end, BamChunkList& chunks) const {
    // The comparison is unsigned: a negative end counts as very large, and a negative beg with a
    // non-negative end gives 1.
    if (tid < 0 || uint32_t(end) < uint32_t(beg)) return 1;
    if (size_t(tid) >= bins_.size()) return 0;  // a contig the index does not know has no reads
    int64_t from = std::max(beg, 0);
    std::vector<uint32_t> wanted;
    // end goes in unsigned and regionBins clamps it to the BAI range. The bins it returns stop at
    // 37448, so the metadata pseudo-bin is never queried.
    regionBins(from, uint32_t(end), wanted);

    const BamLinearIndex& lin = linear_[size_t(tid)];
    uint64_t minOffset = 0;
    if (!lin.empty()) {
        // The linear entry of the window holding from bounds where a read reaching that window can
        // start; a window past the list uses the list's last entry.
        size_t k = size_t(from >> kBaiWindowShift);
        size_t at = std::min(k, lin.size() - 1);
        minOffset = lin[at];
        // A zero entry counts as unfilled, and the nearest nonzero entry below it stands in.
        // Example: from 40000 is window 2; with entries 0, 500, 0 the scan finds 500.
        if (minOffset == 0) {
            for (size_t i = std::min(k, lin.size()); i-- > 0;) {
                if (lin[i] != 0) {
                    minOffset = lin[i];
                    break;
                }
            }
        }
    }

    const BamBinMap& map = bins_[size_t(tid)];
    size_t first = chunks.size();
    for (uint32_t bin : wanted) {
        auto it = map.find(bin);
        if (it == map.end()) continue;
        for (const BamChunk& c : it->second) {
            // A chunk ending before that offset cannot hold a read that reaches the region's
            // window.
            if (c.end >= minOffset) chunks.push_back(c);
        }
    }
    // Only the chunks this call appended are sorted and joined; earlier entries in the list stay
    // as they were.
    auto begin = chunks.begin() + std::ptrdiff_t(first);
    std::sort(begin, chunks.end(), [](const BamChunk& a, const BamChunk& b) {
        return a.beg != b.beg ? a.beg < b.beg : a.end < b.end;
    });
    // Drop chunks inside an earlier one, then join those that touch or overlap.
    size_t kept = first;
    // Example: [10,20), [12,18), [20,30) and [40,50) become [10,30) and [40,50).
    for (size_t i = first; i < chunks.size(); ++i) {
        if (kept > first && chunks[i].end <= chunks[kept - 1].end) continue;
        if (kept > first && chunks[i].beg <= chunks[kept - 1].end) {
            chunks[kept - 1].end = chunks[i].end;
            continue;
        }
        chunks[kept++] = chunks[i];
    }
    chunks.resize(kept);
    return 0;
}

std::pair<int64_t, bool> BamIndex::lastOffset(bool cramMark) const {
    // Contigs are searched from the last, since reads without coordinates follow every placed read
    // in a sorted file.
    for (size_t i = bins_.size(); i-- > 0;) {
        const BamBinMap& map = bins_[i];
        if (map.empty()) continue;
        auto meta = map.find(kBaiMetaBin);
        if (!cramMark && meta != map.end() && !meta->second.empty()) {
            // The first metadata pair ends where the contig's data ends.
            return {int64_t(meta->second[0].end), true};
        }
        uint64_t last = 0;
        for (const auto& [bin, chunks] : map) {
            if (bin == kBaiMetaBin && cramMark) continue;
            // Only the last chunk of each bin is looked at; the largest of those ends is the
            // bound.
            if (!chunks.empty()) last = std::max(last, chunks.back().end);
        }
        return {int64_t(last), false};
    }
    // -1 with true when no contig holds any bin.
    return {-1, true};
}

uint64_t BamIndex::indexedReadCount() const {
    uint64_t n = noCoor_;
    for (const BamBinMap& map : bins_) {
        auto meta = map.find(kBaiMetaBin);
        if (meta != map.end() && meta->second.size() >= 2) {
            // The second metadata pair holds the mapped and unmapped counts, as the index writers
            // store them.
            n += meta->second[1].beg + meta->second[1].end;
        }
    }
    return n;
}
