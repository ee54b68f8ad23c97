// Per-read error collection: which bases of a read are counted, which events each carries,
// how alignment quality spreads errors over uncertain stretches, and the addition into the
// cells of the read's group.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/qcal/AlignQualBase.h"
#include "base/Logger.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

// Half the BAQ band in reference bases, added on each side of a read's reference window.
constexpr int kHalfBand = BaqModel::kBandWidth / 2;
// Fixed-point scale for fractional errors: a share f is stored as f x 2^kErrorFractionBits,
// rounded.
constexpr double kErrorScale = static_cast<double>(1 << kErrorFractionBits);

const Logger& qcalLog() {
    static const Logger log("QualCal");
    return log;
}

// The query offset of reference offset r over the entries from the cursors on; the base
// before a deletion that holds r. The cursors carry on to the next call of one interval.
struct QueryCursor {
    // The block the walk has reached, with the query and reference offsets at that block's start.
    int entry = 0;
    int64_t query = 0;
    int64_t ref = 0;

    // The cursor never steps back, so calls must come with non-decreasing r. For example, blocks
    // M5 I2 M5 map r 7 to query 9: 5 after the first match, 7 after the insertion, then 7 + 2.
    int64_t offsetOf(const int32_t* kinds, const int32_t* lengths, int count, int64_t r) {
        for (; entry < count; ++entry) {
            const int64_t n = lengths[entry];
            switch (kinds[entry]) {
                case kAlignedMatch:
                case kAlignedSoftClip:
                    if (r < ref + n) return query + (r - ref);
                    ref += n;
                    query += n;
                    break;
                case kAlignedInsertion:
                    query += n;
                    break;
                case kAlignedDeletion:
                    // At a deletion at the very start, this gives -1; callers clamp it to 0 or add
                    // 1.
                    if (r < ref + n) return query - 1;
                    ref += n;
                    break;
                default:
                    break;
            }
        }
        // An r past every block maps to 0.
        return 0;
    }
};

// Spreads each event over the stretches of alignment-uncertain bases: a stretch, the base
// before it and the first certain base after it share the mean of their counted indicators.
// Bases that are not counted (known sites, low quality, N) neither give nor take a share:
// a known variant would otherwise leak into its neighbours as errors, and a share handed to
// an uncounted base would be lost, so the errors counted would follow the reported qualities
// (which decide how far the stretches reach) instead of the bases.
void spreadErrors(const uint8_t* events, const uint8_t* delta, const uint8_t* skip, int length, double* errors) {
    // open is the first uncertain base of the current stretch, or -1 when no stretch is open.
    int open = -1;
    // Takes the mean over counted bases only. For example, indicators 1,0,0 with the middle base
    // skipped give 0.5 to the first and third bases and 0 to the middle one.
    auto fill = [&](int from, int to) {
        double sum = 0;
        int counted = 0;
        for (int j = from; j <= to; ++j) {
            if (skip[j]) continue;
            sum += events[j];
            ++counted;
        }
        const double mean = counted > 0 ? sum / counted : 0.0;
        for (int j = from; j <= to; ++j) errors[j] = skip[j] ? 0.0 : mean;
    };
    for (int i = 0; i < length; ++i) {
        if (delta[i]) {
            if (open < 0) open = i;
        } else if (open < 0) {
            errors[i] = skip[i] ? 0.0 : events[i];
        } else {
            // A stretch open..i-1 closes at the certain base i. The base before the stretch and
            // base i join it, so delta at 3..4 fills bases 2..5.
            fill(std::max(0, open - 1), i);
            open = -1;
        }
    }
    // A stretch that reaches the read's end shares only with the base before it.
    if (open >= 0) fill(std::max(0, open - 1), length - 1);
}

}  // namespace

// Turns the read's alignment, limited to a trusted window, into parallel kind and length lists
// plus the offsets that collectReads and tallyRead need. out.skip marks a read with nothing in its
// window or one that spans a reference gap.
void readAlignedBlocks(const Read& read, uint32_t contigLength, AlignedBlocks& out,
                       std::vector<int32_t>* kinds, std::vector<int32_t>* lengths) {
    out = AlignedBlocks{};
    kinds->clear();
    lengths->clear();
    auto emit = [&](int32_t kind, int32_t length) {
        kinds->push_back(kind);
        lengths->push_back(length);
    };
    uint32_t winStart = static_cast<uint32_t>(read.pos), winEnd = static_cast<uint32_t>(read.end);
    // Bases past the fragment's end are adapter, not genome.
    const uint16_t flag = read.flag;
    // Only a pair on opposite strands with both mates mapped and a non-zero insert size is
    // trimmed. For example, a forward read at 100 ending 250 with isize 120 is cut at 220; a
    // reverse read starts no earlier than its mate.
    if (read.isize != 0 && (flag & BAM_FPAIRED) && !(flag & BAM_FUNMAP) && !(flag & BAM_FMUNMAP) &&
        !(flag & BAM_FREVERSE) != !(flag & BAM_FMREVERSE)) {
        if (!(flag & BAM_FREVERSE)) {
            if (int64_t(read.mpos) + read.isize >= read.pos) {
                const int64_t end = int64_t(read.pos) + std::abs(int64_t(read.isize));
                winEnd = static_cast<uint32_t>(std::min<int64_t>(winEnd, end));
            }
        } else if (read.end > int64_t(read.mpos) + 1) {
            winStart = std::max(winStart, static_cast<uint32_t>(std::max(read.mpos, 0)));
        }
    }

    out.queryLength = read.len;
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, winStart, winEnd,
                            READ_BLOCK_MATCH | READ_BLOCK_INSERTION | READ_BLOCK_DELETION);
    bool first = true;
    int64_t used = 0;
    uint32_t previousEnd = 0;
    int32_t lastBlockKind = 0, lastBlockLength = 0;
    while (ReadBlockIterator::next(read, it)) {
        const int32_t kind = static_cast<int32_t>(it.kind);
        const int32_t queryBases = it.queryPos - it.queryStart;
        const int32_t length = kind == kAlignedInsertion ? queryBases : int32_t(it.refPos - it.refStart);
        if (first) {
            first = false;
            out.refStart = static_cast<int32_t>(it.refStart);
            const int32_t q0 = it.queryStart;
            // Leading query bases outside the first block are a soft clip, kept as a block, when
            // that block starts at or before the read's position. Otherwise the window cut them,
            // and the query is offset past them.
            if (q0 != 0) {
                out.leadClip = true;
                if (it.refStart <= static_cast<uint32_t>(read.pos)) {
                    emit(kAlignedSoftClip, q0);
                    out.leadSoftClip = 1;
                } else {
                    out.queryOffset = q0;
                    out.queryLength -= q0;
                }
            }
            used = q0;
        } else if (it.refStart > previousEnd) {
            emit(kAlignedGap, static_cast<int32_t>(it.refStart - previousEnd));
            out.skip = true;
        }
        emit(kind, length);
        if (kind != kAlignedDeletion) used += queryBases;
        previousEnd = it.refPos;
        out.refEnd = static_cast<int32_t>(it.refPos);
        lastBlockKind = kind;
        lastBlockLength = length;
    }
    if (first) {
        // Nothing of the read lies in its window.
        out.skip = true;
        return;
    }
    // Leftover bases become a tail soft clip when the read's alignment ends inside the window.
    // Otherwise the window cut them: they leave queryLength, and a now-trailing deletion is
    // dropped with its reference length.
    const int64_t remaining = read.len - used;
    if (remaining > 0) {
        out.tailClip = true;
        if (out.refEnd < read.end) {
            out.queryLength -= static_cast<int>(remaining);
            if (kinds->back() == kAlignedDeletion) {
                out.refEnd -= lengths->back();
                kinds->pop_back();
                lengths->pop_back();
            }
        } else {
            emit(kAlignedSoftClip, static_cast<int32_t>(remaining));
        }
    }
    // A list that starts with a deletion or gap moves refStart past it; leadDeletion makes callers
    // skip that entry.
    if ((*kinds)[0] == kAlignedDeletion || (*kinds)[0] == kAlignedGap) {
        out.leadDeletion = 1;
        out.refStart += (*lengths)[0];
    }
    out.count = static_cast<int>(kinds->size());
    // An insertion at an unclipped end widens the BAQ window by its length; a 2-base leading
    // insertion at refStart 1000 gives baqStart 998 - kHalfBand, floored at 0.
    const int32_t leadIns = (*kinds)[0] == kAlignedInsertion && !out.leadClip ? (*lengths)[0] : 0;
    const int32_t tailIns = lastBlockKind == kAlignedInsertion && !out.tailClip ? lastBlockLength : 0;
    out.baqStart = std::max<int32_t>(0, out.refStart - kHalfBand - leadIns);
    out.baqEnd = static_cast<int32_t>(std::min<int64_t>(contigLength, int64_t(out.refEnd) + kHalfBand + tailIns));
}

// Sets mask_ on each query base over a known site; all reference coordinates are relative to the
// window's minStart.
void AlignQualBase::markKnownSites(const int32_t* kinds, const int32_t* lengths, int count,
                                   const CollectionWindow& window, int queryLength, int64_t refStart,
                                   int64_t alignedSpan, int64_t readPos, int64_t readSpan) {
    // The mask is cleared for this read's query length before sites are marked.
    std::fill(mask_.begin(), mask_.begin() + queryLength, 0);
    for (size_t s = 0; s < window.knownSiteCount; ++s) {
        const int64_t a = window.knownSites[s].start, b = window.knownSites[s].end;
        // A site [a, b) is used only if it overlaps both the read's span and its aligned span.
        if (!(a - readPos < readSpan && readPos < b && a - refStart < alignedSpan && b - refStart > 0)) continue;
        // Each site gets a fresh cursor, so its two lookups run with non-decreasing r. For
        // example, aligned start 100, no indels, and a site [110,112) mark bases 10 and 11.
        QueryCursor cursor;
        // A site starting before the aligned span marks from query 0.
        const int64_t first = a < refStart ? 0 : std::max<int64_t>(0, cursor.offsetOf(kinds, lengths, count, a - refStart));
        // A site ending past the aligned span marks through to the read's end.
        const int64_t last = b - refStart > alignedSpan ? queryLength
                                                        : cursor.offsetOf(kinds, lengths, count, b - refStart - 1) + 1;
        for (int64_t p = first; p < std::min<int64_t>(last, queryLength); ++p) mask_[p] = 1;
    }
}

// Buffers only grow, to the longest read seen; errorStride_ is the distance between the mismatch,
// insertion and deletion rows of indicators_ and fractional_.
void AlignQualBase::growReadBuffers(int length) {
    const size_t n = static_cast<size_t>(length);
    if (n > errorStride_) {
        errorStride_ = n;
        indicators_.resize(3 * n);
        fractional_.resize(3 * n);
        delta_.resize(n);
        baqState_.resize(n);
        baqQuality_.resize(n);
        indelCycleKeys_.resize(n);
        mismatchContexts_.resize(n);
        indelContexts_.resize(n);
    }
    // The indicator rows are cleared for the current length on every read; the fractional rows are
    // written by spreadErrors when BAQ runs.
    for (int e = 0; e < kEventTypes; ++e) std::memset(indicators_.data() + e * errorStride_, 0, n);
}

void AlignQualBase::collectReads(const CollectionWindow& window, Read* const* begin, Read* const* end) {
    AlignedBlocks blocks;
    for (Read* const* at = begin; at != end; ++at) {
        const Read& read = **at;
        const int group = read.readGroup ? read.readGroup->index : -1;
        // Reads are skipped when their group is out of range, unassigned (table -1), or has an
        // unknown platform.
        if (group < 0 || static_cast<size_t>(group) >= window.readGroupCount) continue;
        const int table = window.readGroupTable[group];
        if (table < 0) continue;
        const int platformId = readGroupKeys[table].platformId;
        if (platformId < 0) continue;

        readAlignedBlocks(read, window.contigLength, blocks, &kinds_, &lengths_);
        if (blocks.skip) continue;
        // The mask grows to the read's query length before known sites are marked into it.
        if (mask_.size() < static_cast<size_t>(blocks.queryLength)) mask_.resize(blocks.queryLength);
        const int32_t* kinds = kinds_.data();
        const int32_t* lengths = lengths_.data();
        // Marking starts after a leading soft clip and a leading deletion, so mask index 0 is the
        // first aligned query base.
        const int skipped = blocks.leadSoftClip + blocks.leadDeletion;
        markKnownSites(kinds + skipped, lengths + skipped, blocks.count - skipped, window, blocks.queryLength,
                       blocks.refStart - window.minStart, blocks.refEnd - blocks.refStart,
                       read.pos - window.minStart, int64_t(read.end) - read.pos);

        // The segment lies between the soft clips; the mask already counts from its start.
        const int32_t* segKinds = kinds + blocks.leadDeletion;
        const int32_t* segLengths = lengths + blocks.leadDeletion;
        int count = blocks.count - blocks.leadDeletion;
        int leadLength = 0;
        bool seenAligned = false, trailing = false;
        int from = 0, to = count;
        // Leading soft clips move from past them and add to leadLength. The first soft clip after
        // an aligned block ends the segment and counts as clipping.
        for (int j = 0; j < count; ++j) {
            const int32_t kind = segKinds[j];
            if (kind == kAlignedMatch || kind == kAlignedInsertion || kind == kAlignedDeletion) {
                seenAligned = true;
            } else if (kind == kAlignedSoftClip) {
                if (!seenAligned) {
                    from = j + 1;
                    leadLength += segLengths[j];
                } else {
                    to = j;
                    trailing = true;
                    break;
                }
            }
        }
        // The segment's query length counts only match and insertion blocks.
        int length = 0;
        for (int j = from; j < to; ++j)
            if (segKinds[j] == kAlignedMatch || segKinds[j] == kAlignedInsertion) length += segLengths[j];
        count = to - from;
        if (length <= 0 || count <= 0) continue;

        // The query offset of the segment's first base: bases cut by the window plus the leading
        // soft clip.
        const int offset = blocks.queryOffset + leadLength;
        const char* insQuals = read.getInsQuals();
        const char* delQuals = read.getDelQuals();
        const uint16_t flag = read.flag;
        // reference points at the BAQ window's start, and refOffset is where the aligned segment
        // begins inside it.
        tallyRead(window.reference + (blocks.baqStart - window.refStart), blocks.baqEnd - blocks.baqStart,
                  segKinds + from, segLengths + from, count, blocks.tailClip || trailing,
                  blocks.refStart - blocks.baqStart, blocks.refEnd, window.contigLength,
                  (flag & BAM_FREVERSE) != 0, (flag & BAM_FPAIRED) != 0, (flag & BAM_FREAD2) != 0, length,
                  read.getBases() + offset, read.getQuals() + offset, insQuals ? insQuals + offset : nullptr,
                  delQuals ? delQuals + offset : nullptr, table, platformId);
    }
}

// Marks the bases carrying each event, masks low-quality and N bases, runs BAQ when any event was
// seen, then adds each counted base into the table's cells. Returns false, adding nothing, when
// the platform is unknown or computeBaq rejects the read.
bool AlignQualBase::tallyRead(const char* reference, int refLength, const int32_t* kinds, const int32_t* lengths,
                              int count, bool clipped, int32_t refOffset, int32_t refEnd, uint32_t contigLength,
                              bool reverse, bool paired, bool secondOfPair, int length, const char* bases,
                              const uint8_t* quals, const char* insQuals, const char* delQuals, int table,
                              int platformId) {
    if (platformId < 0) return false;
    growReadBuffers(length);
    if (mask_.size() < static_cast<size_t>(length)) mask_.resize(length, 0);
    uint8_t* mismatch = indicators_.data();
    uint8_t* insertion = mismatch + errorStride_;
    uint8_t* deletion = insertion + errorStride_;

    bool any[kEventTypes] = {false, false, false};
    int q = 0, r = refOffset, first = -1, last = 0;
    for (int j = 0; j < count; ++j) {
        const int n = lengths[j];
        switch (kinds[j]) {
            case kAlignedMatch:
                if (first < 0) first = q;
                // Reference positions past the BAQ window compare as N (index 4).
                for (int i = 0; i < n && q + i < length; ++i) {
                    const uint8_t ref = r + i < refLength ? baseIndexTable[static_cast<uint8_t>(reference[r + i])] : 4;
                    if (baseIndexTable[static_cast<uint8_t>(bases[q + i])] != ref) mismatch[q + i] = any[0] = true;
                }
                q += n;
                r += n;
                last = q;
                break;
            case kAlignedInsertion:
                if (first < 0) first = q;
                // An insertion is charged to the base before it on the forward strand and to the
                // base after it on the reverse strand.
                if (!reverse && q > 0) insertion[q - 1] = any[1] = true;
                if (reverse && q + n < length) insertion[q + n] = any[1] = true;
                q += n;
                last = q;
                break;
            case kAlignedDeletion: {
                // A deletion is charged the same way, except at the segment's first block.
                const int at = reverse ? q : q - 1;
                if (j != 0 && at >= 0 && at < length) deletion[at] = any[2] = true;
                r += n;
                break;
            }
            // Other kinds advance the query only.
            default:
                q += n;
                break;
        }
    }
    if (first < 0) first = 0;

    // The skip mask is complete before the errors are spread: uncounted bases take no share.
    for (int i = 0; i < length; ++i)
        if (quals[i] < minBaseQuality || baseIndexTable[static_cast<uint8_t>(bases[i])] == 4) mask_[i] = 1;

    // BAQ runs only when an event was seen. Otherwise the errors pointers below are null, and
    // every counted base adds zero errors.
    if (any[0] || any[1] || any[2]) {
        const int32_t tailIns = kinds[count - 1] == kAlignedInsertion && !clipped ? lengths[count - 1] : 0;
        // A BAQ window that would pass the contig's end makes computeBaq reject the read.
        const bool pastEnd = int64_t(refEnd) + kHalfBand + tailIns > int64_t(contigLength);
        if (computeBaq(length, quals, bases, reference, refLength, kinds, lengths, count, refOffset, first, last,
                       pastEnd))
            return false;
    }

    const bool second = paired && secondOfPair;
    // The cycle key one past the cycle range, used as the "no cycle" value.
    const int32_t cycleNone = maxCycle - minCycle + 1;
    const CycleKeys cycles =
        computeCycleCovariate(bases, length, platformId, second, reverse, minCycle, maxCycle, cycleNone,
                              args.maximum_cycle_value, cycleRow(cycleVariant(reverse, second)), indelCycleKeys_.data());
    int spanStart = 0, spanCount = 0;
    computeGoodSpan(quals, length, &spanStart, &spanCount);
    const int mismatchK = args.mismatches_context_size, indelK = args.indels_context_size;
    // The context key one past the 4^k real contexts: k 2 gives 16 real keys, key 16, and 17 slots
    // per quality row.
    const int32_t mismatchNone = 1 << (2 * mismatchK), indelNone = 1 << (2 * indelK);
    computeContextCovariate(bases, length, mismatchK, mismatchNone, spanStart, spanCount, reverse,
                            mismatchContexts_.data());
    computeContextCovariate(bases, length, indelK, indelNone, spanStart, spanCount, reverse, indelContexts_.data());

    QCalDataUnit* cells = cellsFor(table);
    // The mismatch event uses the mismatch contexts; insertion and deletion share the indel
    // contexts and cycle keys, and null indel qualities fall back to the default slot.
    accumulateEvents(quals, length, cells + eventOffset(kEventMismatch), mismatchContextCells, cycles.mismatch,
                     mismatchContexts_.data(), mismatchNone + 1, any[0] ? errorsOf(kEventMismatch) : nullptr);
    accumulateEvents(reinterpret_cast<const uint8_t*>(insQuals), length, cells + eventOffset(kEventInsertion),
                     indelContextCells, cycles.indel, indelContexts_.data(), indelNone + 1,
                     any[1] ? errorsOf(kEventInsertion) : nullptr);
    accumulateEvents(reinterpret_cast<const uint8_t*>(delQuals), length, cells + eventOffset(kEventDeletion),
                     indelContextCells, cycles.indel, indelContexts_.data(), indelNone + 1,
                     any[2] ? errorsOf(kEventDeletion) : nullptr);
    return true;
}

// Returns true when the read is to be dropped, and false once fractional_ holds the spread errors.
bool AlignQualBase::computeBaq(int length, const uint8_t* quals, const char* bases, const char* reference,
                               int refLength, const int32_t* kinds, const int32_t* lengths, int count,
                               int refOffset, int first, int last, bool pastContigEnd) {
    const int n = last - first;
    // An empty aligned stretch, or a window past the contig end, drops the read.
    if (n <= 0 || pastContigEnd) return true;
    if (n == 1) {
        qcalLog().log(Logger::kWarn, "query length is 1. Skip this read");
        return true;
    }
    // Forward-backward runs on bases first..last only; baqState_ and baqQuality_ are indexed from
    // first.
    baq_.forwardBackward(reference, refLength, bases + first, n, quals + first, baqState_.data(),
                         baqQuality_.data());
    uint8_t* delta = delta_.data();
    std::memset(delta, 0, static_cast<size_t>(length));
    int q = 0, x = 0;
    for (int j = 0; j < count; ++j) {
        const int m = lengths[j];
        switch (kinds[j]) {
            case kAlignedMatch:
                for (int i = 0; i < m && q + i < length; ++i) {
                    const int base = q + i - first;
                    const int reported = quals[q + i];
                    // A base is certain only if BAQ's state is its own reference position shifted
                    // left by two, and BAQ quality is not below the reported quality. A base whose
                    // state differs is capped at kMinQuality.
                    const int capped = baqState_[base] == ((x + refOffset + i) << 2)
                                           ? std::min<int>(reported, baqQuality_[base])
                                           : BaqModel::kMinQuality;
                    delta[q + i] = capped != reported;
                }
                q += m;
                x += m;
                break;
            case kAlignedInsertion:
                q += m;
                break;
            case kAlignedDeletion:
                x += m;
                break;
            case kAlignedSoftClip:
                q += m;
                x += m;
                break;
            // A gap or other kind drops the read.
            default:
                return true;
        }
    }
    // A walk that did not end at the read's length clears the deltas, so each base keeps its own
    // indicator.
    if (q != length) std::memset(delta, 0, static_cast<size_t>(length));
    for (int e = 0; e < kEventTypes; ++e)
        spreadErrors(indicatorsOf(e), delta, mask_.data(), length, fractional_.data() + e * errorStride_);
    return false;
}

// Each counted base adds one observation and its fixed-point error to three cells: quality,
// quality by context, and quality by cycle. block[0] totals every counted base.
void AlignQualBase::accumulateEvents(const uint8_t* quals, int length, QCalDataUnit* block, int contextCells,
                                     const int32_t* cycleKeys, const int32_t* contextKeys, int contextSlots,
                                     const double* errors) {
    const int cycleSlots = cycleSlotCount();
    // Block layout: the total, then qualityCount quality cells, then contextCells context cells,
    // then the cycle cells.
    QCalDataUnit* contextBlock = block + 1 + qualityCount;
    QCalDataUnit* cycleBlock = contextBlock + contextCells;
    int64_t counted = 0;
    double sum = 0;
    for (int i = 0; i < length; ++i) {
        if (mask_[i]) continue;
        ++counted;
        const double f = errors ? errors[i] : 0.0;
        sum += f;
        const int q = quals ? quals[i] : kDefaultIndelQualitySlot;
        // A quality above kMaxReportedQuality counts in the total only.
        if (q > kMaxReportedQuality) continue;
        // For example, a share of 0.5 adds 0.5 x 2^kErrorFractionBits errors to each cell.
        const int64_t e = errors ? std::llrint(f * kErrorScale) : 0;
        QCalDataUnit* cells[3] = {block + 1 + q, contextBlock + q * contextSlots + contextKeys[i],
                                  cycleBlock + q * cycleSlots + cycleKeys[i]};
        for (QCalDataUnit* cell : cells) {
            cell->observations += 1;
            cell->errors += e;
        }
    }
    block[0].observations += counted;
    // The total is rounded once from the summed shares, so it can differ from the sum of the
    // per-cell rounded errors.
    block[0].errors += std::llrint(sum * kErrorScale);
}
