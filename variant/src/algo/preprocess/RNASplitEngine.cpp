// The RNA splitter's per-walker engine: write ranges trailing the walker's windows, the
// reference window for the overhang test, and the sorted output of each window's pieces.
#include <algorithm>

#include "algo/preprocess/RNASplitReadsAtJunction.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamCompare.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

namespace {

// value - setting, stopping at 0 (the settings are never negative).
uint32_t behind(uint32_t value, int32_t setting) {
    // The clamp keeps an unsigned result from wrapping: value 250 with setting 300 gives 0, not a
    // number near 4 billion, while value 1000 with setting 300 gives 700.
    return value > uint32_t(setting) ? value - uint32_t(setting) : 0;
}

// The sum is taken in 64 bits so it cannot wrap, then capped at UINT32_MAX: value 4294967000 plus
// 600 gives 4294967295.
uint32_t ahead(uint32_t value, int64_t setting) {
    return uint32_t(std::min<int64_t>(int64_t(value) + setting, UINT32_MAX));
}

// Exclusive reference end of a record: pos plus the lengths of the CIGAR operations that consume
// reference bases. For example, pos 100 with 10M500N20M ends at 630, and a record whose CIGAR
// consumes nothing still ends at pos + 1, so the overlap tests in this file count its start base.
int64_t pieceEnd(const BamRecord* r) {
    int64_t end = r->pos;
    const BamCigarWord* c = bam_cigar(r);
    for (int i = 0; i < r->n_cigar; ++i)
        if (bam_cigar_consumes_ref(bam_cigar_op(c[i]))) end += bam_cigar_oplen(c[i]);
    return std::max<int64_t>(end, r->pos + 1);  // a piece without span counts one base
}

}  // namespace

// Each engine gets its own writer on the algo's output path, built with the walker's reference and
// the algo's writer options and format; split_ is the source of every setting the engine reads.
RNASplitReadsAtJunction::Engine::Engine(AlgoContext& walkerCtx, RNASplitReadsAtJunction& algo)
    : ReadWriterAlgo::Engine(walkerCtx, algo,
                             ReadWriter::create(algo.outputPath(), walkerCtx.reference,
                                                algo.writerOptions(), algo.outputFormat())),
      split_(algo) {}

// scratch_ is reused for every written record, so its data buffer is released only here.
RNASplitReadsAtJunction::Engine::~Engine() { free(scratch_.data); }

void RNASplitReadsAtJunction::Engine::begin() {
    ReadWriterAlgo::Engine::begin();
    // With shard [10000, 20000) and the defaults of 600 behind and 300 ahead, the needed range
    // starts as [9400, 20300).
    needStart = behind(ctx.shard.start, split_.readBehind());
    needEnd = ahead(ctx.shard.end, split_.readAhead());
    // The histograms restart for each shard because end() hands them over shard by shard.
    readsPerStep_.clear();
    splicesPerStep_.clear();
}

void RNASplitReadsAtJunction::Engine::exec(uint32_t s, uint32_t e) {
    const int32_t ra = split_.readAhead();
    // As windows advance, the start of the needed range follows readBehind behind this window's
    // end.
    needStart = behind(e, split_.readBehind());
    // The write range trails the walker's window by readAhead, so consecutive write ranges tile:
    // each ws equals the previous window's we. The first window is clamped to the shard start, and
    // the last one writes through the shard end. Example: s 1000, e 2000, ra 300 writes [700,
    // 1700).
    const uint32_t ws = std::max(behind(s, ra), ctx.shard.start);
    const uint32_t we = e == ctx.shard.end ? e : behind(e, ra);
    // Reads are fetched readAhead beyond both sides of the write range, and reference bases twice
    // that far, for the overhang test of those reads. Continuing the example, the reads come from
    // [400, 2000) and the reference from [100, 2300).
    const uint32_t readFrom = behind(ws, ra), readTo = ahead(we, ra);
    const uint32_t refFrom = behind(ws, 2 * ra), refTo = ahead(we, 2 * int64_t(ra));

    reads_.clear();
    ctx.readCache->fetch(readFrom, readTo, rwAlgo.readFlagMask(), reads_);
    refBases_.resize(size_t(refTo - refFrom));
    // Near a contig end fewer bases than asked may come back, so refLength_ takes the count
    // returned rather than the requested width.
    const int32_t got = ctx.reference->fetch(ctx.shard.contig, refFrom, refTo, refBases_.data());
    if (got <= 0) {
        // Without reference no overhang can be tested; reads to write must not be lost.
        if (reads_.empty()) return;
        throw RuntimeError(formatMessage(
            "%s: cannot read the reference of %s:%u-%u, which the reads of the window need\n",
            split_.name.c_str(), ctx.shard.contig, refFrom + 1, refTo));
    }
    refStart_ = refFrom;
    refLength_ = got;
    writeWindow(ws, we, reads_);
    reads_.clear();
}

// The BAMRead's own record is used only while its tid, mtid, flag, pos and mapq still equal the
// Read's fields. Otherwise, or for any other Read type, a fresh record is built and kept in
// copies_, so the returned pointer is valid only until writeWindow clears copies_.
const BamRecord* RNASplitReadsAtJunction::Engine::recordOf(Read* read) {
    auto* own = dynamic_cast<BAMRead*>(read);
    if (own && own->bam.tid == read->tid && own->bam.mtid == read->mtid &&
        own->bam.flag == read->flag && own->bam.pos == read->pos &&
        own->bam.mapq == read->mapq)
        return &own->bam;
    BamRecordPtr copy(bam_alloc());
    if (!copy) throw RuntimeError("Out of memory copying a read record\n");
    read->toBam(copy.get());
    copies_.push_back(std::move(copy));
    return copies_.back().get();
}

void RNASplitReadsAtJunction::Engine::writeWindow(uint32_t ws, uint32_t we,
                                                  const std::vector<Read*>& reads) {
    const uint32_t low = lowerBound(ws);
    std::vector<ReadPiece> pieces;
    splitWindow(ws, we, reads, pieces);
    const int32_t from = split_.mapqFrom(), to = split_.mapqTo();
    for (const ReadPiece& piece : pieces) {
        const BamRecord* r = piece.record();
        // A piece is written only when its start lies in [low, we) and its end reaches ws. Pieces
        // starting at or after we are left to the next window, whose range begins at this we.
        if (r->pos < int64_t(low) || r->pos >= int64_t(we) || pieceEnd(r) < int64_t(ws)) continue;
        // The MAPQ change and the PG strip go to a copy, because the piece's record may be a
        // read's own record.
        if (!bam_copy_into(&scratch_, r))
            throw RuntimeError(formatMessage("%s: out of memory writing read %s\n",
                                             split_.name.c_str(), bam_qname(r)));
        // Only an exact MAPQ match is remapped. mapqFrom stays -1 unless reassign_mapq was given,
        // so by default no MAPQ changes.
        if (from >= 0 && scratch_.mapq == from) scratch_.mapq = uint8_t(to);
        bam_strip_pg(&scratch_);  // as every read written from the read stream
        if (write(&scratch_) < 0)
            throw RuntimeError(formatMessage("%s: Failed to write to %s: %s\n",
                                             split_.name.c_str(), split_.outputPath().c_str(),
                                             writer->errorText()));
    }
    // Records built by recordOf are dropped only after every piece of the window has been written.
    copies_.clear();
}

void RNASplitReadsAtJunction::Engine::splitWindow(uint32_t ws, uint32_t we,
                                                  const std::vector<Read*>& reads,
                                                  std::vector<ReadPiece>& out) {
    // With ignore_overhang set, splitRead gets no state, so no overhang is tested.
    const bool overhang = !split_.ignoreOverhang();
    state_.reset(split_.overhangMaxBases(), split_.overhangMaxMismatches(), refStart_,
                 refBases_.data(), refLength_);
    // lo and hi match the read range fetched in exec; hi is computed in 64 bits without a cap.
    const int64_t lo = behind(ws, split_.readAhead());
    const int64_t hi = int64_t(we) + split_.readAhead();
    std::deque<ReadPiece> queue;
    for (Read* read : reads)
        splitRead(recordOf(read), lo, hi, overhang ? &state_ : nullptr, queue);
    // Each window adds one count, keyed by how many pieces remain pending and how many entries the
    // index holds after all its reads.
    readsPerStep_[int32_t(state_.pending.size())] += 1;
    splicesPerStep_[int32_t(state_.index.size())] += 1;
    // Pieces still pending are moved out so none are lost, and pending is emptied for the next
    // window.
    for (ReadPiece& piece : state_.pending) queue.push_back(std::move(piece));
    state_.pending.clear();

    out.clear();
    for (ReadPiece& piece : queue) {
        piece.materialize();
        const BamRecord* r = piece.record();
        // Half-open overlap with [ws, we): with ws 700, a piece at 690 ending at 705 is kept,
        // while one ending at 700 is not.
        if (r->pos < int64_t(we) && int64_t(ws) < pieceEnd(r)) out.push_back(std::move(piece));
    }
    // The sort is stable so pieces that compare equal keep their queue order.
    std::stable_sort(out.begin(), out.end(), [](const ReadPiece& a, const ReadPiece& b) {
        return bam_record_diff(a.record(), b.record(), 4, nullptr, nullptr, false, 0) < 0;
    });
}

std::unique_ptr<Algo::Result> RNASplitReadsAtJunction::Engine::end() {
    std::unique_ptr<Algo::Result> base = ReadWriterAlgo::Engine::end();
    auto* part = static_cast<ReadWriterAlgo::Result*>(base.get());
    // The static_cast relies on the base end() returning a ReadWriterAlgo::Result. The histograms
    // are cleared after the move because a moved-from map is valid but unspecified.
    auto result = std::make_unique<Result>(std::move(part->part));
    result->readsPerStep = std::move(readsPerStep_);
    result->splicesPerStep = std::move(splicesPerStep_);
    readsPerStep_.clear();
    splicesPerStep_.clear();
    return result;
}
