// The linear contig index: per fixed-width genomic bin, where the first record starting in it
// (or later) begins. The longest record seen tells a query how far back to look.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "base/Exception.h"
#include "readdata/index/ChrIndex.h"
#include "readdata/index/IndexIO.h"

using namespace indexio;

namespace {

// Bins of this width are never widened (GVCF outputs).
constexpr int32_t kCoarseBinWidth = 128000;

}  // namespace

// Records must arrive sorted by start, as the assert checks. lastOffset becomes the offset given
// with this record. LinearChrIndex::add reads lastOffset before this call to fill new bins, and
// finish appends it as the closing entry.
void ChrIndex::add(uint32_t beg, uint32_t end, int64_t offset) {
    assert(beg >= pos);
    pos = beg;
    ++count;
    lastOffset = offset;
}

// Every new bin up to and including this record's bin gets the lastOffset left by the previous
// record. With width 8000, a first record at 20000 sets firstBin to 2 with one entry. A record at
// 41000 (bin 5) then adds entries for bins 3, 4 and 5, and a record in the last bin adds none.
void LinearChrIndex::add(uint32_t beg, uint32_t end, int64_t offset) {
    longestFeature = std::max(longestFeature, int32_t(end - beg));
    uint32_t bin = beg / uint32_t(binWidth);
    if (bins.empty()) firstBin = int32_t(bin);
    bins.resize(size_t(int64_t(bin) - firstBin + 1), lastOffset);
    ChrIndex::add(beg, end, offset);
}

void LinearChrIndex::finish() { bins.push_back(lastOffset); }

bool LinearChrIndex::query(uint32_t beg, uint32_t end, GenomeIndex::Chunks& chunks) {
    if (bins.empty()) return false;
    // The search starts longestFeature bases before beg, clamped at 0, so a record that starts
    // earlier but reaches beg is still read. With longestFeature 500, width 8000 and firstBin 1,
    // beg 16200 gives from 15700 and k 0.
    uint32_t from = beg <= uint32_t(longestFeature) ? 0 : beg - uint32_t(longestFeature);
    int64_t k = int64_t(from / uint32_t(binWidth)) - firstBin;
    if (k >= int64_t(bins.size())) return false;
    k = std::max<int64_t>(k, 0);
    // Reading runs to the contig's end; the reader stops by position.
    chunks.emplace_back(bins[size_t(k)], bins.back());
    return true;
}

void LinearChrIndex::merge(const ContigIndex& base, const GenomeIndex::OffsetMap& map) {
    const LinearChrIndex& other = dynamic_cast<const LinearChrIndex&>(base);
    if (count == 0) binWidth = other.binWidth;
    if (binWidth != other.binWidth) {
        throw RuntimeError(
            formatMessage("Cannot join index of contig %s: bin widths %d and %d differ\n",
                          name.c_str(), binWidth, other.binWidth));
    }
    if (other.count <= 0) return;
    int64_t shift = lastOffset - other.firstOffset;
    count += other.count;
    longestFeature = std::max(longestFeature, other.longestFeature);
    // One past this index's last bin, and the other's bins without its closing entry.
    int64_t L = firstBin + int64_t(bins.size());
    int64_t E = other.firstBin + int64_t(other.bins.size()) - 1;
    // Where both indexes cover a bin, this index's entry is kept. Say this index holds bins 0–2
    // and the other holds bins 2–4 plus its closing entry. Then L is 3 and E is 5, so the other's
    // entries for bins 3 and 4 are appended.
    for (int64_t i = L; i < E; ++i) {
        int64_t j = std::max<int64_t>(0, i - other.firstBin);
        bins.push_back(GenomeIndex::translate(map, other.bins[size_t(j)], shift));
    }
    lastOffset = GenomeIndex::translate(map, other.lastOffset, shift);
    pos = std::max(pos, other.pos);
}

void LinearChrIndex::trimFront(int32_t n, int64_t offset) {
    count -= n;
    for (int64_t& entry : bins) {
        if (entry >= offset) break;
        entry = offset;
    }
    firstOffset = offset;
}

void LinearChrIndex::optimize(double threshold) {
    if (bins.size() < 2 || binWidth == kCoarseBinWidth || count <= 0) return;
    int64_t largest = 0;
    for (size_t i = 1; i < bins.size(); ++i) largest = std::max(largest, bins[i] - bins[i - 1]);
    if (largest <= 0) return;
    double total = double(uint64_t(bins.back() - bins.front()));
    // Say the total is 1,000,000 bytes, the threshold 100, the records 10,000 and the largest bin
    // 2,000 bytes. That gives floor(1e8 / 2e7) = 5, which widens 8000-base bins to 40000. A
    // threshold of 0 gives 0, and a factor of 1 or less (or NaN) leaves the bins as they are.
    double f =
        std::floor(total * threshold / (double(uint64_t(count)) * double(uint64_t(largest))));
    // Keep the widened bins within 32 bits.
    f = std::min(f, double(INT32_MAX / binWidth));
    if (!(f > 1)) return;
    int64_t factor = int64_t(f);
    // Merged bins count from absolute bin 0. Merged bin j takes old bin factor*j, or the first
    // entry when that bin lies before firstBin. For example, firstBin 3 with bins 3–9 and factor 4
    // gives n 10, m 3 and old indexes 0, 1 and 5.
    int64_t n = firstBin + int64_t(bins.size()) - 1;
    int64_t m = (n + factor - 1) / factor;
    std::vector<int64_t> merged;
    merged.reserve(size_t(m) + 1);
    for (int64_t j = 0; j < m; ++j)
        merged.push_back(bins[size_t(std::max<int64_t>(0, factor * j - firstBin))]);
    merged.push_back(bins.back());
    bins.swap(merged);
    binWidth = int32_t(factor * binWidth);
    firstBin = 0;
}

bool LinearChrIndex::read(IOHandle& in) {
    int32_t width, n, longest, reserved, records;
    if (!readCString(in, name) || !readValue(in, width) || !readValue(in, n) ||
        !readValue(in, longest) || !readValue(in, reserved) || !readValue(in, records)) {
        return false;
    }
    if (width <= 0 || n < 0) return false;
    binWidth = width;
    longestFeature = longest;
    count = records;
    firstBin = 0;
    bins.clear();
    // The reservation is capped so that a huge count in a corrupt file does not allocate up front.
    // The loop reads n+1 entries, the closing one included.
    bins.reserve(std::min<size_t>(size_t(n) + 1, size_t(1) << 20));
    for (int64_t j = 0; j <= n; ++j) {
        int64_t position;
        if (!readValue(in, position)) return false;
        bins.push_back(position);
    }
    firstOffset = bins.front();
    lastOffset = bins.back();
    return true;
}

bool LinearChrIndex::write(IOHandle& out) const {
    std::vector<uint8_t> bytes;
    putCString(bytes, name);
    // An unfinished index has no closing entry: its end stands in for it.
    int64_t n = bins.empty() ? 0 : firstBin + int64_t(bins.size()) - 1;
    putValue<int32_t>(bytes, binWidth);
    putValue<int32_t>(bytes, int32_t(n));
    putValue<int32_t>(bytes, longestFeature);
    putValue<int32_t>(bytes, 0);
    putValue<int32_t>(bytes, count);
    for (int64_t j = 0; j <= n; ++j) {
        putValue<int64_t>(
            bytes, bins.empty() ? lastOffset : bins[size_t(std::max<int64_t>(0, j - firstBin))]);
    }
    return writeAll(out, bytes);
}
