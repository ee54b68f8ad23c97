/*
 * Builds BAI bins, linear entries and per-contig metadata one record at a time, and joins builders
 * made over separate parts of a file. A builder either writes into a BamIndex through pointers to
 * its vectors, so that index must keep its contig count while the builder lives, or owns one
 * contig of its own. bi_add takes each record in file order and keeps a chunk open (savedOffset_,
 * savedBin_, savedContig_) until the bin changes. endData closes the last chunk and metadata, and,
 * unless marking a part, finish joins chunks within one block and fills linear gaps. merge and
 * mergeAll fold in another builder's data with shifted offsets.
 */
#include "readdata/bam/BamIndexHelper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/Exception.h"

namespace {

bool dumpAdds() {
    // Read once; setting the variable later has no effect.
    static const bool on = getenv("bam_index_dump") != nullptr;
    return on;
}

bool noMetaBin() {
    // When set, no metadata pseudo-bin is written or stretched.
    static const bool on = getenv("disable_bam_max_bin") != nullptr;
    return on;
}

// The BAI bin of a record over [pos, end), or -1 when it lies outside the BAI range: only
// the finest level reaches the window that starts at 2^29; coarser bins end there.
int recordBin(int64_t beg, int64_t end) {
    // An empty span counts as its first base. Examples: [100, 200) lies in window 0, bin 4681;
    // [16000, 17000) crosses windows 0 and 1 but stays below 2^17, bin 585.
    int64_t last = end - 1 < beg ? beg : end - 1;
    if (beg >> 14 == last >> 14) {
        int64_t bin = 4681 + (beg >> 14);
        // 4681 + 32768 = 37449 is the last finest bin, for the window at 2^29; any higher id would
        // reach the metadata pseudo-bin.
        return bin >= int64_t(kBaiMetaBin) ? -1 : int(bin);
    }
    // Spans that cross windows from 2^29 on have no coarser bin.
    if (beg >= (int64_t(1) << 29)) return -1;
    if (beg >> 17 == last >> 17) return int(585 + (beg >> 17));
    if (beg >> 20 == last >> 20) return int(73 + (beg >> 20));
    if (beg >> 23 == last >> 23) return int(9 + (beg >> 23));
    if (beg >> 26 == last >> 26) return int(1 + (beg >> 26));
    return 0;
}

// The end of a chunk that starts and ends at the same offset, as the records of one
// container may: one past it, so the chunk is never empty.
uint64_t chunkEnd(uint64_t offset, uint64_t lastOffset) {
    return offset == lastOffset ? offset + 1 : offset;
}

}  // namespace

void throwUnsortedRead(const char* name, int lastTid, int32_t lastPos, int tid, int32_t pos,
                       const std::string& file) {
    const char* in = file.empty() ? "" : ", in ";
    if (tid != lastTid) {
        throw RuntimeError(formatMessage("Read %s is not sorted: refID %d > refID %d%s%s\n", name,
                                         lastTid, tid, in, file.c_str()));
    }
    throw RuntimeError(formatMessage("Read %s is not sorted: %u > %u on refID %d%s%s\n", name,
                                     unsigned(lastPos), unsigned(pos), tid, in, file.c_str()));
}

// With takeCount the count carries on from the index's own, so the count finish stores adds to it.
// Every offset starts at startOffset, where the first record will begin.
BamIndexHelper::BamIndexHelper(BamIndex& index, int64_t startOffset, bool takeCount)
    : nContigs_(index.contigCount()),
      savedOffset_(uint64_t(startOffset)),
      lastOffset_(uint64_t(startOffset)),
      contigBeg_(uint64_t(startOffset)),
      contigEnd_(uint64_t(startOffset)),
      noCoor_(takeCount ? index.noCoorCount() : 0),
      countTarget_(&index),
      bins_(index.bins().data()),
      linear_(index.linear().data()) {}

// basePos_ is pos rounded down to its window, so pos 20000 gives 16384 and linear entry 0 of this
// builder is that window.
BamIndexHelper::BamIndexHelper(int tid, int32_t pos)
    : baseContig_(tid),
      nContigs_(1),
      basePos_(pos > 0 ? pos >> kBaiWindowShift << kBaiWindowShift : 0),
      ownBins_(1),
      ownLinear_(1) {
    // The one-element vectors are never resized, so these pointers stay valid.
    bins_ = ownBins_.data();
    linear_ = ownLinear_.data();
}

BamIndexHelper::~BamIndexHelper() = default;

void BamIndexHelper::checkContig(int tid, const char* name) const {
    // Contig ids are valid from baseContig_ up to, but not including, baseContig_ + nContigs_.
    if (tid < baseContig_ || tid - baseContig_ >= nContigs_) {
        throw RuntimeError(
            formatMessage("Read %s with refID %d is outside the %d contigs of the "
                          "bam index from refID %d\n",
                          name, tid, nContigs_, baseContig_));
    }
}

void BamIndexHelper::appendMeta(int tid, uint64_t end) {
    if (noMetaBin()) return;
    // Two pairs per closed contig: where its data begins and ends, then its mapped and unmapped
    // counts.
    BamChunkList& meta = map(tid)[kBaiMetaBin];
    meta.push_back({contigBeg_, end});
    meta.push_back({mapped_, unmapped_});
}

int BamIndexHelper::bi_add(int tid, int32_t pos, int64_t end, uint32_t flag, int64_t offset,
                           const char* name) {
    if (dumpAdds()) {
        fprintf(stderr, "bi_add: %d %d %d %d %lld\n", tid, pos, int(end), int(flag),
                (long long)offset);
    }
    if (!name) name = "";
    const uint64_t off = uint64_t(offset);
    int bin;
    // Only the first read without coordinates opens a chunk; later ones just move lastOffset_ and
    // add to the count.
    if (tid < 0) {
        ++noCoor_;
        if (firstNoCoor_ < 0) firstNoCoor_ = offset;
        if (inNoCoor_) {
            lastOffset_ = off;
            return 0;
        }
        inNoCoor_ = true;
        // recordBin(-1, 0) gives 4680, and that chunk is never stored because its contig id is
        // negative.
        bin = recordBin(-1, 0);
    } else {
        bin = recordBin(pos, end);
        // Out-of-range reads are refused before any state changes.
        if (bin < 0) {
            fprintf(stderr,
                    "Read %s with refID %d alignments (%u, %u) are out of range for bam "
                    "index\n",
                    name, tid, unsigned(pos + 1), unsigned(end));
            return -2;
        }
        // Placed reads may not follow unplaced ones.
        if (inNoCoor_) throwUnsortedRead(name, -1, lastPos_, tid, pos, source_);
        checkContig(tid, name);
    }

    // A higher contig, or the first unplaced read after placed ones, starts a new contig. lastBin_
    // -1 marks it so that the previous contig's metadata is closed below, and firstBin_ keeps the
    // bin that merge checks at part boundaries.
    if (lastContig_ < tid || (tid < 0 && lastContig_ >= 0)) {
        lastContig_ = tid;
        lastBin_ = -1;
        firstBin_ = bin;
    } else {
        // Within one contig, a lower position is out of order.
        if (uint32_t(tid) < uint32_t(lastContig_) || (tid >= 0 && pos < lastPos_))
            throwUnsortedRead(name, lastContig_, lastPos_, tid, pos, source_);
        if (firstBin_ == -1) firstBin_ = bin;
    }

    if (tid >= 0 && pos >= basePos_) {
        // Windows b to e cover [pos, end - 1], counted from basePos_, and each window keeps the
        // offset of the first record that reaches it. Example: basePos_ 0, pos 16000 and end 33000
        // fill windows 0 to 2.
        int64_t b = (int64_t(pos) - basePos_) >> kBaiWindowShift;
        int64_t e = (std::max(end - 1, int64_t(pos)) - basePos_) >> kBaiWindowShift;
        BamLinearIndex& lin = list(tid);
        // New windows start as kBaiNoEnd, the unfilled mark that finish replaces.
        if (size_t(e) >= lin.size()) lin.resize(size_t(e) + 1, kBaiNoEnd);
        for (int64_t w = b; w <= e; ++w) {
            if (lin[size_t(w)] == kBaiNoEnd) lin[size_t(w)] = off;
        }
    }

    if (bin != lastBin_) {
        // A change of bin closes the open chunk at this record's offset; chunkEnd keeps the chunk
        // non-empty when both records share an offset.
        if (savedBin_ != -1 && savedContig_ >= 0) {
            map(savedContig_)[uint32_t(savedBin_)].push_back(
                {savedOffset_, chunkEnd(off, lastOffset_)});
        }
        // On a new contig, the previous contig's metadata is closed at the same offset and its
        // counts are reset.
        if (lastBin_ == -1 && savedContig_ >= 0) {
            contigEnd_ = off;
            appendMeta(savedContig_, chunkEnd(off, lastOffset_));
            mapped_ = unmapped_ = 0;
            contigBeg_ = contigEnd_;
        }
        savedOffset_ = lastOffset_ = off;
        lastBin_ = savedBin_ = bin;
        savedContig_ = tid;
        // The first unplaced read returns -1 and is counted neither as mapped nor as unmapped.
        if (tid < 0) return -1;
    }
    if (flag & 0x4) {
        ++unmapped_;
    } else {
        ++mapped_;
    }
    if (firstPos_ < 0) firstPos_ = pos;
    lastPos_ = pos;
    lastOffset_ = off;
    return 0;
}

void BamIndexHelper::endData(int64_t offset, bool partMark) {
    // An offset of -1 without partMark means no data end is known, so only finish runs.
    if (offset != -1 || partMark) {
        // When unplaced reads were seen, the data ends where the first of them begins.
        if (firstNoCoor_ >= 0) offset = firstNoCoor_;
        const uint64_t off = uint64_t(offset);
        if (savedContig_ < 0) {
            // Data from merges only: stretch the last contig's metadata and last chunk.
            if (lastContig_ >= 0) {
                BamBinMap& m = map(lastContig_);
                auto meta = m.find(kBaiMetaBin);
                if (!noMetaBin() && meta != m.end() && !meta->second.empty()) {
                    meta->second[0].end = off;
                }
                auto last = m.find(uint32_t(lastBin_));
                if (lastBin_ >= 0 && last != m.end() && !last->second.empty()) {
                    last->second.back().end = off;
                }
            }
        } else {
            // Otherwise the open chunk and its contig's metadata end at off, and nothing is left
            // open.
            map(savedContig_)[uint32_t(savedBin_)].push_back({savedOffset_, off});
            appendMeta(savedContig_, off);
            savedBin_ = savedContig_ = -1;
        }
    }
    // A part is left unfinished, so merge can still tell unfilled linear windows (kBaiNoEnd) from
    // filled ones.
    if (!partMark) finish();
}

void BamIndexHelper::finish() {
    for (int i = 0; i < nContigs_; ++i) {
        for (auto& [bin, chunks] : bins_[i]) {
            if (bin == kBaiMetaBin || chunks.empty()) continue;
            // Chunks that meet inside one compressed block are read as one.
            size_t kept = 0;
            for (size_t k = 1; k < chunks.size(); ++k) {
                // A virtual offset's top 48 bits are the block's file offset, so >> 16 compares
                // blocks. Example: end 0x50010 and beg 0x50200 both lie in block 5 and are joined.
                if (chunks[kept].end >> 16 == chunks[k].beg >> 16) {
                    chunks[kept].end = chunks[k].end;
                } else {
                    chunks[++kept] = chunks[k];
                }
            }
            // Each list here has at least one chunk, so kept + 1 is the number left.
            chunks.resize(kept + 1);
        }
        BamLinearIndex& lin = linear_[i];
        for (size_t k = 0; k < lin.size(); ++k) {
            // Each unfilled window takes the entry before it, or 0 at the start, so no kBaiNoEnd
            // is saved.
            if (lin[k] == kBaiNoEnd) lin[k] = k == 0 ? 0 : lin[k - 1];
        }
    }
    // Only a builder made on a BamIndex passes its count back.
    if (countTarget_) countTarget_->setNoCoorCount(noCoor_);
}

int BamIndexHelper::merge(BamIndexBaseHelper& otherBase, int tid, int64_t shift, bool partMark) {
    auto* other = dynamic_cast<BamIndexHelper*>(&otherBase);
    if (!other) throw RuntimeError(formatMessage("Cannot merge a foreign bam index builder\n"));
    const BamIndexHelper& o = *other;
    noCoor_ += o.noCoor_;
    // The other's offsets are relative to its own part; shift moves them to this file's positions.
    if (firstNoCoor_ < 0 && o.firstNoCoor_ >= 0) firstNoCoor_ = o.firstNoCoor_ + shift;
    // tid < 0 merges only the unplaced reads: their count and whether any were seen.
    if (tid < 0) {
        inNoCoor_ = inNoCoor_ || o.noCoor_ > 0;
        return lastPos_;
    }
    if (inNoCoor_) {
        throw RuntimeError(formatMessage("Reads are not sorted: refID %d > refID %d\n", -1, tid));
    }
    checkContig(tid, "");
    if (lastContig_ < tid) {
        lastContig_ = tid;
        lastBin_ = -1;
    } else if (uint32_t(tid) < uint32_t(lastContig_)) {
        throw RuntimeError(
            formatMessage("Reads are not sorted: refID %d > refID %d\n", lastContig_, tid));
    } else {
        // The other's first read must not start before this builder's last one.
        int32_t otherStart = o.firstPos_ >= 0 ? o.firstPos_ : o.lastPos_;
        if (otherStart < lastPos_) {
            throw RuntimeError(formatMessage("Reads are not sorted: %u > %u on refID %d\n",
                                             unsigned(lastPos_), unsigned(otherStart), tid));
        }
    }

    const BamLinearIndex& from = o.linear_[0];
    BamLinearIndex& lin = list(tid);
    // The other's window 0 is at its basePos_, and k is where that window lands here. Example:
    // this basePos_ 0 and the other's 32768 give k 2.
    size_t k = size_t(std::max(o.basePos_ - basePos_, 0) >> kBaiWindowShift);
    if (lin.size() < k + from.size()) lin.resize(k + from.size(), kBaiNoEnd);
    for (size_t j = 0; j < from.size(); ++j) {
        // An unfinished part marks unfilled windows kBaiNoEnd, while a finished one has 0 there.
        // Only windows still unfilled here take the other's shifted offset, so the earlier part's
        // entries win.
        bool filled = partMark ? from[j] != kBaiNoEnd : from[j] != 0;
        if (lin[k + j] == kBaiNoEnd && filled) lin[k + j] = from[j] + uint64_t(shift);
    }

    BamBinMap& mine = map(tid);
    for (const auto& [bin, theirs] : o.bins_[0]) {
        if (theirs.empty()) continue;
        BamChunkList shifted = theirs;
        for (size_t c = 0; c < shifted.size(); ++c) {
            // In the metadata bin only the first pair holds offsets; the second holds counts and
            // is not shifted.
            if (bin == kBaiMetaBin && c > 0) break;
            shifted[c].beg += uint64_t(shift);
            shifted[c].end += uint64_t(shift);
        }
        BamChunkList& into = mine[bin];
        // When both have metadata, the contig's data now ends where the other's ends and the
        // counts are added.
        if (bin == kBaiMetaBin && into.size() >= 2 && shifted.size() >= 2) {
            into[0].end = shifted[0].end;
            into[1].beg += shifted[1].beg;
            into[1].end += shifted[1].end;
            continue;
        }
        size_t skip = 0;
        if (int(bin) == lastBin_ && int(bin) == o.firstBin_ && !into.empty()) {
            // The part boundary falls inside this bin: one chunk runs across it.
            into.back().end = shifted[0].end;
            skip = 1;
        }
        into.insert(into.end(), shifted.begin() + std::ptrdiff_t(skip), shifted.end());
    }
    if (firstPos_ < 0) firstPos_ = o.firstPos_;
    if (o.inNoCoor_) inNoCoor_ = true;
    // The builder now continues from the other's last read, so later bi_add calls check order
    // against it.
    lastBin_ = o.lastBin_;
    lastPos_ = o.lastPos_;
    return lastPos_;
}

void BamIndexHelper::mergeAll(BamIndexBaseHelper& otherBase, int64_t shift) {
    auto* other = dynamic_cast<BamIndexHelper*>(&otherBase);
    if (!other) throw RuntimeError(formatMessage("Cannot merge a foreign bam index builder\n"));
    for (int i = 0; i < other->nContigs_; ++i) {
        if (other->bins_[i].empty()) continue;
        // A one-contig view with basePos_ 0 lets merge take each contig of the other like a part;
        // assigning its single elements keeps the view's pointers valid.
        BamIndexHelper view(other->baseContig_ + i, 0);
        view.ownBins_[0] = other->bins_[i];
        view.ownLinear_[0] = other->linear_[i];
        view.lastPos_ = other->lastPos_;
        merge(view, other->baseContig_ + i, shift, false);
    }
    // Unplaced reads are merged last, after every placed contig.
    if (other->noCoor_ > 0) merge(*other, -1, shift, false);
}
