/*
 * Splits spliced reads at their reference skips into separate BAM records and trims short read
 * ends that hang across known junctions. splitRead walks a read's CIGAR and turns each N-separated
 * segment meeting the window into a ReadPiece built by makeSegmentRead. When a SplitState is
 * given, it also registers each junction. SplitState pairs each queued piece with each indexed
 * junction once, whichever arrives first. When an overhang's bases match the reference poorly, the
 * piece's kept bounds are narrowed and clipPieceRead rebuilds it. newPieceRead builds every new
 * record from a slice of the source read's bases and qualities plus its name and aux data.
 */
#include "algo/preprocess/JunctionSplit.h"

#include <algorithm>
#include <cstring>

#include "base/Exception.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamRecordOps.h"

namespace {

// op and len unpack a CIGAR word; word packs a length above a 4-bit op code, as BAM stores it.
uint32_t op(uint32_t w) { return bam_cigar_op(w); }
uint32_t len(uint32_t w) { return bam_cigar_oplen(w); }
uint32_t word(uint32_t length, uint32_t code) { return length << 4 | code; }

// Ops that take bases from the read sequence; N and D do not.
bool consumesQueryBase(uint32_t code) {
    return code == BAM_CMATCH || code == BAM_CINS || code == BAM_CSOFT_CLIP ||
           code == BAM_CEQUAL || code == BAM_CDIFF;
}

// The lengths of the leading and trailing soft clips (after any hard clips); the trailing
// ones only when they are other operations than the leading ones.
struct SoftClips {
    int64_t leading = 0;
    int64_t trailing = 0;
    int64_t leadingHard = 0;
    int64_t trailingHard = 0;
};

// Example: 5H10S50M3S2H gives leadingHard 5, leading 10, trailingHard 2, trailing 3. The trailing
// scans stop at i so an all-clip CIGAR is not counted twice.
SoftClips softClips(const BamCigarWord* c, int n) {
    SoftClips s;
    int i = 0;
    for (; i < n && op(c[i]) == BAM_CHARD_CLIP; ++i) s.leadingHard += len(c[i]);
    for (; i < n && op(c[i]) == BAM_CSOFT_CLIP; ++i) s.leading += len(c[i]);
    int j = n - 1;
    for (; j >= i && op(c[j]) == BAM_CHARD_CLIP; --j) s.trailingHard += len(c[j]);
    for (; j >= i && op(c[j]) == BAM_CSOFT_CLIP; --j) s.trailing += len(c[j]);
    return s;
}

// Sums over ops [from, to) only; the query version counts soft-clipped bases too.
int64_t refLength(const BamCigarWord* c, int from, int to) {
    int64_t n = 0;
    for (int i = from; i < to; ++i)
        if (bam_cigar_consumes_ref(op(c[i]))) n += len(c[i]);
    return n;
}

int64_t queryLength(const BamCigarWord* c, int from, int to) {
    int64_t n = 0;
    for (int i = from; i < to; ++i)
        if (bam_cigar_consumes_read(op(c[i]))) n += len(c[i]);
    return n;
}

// Lengths of the leading hard and soft clips together.
int64_t leadingClips(const uint32_t* c, size_t n) {
    int64_t total = 0;
    // Hard and soft clips may interleave; the sum stops at the first other op.
    for (size_t i = 0; i < n && (op(c[i]) == BAM_CHARD_CLIP || op(c[i]) == BAM_CSOFT_CLIP); ++i)
        total += len(c[i]);
    return total;
}

// Exclusive reference end of the aligned part, without clips.
int64_t recordEnd(const BamRecord* r) {
    return r->pos + refLength(bam_cigar(r), 0, r->n_cigar);
}

}  // namespace

ReadPiece::ReadPiece(const BamRecord* input) : borrowed(input) { resetBounds(); }

ReadPiece::ReadPiece(BamRecordPtr record) : owned(std::move(record)) { resetBounds(); }

// Unclipped bounds widen the aligned span by soft clips only; hard-clipped bases are not counted.
// keptStart is clamped at 0 when soft clips reach before the contig start, and clipPieceRead
// treats that clamp as untrimmed.
void ReadPiece::resetBounds() {
    const BamRecord* r = record();
    const SoftClips s = softClips(bam_cigar(r), r->n_cigar);
    unclippedStart = r->pos - s.leading;
    unclippedEnd = recordEnd(r) + s.trailing;
    keptStart = std::max<int64_t>(unclippedStart, 0);
    keptEnd = unclippedEnd;
    baseCount = r->l_qseq;
}

// Null means nothing to trim. Otherwise the piece owns the trimmed record and its bounds are
// recomputed from it, so the kept bounds again equal the new unclipped ones.
void ReadPiece::materialize() {
    BamRecordPtr clipped = clipPieceRead(*this);
    if (!clipped) return;
    owned = std::move(clipped);
    borrowed = nullptr;
    resetBounds();
}

// A duplicate is rejected by the start map's set, leaving byEnd_ and count_ unchanged.
bool JunctionIndex::insert(const Junction& j) {
    if (!byStart_[j.start].insert(j).second) return false;
    byEnd_[j.end].insert(j);
    ++count_;
    return true;
}

bool JunctionIndex::contains(const Junction& j) const {
    auto found = byStart_.find(j.start);
    return found != byStart_.end() && found->second.count(j) > 0;
}

// Overlap is half-open: map keys must be below end, and each junction's end above start.
void JunctionIndex::overlapping(int64_t start, int64_t end, std::vector<Junction>& out) const {
    out.clear();
    // Starts below end, in order; each start's set is ordered by end.
    for (auto it = byStart_.begin(); it != byStart_.end() && it->first < end; ++it)
        for (const Junction& j : it->second)
            if (j.end > start) out.push_back(j);
}

void JunctionIndex::clear() {
    byStart_.clear();
    byEnd_.clear();
    count_ = 0;
}

// The reference is kept as a pointer, so those bases must stay valid while pieces are checked
// against junctions.
void SplitState::reset(int32_t maxBases, int32_t maxMismatches, int64_t refStart,
                       const char* refBases, int64_t refLength) {
    index.clear();
    pending.clear();
    maxBases_ = maxBases;
    maxMismatches_ = maxMismatches;
    refStart_ = refStart;
    ref_ = refBases;
    refLength_ = refLength;
}

// Checks the piece against junctions already indexed, then queues it. addJunction checks later
// junctions against the queue, so each pair meets exactly once.
void SplitState::addPiece(ReadPiece piece) {
    if (piece.record()) {
        std::vector<Junction> junctions;
        index.overlapping(piece.unclippedStart, piece.unclippedEnd, junctions);
        for (const Junction& j : junctions) fixOverhang(j, piece);
    }
    pending.push_back(std::move(piece));
}

void SplitState::addJunction(const Junction& j) {
    // A known junction already met every pending piece, here or in addPiece.
    if (index.contains(j)) return;
    for (ReadPiece& piece : pending) fixOverhang(j, piece);
    index.insert(j);
}

void SplitState::fixOverhang(const Junction& j, ReadPiece& piece) const {
    const int64_t us = piece.unclippedStart, ue = piece.unclippedEnd;
    const int64_t n = piece.baseCount;
    bool left;
    int64_t overhang;
    // Right overhang: the piece starts before the junction and ends inside it, so it covers ue −
    // j.start bases past the junction start. The left case mirrors this on the junction end.
    if (us < j.start && j.start < ue && ue < j.end) {
        left = false;
        overhang = ue - j.start;
    } else if (j.start < us && us < j.end && j.end < ue) {
        left = true;
        overhang = j.end - us;
    } else {
        return;
    }
    // Only short overhangs are tested: at most half the read's bases and at most maxBases_.
    if (overhang > n / 2 || overhang > maxBases_) return;
    const int64_t from = left ? us : ue - overhang;
    // The overhang's reference must lie inside the loaded window; otherwise the piece is left as
    // is.
    if (!ref_ || from < refStart_ || from + overhang > refStart_ + refLength_) return;
    const BamRecord* r = piece.record();
    const uint8_t* seq = bam_seq(r);
    // Left overhangs are the read's first bases and right ones its last. Unclipped bounds include
    // soft clips, so both line up with sequence indexes from 0.
    const int64_t firstBase = left ? 0 : n - overhang;
    int mismatches = 0;
    for (int64_t i = 0; i < overhang && mismatches <= maxMismatches_; ++i) {
        const char base = BAM_BASE_LETTERS[bam_seqi(seq, int(firstBase + i))];
        if (base != ref_[from - refStart_ + i]) ++mismatches;
    }
    // The overhang is kept when mismatches stay within the limit and below half the overhang,
    // rounded up. With overhang 5 and limit 1, one mismatch keeps it (1 < 3), but two cut it.
    if (mismatches <= maxMismatches_ && mismatches < (overhang + 1) / 2) return;
    // A left overhang moves the kept start to the junction end; a right one moves the kept end to
    // the junction start.
    if (left)
        piece.keptStart = std::max(piece.keptStart, j.end);
    else
        piece.keptEnd = std::min(piece.keptEnd, j.start);
    piece.materialize();
}

void splitRead(const BamRecord* read, int64_t lo, int64_t hi, SplitState* state,
               std::deque<ReadPiece>& out) {
    const BamCigarWord* cigar = bam_cigar(read);
    const int n = read->n_cigar;
    int64_t cursor = read->pos;
    int64_t segmentStart = read->pos;
    int previousN = -1;
    // A segment outside [lo, hi) is dropped; segmentStart is its aligned start, without soft
    // clips.
    auto takeSegment = [&](int firstOp, int endOp, int64_t segmentEnd) {
        if (!(segmentStart < hi && lo < segmentEnd)) return;
        ReadPiece piece(makeSegmentRead(read, firstOp, endOp));
        if (state)
            state->addPiece(std::move(piece));
        else
            out.push_back(std::move(piece));
    };
    for (int t = 0; t < n; ++t) {
        const uint32_t code = op(cigar[t]);
        if (code != BAM_CREF_SKIP) {
            if (bam_cigar_consumes_ref(code)) cursor += len(cigar[t]);
            continue;
        }
        // The segment before each N spans the ops after the previous N and ends at the N's
        // reference start.
        takeSegment(previousN + 1, t, cursor);
        const Junction j{cursor, cursor + len(cigar[t])};
        // Only junctions overlapping the window are registered; repeats from other reads are
        // ignored by the state.
        if (state && j.start < hi && lo < j.end) state->addJunction(j);
        cursor = j.end;
        previousN = t;
        segmentStart = cursor;
    }
    if (previousN >= 0) {
        takeSegment(previousN + 1, n, cursor);
        return;
    }
    // A read with no N becomes one piece that borrows the input record, with no window test.
    if (state)
        state->addPiece(ReadPiece(read));
    else
        out.emplace_back(read);
}

// Merges D and N ops next to a hard clip into the clip. Example: 10H5D20M becomes 15H20M and
// returns 5. Trailing folds are not returned, since only the start moves pos.
int64_t foldClipNeighbours(std::vector<uint32_t>& c) {
    int64_t shift = 0;
    auto foldable = [&](size_t i) {
        return op(c[i]) == BAM_CDEL || op(c[i]) == BAM_CREF_SKIP;
    };
    if (!c.empty() && op(c.front()) == BAM_CHARD_CLIP) {
        size_t k = 1;
        while (k < c.size() && foldable(k)) shift += len(c[k++]);
        if (k > 1) {
            c[0] = word(uint32_t(len(c[0]) + shift), BAM_CHARD_CLIP);
            c.erase(c.begin() + 1, c.begin() + long(k));
        }
    }
    if (c.size() > 1 && op(c.back()) == BAM_CHARD_CLIP) {
        int64_t added = 0;
        size_t k = c.size() - 1;
        while (k > 0 && foldable(k - 1)) added += len(c[--k]);
        if (added > 0) {
            const uint32_t last = word(uint32_t(len(c.back()) + added), BAM_CHARD_CLIP);
            c.erase(c.begin() + long(k), c.end());
            c.push_back(last);
        }
    }
    return shift;
}

BamRecordPtr makeSegmentRead(const BamRecord* read, int firstOp, int endOp) {
    const BamCigarWord* cigar = bam_cigar(read);
    const int n = read->n_cigar;
    const SoftClips clips = softClips(cigar, n);
    const int64_t segmentStart = read->pos + refLength(cigar, 0, firstOp);
    const int64_t segmentEnd = read->pos + refLength(cigar, 0, endOp);
    const int64_t queryOffset = queryLength(cigar, 0, firstOp);
    const int64_t queryEnd = queryLength(cigar, 0, endOp);
    std::vector<uint32_t> ops;
    // The leading hard clip is the segment start minus the source's unclipped start. For pos 100
    // with 3S20M50N30M, the second segment starts at 170 and gets 73H (170 − 97); queryOffset is
    // 23 and the count is 30.
    if (firstOp > 0)
        ops.push_back(word(uint32_t(clips.leading + segmentStart - read->pos), BAM_CHARD_CLIP));
    ops.insert(ops.end(), cigar + firstOp, cigar + endOp);
    // A trailing hard clip is added only when an op follows the N at endOp; it is the source's
    // unclipped end minus the segment end.
    if (endOp < n - 1)
        ops.push_back(word(uint32_t(clips.trailing + recordEnd(read) - segmentEnd), BAM_CHARD_CLIP));
    // Folded D/N lengths are reference bases, so the new position moves past them.
    const int64_t shift = foldClipNeighbours(ops);
    return newPieceRead(read, segmentStart + shift, ops, int32_t(queryOffset),
                        int32_t(queryEnd - queryOffset));
}

BamRecordPtr newPieceRead(const BamRecord* read, int64_t pos, const std::vector<uint32_t>& cigar,
                          int32_t offset, int32_t count) {
    // The requested bases must lie inside the source sequence; anything else is an internal error.
    if (offset < 0 || count < 0 || int64_t(offset) + count > read->l_qseq)
        throw RuntimeError(formatMessage(
            "Internal error: piece of read %s takes bases %d-%d of %d\n", bam_qname(read),
            offset, offset + count, read->l_qseq));
    const int64_t auxLength = int64_t(read->data_len) - bam_fixed_data_len(read);
    BamRecordPtr piece(bam_alloc());
    // Size is the name, 4 bytes per CIGAR op, packed bases (two per byte, rounded up), one quality
    // byte per base and the source's aux bytes.
    const int64_t size = int64_t(read->l_qname) + 4 * int64_t(cigar.size()) + (count + 1) / 2 +
                         count + auxLength;
    if (!piece || !bam_reserve(piece.get(), size))
        throw RuntimeError(formatMessage("Out of memory splitting read %s\n", bam_qname(read)));
    BamRecord* b = piece.get();
    b->tid = read->tid;
    b->pos = int32_t(pos);
    b->mapq = read->mapq;
    b->flag = read->flag;
    b->l_qname = read->l_qname;
    b->n_cigar = uint16_t(cigar.size());
    b->l_qseq = count;
    b->mtid = read->mtid;
    b->mpos = read->mpos;
    b->isize = read->isize;
    b->l_aux = int32_t(auxLength);
    b->data_len = int32_t(size);
    b->end = 0;
    uint8_t* p = b->data;
    memcpy(p, read->data, read->l_qname);
    p += read->l_qname;
    for (uint32_t w : cigar) {
        memcpy(p, &w, 4);
        p += 4;
    }
    const uint8_t* seq = bam_seq(read);
    memset(p, 0, size_t(count + 1) / 2);
    for (int32_t i = 0; i < count; ++i)
        p[i >> 1] |= uint8_t(bam_seqi(seq, offset + i) << ((~i & 1) << 2));
    p += (count + 1) / 2;
    memcpy(p, bam_qual(read) + offset, size_t(count));
    p += count;
    memcpy(p, bam_aux(read), size_t(auxLength));
    int64_t span = 0;
    for (uint32_t w : cigar)
        if (bam_cigar_consumes_ref(op(w))) span += len(w);
    // The bin comes from the reference span; a record spanning nothing gets a one-base region.
    b->bin = uint16_t(bam_reg2bin(pos, pos + std::max<int64_t>(span, 1)));
    return piece;
}

BamRecordPtr clipPieceRead(const ReadPiece& piece) {
    const int64_t us = piece.unclippedStart, ue = piece.unclippedEnd;
    const int64_t ks = piece.keptStart, ke = piece.keptEnd;
    // A start clamped to 0 counts as untrimmed; no trim, or an empty kept range, returns null.
    const bool startKept = ks == us || (ks == 0 && us < 0);
    if ((startKept && ke == ue) || ks >= ke) return nullptr;
    const BamRecord* r = piece.record();
    const BamCigarWord* cigar = bam_cigar(r);
    const int n = r->n_cigar;
    const SoftClips clips = softClips(cigar, n);
    // g is the trim at the front, measured from the unclipped start (0 when only clamped); limit
    // is where the kept part ends, counted from the read's first base.
    const int64_t g = (ks == 0 && us < 0) ? 0 : ks - us;
    const int64_t tail = ue - ke;
    const int64_t limit = piece.baseCount - tail;
    if (limit <= g) return nullptr;

    std::vector<uint32_t> body;
    int64_t leadAdjust = 0, trailAdjust = 0, dropped = 0, t = 0;
    // t counts query bases plus N lengths from the first op that is not a hard clip. Ops that
    // advance t are cut to [g, limit); others are kept only inside that range.
    for (int i = 0; i < n; ++i) {
        const uint32_t code = op(cigar[i]);
        const int64_t length = len(cigar[i]);
        if (code == BAM_CHARD_CLIP) continue;
        const bool advances = consumesQueryBase(code) || code == BAM_CREF_SKIP;
        if (!advances) {
            if (t >= g && t < limit)
                body.push_back(cigar[i]);
            else if (code == BAM_CDEL && t < g)
                leadAdjust += length;
            else if (code == BAM_CDEL)
                trailAdjust += length;
            continue;
        }
        const int64_t a = t, b = t + length;
        const int64_t from = std::max(a, g), to = std::min(b, limit);
        if (to > from) body.push_back(word(uint32_t(to - from), code));
        // Bases before g become the sequence offset of the new record.
        if (consumesQueryBase(code) && a < g) dropped += std::min(b, g) - a;
        // Trimmed deletions lengthen the new hard clips, and trimmed insertions shorten them, so
        // the clips count reference bases.
        if (code == BAM_CINS) {
            if (a < g) leadAdjust -= std::min(b, g) - a;
            if (b > limit) trailAdjust -= b - std::max(a, limit);
        }
        t = b;
    }
    std::vector<uint32_t> ops;
    const int64_t lead = g + clips.leadingHard + leadAdjust;
    if (g + clips.leadingHard > 0 && lead > 0) ops.push_back(word(uint32_t(lead), BAM_CHARD_CLIP));
    ops.insert(ops.end(), body.begin(), body.end());
    const int64_t trail = tail + clips.trailingHard + trailAdjust;
    if (trail > 0) ops.push_back(word(uint32_t(trail), BAM_CHARD_CLIP));
    foldClipNeighbours(ops);

    // Example: pos 100, 3S20M, g 5 gives 5H18M with 5 bases dropped; pos becomes 100 + 5 − 3 =
    // 102, which is the unclipped start 97 plus 5.
    int64_t pos = r->pos;
    if (dropped > 0) {
        std::vector<uint32_t> old(cigar, cigar + n);
        pos += leadingClips(ops.data(), ops.size()) - leadingClips(old.data(), old.size());
    }
    return newPieceRead(r, pos, ops, int32_t(dropped), int32_t(limit - g));
}
