/*
 * Keeps the realigner's output in read order while pairing mates, so that realigned reads get
 * consistent mate fields. Each added entry goes into buffer_, a multiset in the full read order. A
 * primary paired read either fixes against its waiting mate in forMateMatching_ or, when
 * waitsForMate allows, enters that map under its name. Entries leave through emitFront from the
 * front, through forcedFlush or flush all at once, and writeOut writes only those in the shard's
 * range. An entry written while still named in the map moves to writtenWaiting_ and is freed when
 * eraseMate drops its name.
 */
#include "algo/preprocess/RealignMateFixer.h"

#include <vector>

#include "algo/AlgoContext.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/reads/Read.h"

namespace {

char tf(bool value) { return value ? 't' : 'f'; }

bool isUnmapped(const BamRecord* r) { return r->flag & BAM_FUNMAP; }

// Reference span of a record: its end minus its position, 1 without CIGAR.
int64_t span(const BamRecord* r) {
    if (r->n_cigar == 0) return 1;
    return bam_ref_end(r, bam_cigar(r)) - r->pos;
}

// The 5' end: the last aligned base of a reverse-strand record with a CIGAR, else its start.
int64_t fivePrime(const BamRecord* r) {
    if ((r->flag & BAM_FREVERSE) && r->n_cigar > 0) return bam_ref_end(r, bam_cigar(r)) - 1;
    return r->pos;
}

void setMateMapq(MateFixEntry* e, uint8_t mapq) {
    // Replaces bits 16 to 23 with mapq: word 0x1234 with mapq 60 gives 0x3C1234, leaving the bin
    // and flag bits as they were.
    e->word = (e->word & ~(0xFFu << kMateFixMateMapqShift)) | uint32_t(mapq)
                                                                  << kMateFixMateMapqShift;
}

// The unmapped entry u moves onto its mapped mate's record m.
void moveUnmappedMate(MateFixEntry* u, MateFixEntry* mapped) {
    // The unmapped read is placed at its mate's position, with a bin over its own span there (1
    // without CIGAR), and takes the mate's CIGAR and MAPQ for MC and MQ. Both mate positions then
    // point at that position, and the mapped read is marked to write no MQ.
    const BamRecord* m = mapped->record;
    u->pos = m->pos;
    u->matePos = m->pos;
    mapped->matePos = m->pos;
    const uint32_t bin = uint32_t(bam_reg2bin(m->pos, m->pos + span(u->record)));
    u->word = (u->word & ~kMateFixBinMask) | (bin & kMateFixBinMask);
    u->text = cigarOpsToString(m->n_cigar, bam_cigar(m));
    setMateMapq(u, m->mapq);
    mapped->word |= kMateFixNoMq;
}

}  // namespace

// A non-positive bufferLimit becomes 1, so the forced flush always has a threshold.
RealignMateFixer::RealignMateFixer(const AlgoContext& ctx, ReadWriter& writer, int maxIsize,
                                   int emitMargin, int bufferLimit)
    : ctx_(ctx),
      maxIsize_(maxIsize),
      emitMargin_(emitMargin),
      bufferLimit_(size_t(bufferLimit > 0 ? bufferLimit : 1)),
      writer_(writer) {}

// reset frees every entry still held, owned records included.
RealignMateFixer::~RealignMateFixer() { reset(0); }

void RealignMateFixer::reset(int32_t pos) {
    // buffer_ and writtenWaiting_ own their entries; forMateMatching_ only points at them, so it
    // is cleared without deleting.
    for (MateFixEntry* e : buffer_) delete e;
    buffer_.clear();
    for (MateFixEntry* e : writtenWaiting_) delete e;
    writtenWaiting_.clear();
    forMateMatching_.clear();
    lastMateFixLoc_ = pos;
    added_ = 0;
    lastFlushedPos_ = -1;
}

void RealignMateFixer::describe(const char* what, const MateFixEntry* e) {
    fputs(what, trace_);
    printMateFixEntryLine(trace_, e, false);
    fputc('\n', trace_);
}

bool RealignMateFixer::waitsForMate(const BamRecord* r) const {
    // A mapped read with an unmapped mate skips the contig check; every read that gets past the
    // flag checks must still have an insert size within plus or minus maxIsize_.
    if (!(r->flag & BAM_FPAIRED)) return false;
    if ((r->flag & BAM_FUNMAP) && (r->flag & BAM_FMUNMAP)) return false;
    if (!(r->flag & BAM_FMUNMAP) && r->tid != r->mtid) return false;
    return r->isize >= -maxIsize_ && r->isize <= maxIsize_;
}

void RealignMateFixer::addRead(MateFixEntry* e, bool canFlush) {
    if (trace_) {
        fputs("addRead for read:", trace_);
        printBamRecordLine(trace_, e->record, false);
        fprintf(trace_, "\n isModified:%c canFlush:%c\n", tf(e->state & kMateFixRealigned),
                tf(canFlush));
    }
    if (e->pos < lastMateFixLoc_) {
        // Reads of the margin before the shard may arrive behind; one of the shard's own
        // range would be lost from the output.
        const bool own = e->pos >= 0 && uint32_t(e->pos) >= ctx_.shard.start &&
                         uint32_t(e->pos) < ctx_.shard.end;
        if (own) {
            const std::string message = formatMessage(
                "Realigner: internal error: read %s at %s:%d reached the output after "
                "position %d was written\n",
                e->name(), ctx_.shard.contig ? ctx_.shard.contig : "?", e->pos + 1,
                lastMateFixLoc_ + 1);
            // The fixer owns the entry from the call on, so it is freed before throwing.
            delete e;
            throw RuntimeError(message);
        }
        delete e;
        return;
    }
    // With a zero insert-size limit no mate fixing takes place: each entry is written at once and
    // becomes the new boundary for late reads.
    if (maxIsize_ == 0) {
        lastMateFixLoc_ = e->pos;
        writeOut(e);
        return;
    }
    // The forced flush runs before this entry is buffered, so the entry is never flushed by its
    // own call.
    if (canFlush && buffer_.size() >= bufferLimit_) forcedFlush();

    const BamRecord* r = e->record;
    // Only primary paired reads take part in mate matching; secondary and supplementary reads go
    // straight into the buffer.
    if ((r->flag & (BAM_FPAIRED | BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) == BAM_FPAIRED) {
        auto found = forMateMatching_.find(e->name());
        if (found != forMateMatching_.end()) {
            matchMate(e, found);
        } else if (waitsForMate(r)) {
            forMateMatching_.emplace(e->name(), e);
            if (trace_) fprintf(trace_, "forMateMatching add (D): %s\n", e->name());
        }
    }
    buffer_.insert(e);
    if (trace_) describe("insert read to bamOutputBuff:", e);
    ++added_;
    // Every 1000th entry runs emitFront at that record's position, so buffered reads leave in
    // batches rather than on each add.
    if (added_ % 1000 == 0) emitFront(e->record->pos);
    if (trace_) fputs("Done add Read\n", trace_);
}

void RealignMateFixer::matchMate(MateFixEntry* e, MateMap::iterator found) {
    MateFixEntry* m = found->second;
    const bool eUnmapped = isUnmapped(e->record);
    const bool mUnmapped = isUnmapped(m->record);
    // An entry in writtenWaiting_ was already written, so only the arriving read's fields can
    // still change in the output.
    const bool mBuffered = writtenWaiting_.count(m) == 0;
    if (trace_) {
        describe("mate read:", m);
        fprintf(trace_, " isModified:%c\n", tf(m->state & kMateFixRealigned));
    }
    // When the arriving read is unmapped and its mate is unmapped or already written, neither is
    // fixed, but the mate's name is still dropped.
    const bool doNotFix = eUnmapped && (mUnmapped || !mBuffered);
    if (trace_) fprintf(trace_, "doNotFixMates:%c\n", tf(doNotFix));
    if (!doNotFix) {
        // An unmapped, buffered mate of a mapped read moves to the mapped read's position, so it
        // needs its own record and is reinserted under its new key.
        const bool requeue = !eUnmapped && mUnmapped && mBuffered;
        if (trace_) fprintf(trace_, "reQueueMate:%c\n", tf(requeue));
        // Fixing changes keys of the buffer's order: a buffered mate leaves it meanwhile.
        if (mBuffered) buffer_.erase(findInBuffer(m));
        // The old record stays alive while borrowed, so the map's key is still valid.
        if (requeue) m->ownRecord();
        fixMates(m, e);
        if (mBuffered) {
            buffer_.insert(m);
            if (requeue && trace_) describe("insert mate to bamOutputBuff:", m);
        }
    }
    if (trace_) fprintf(trace_, "forMateMatching.erase (C): %s\n", e->name());
    // eraseMate also frees the mate if it was already written and waiting.
    eraseMate(found);
}

RealignMateFixer::Buffer::iterator RealignMateFixer::findInBuffer(MateFixEntry* e) {
    // The multiset can hold several entries equivalent in read order, so equal_range is searched
    // for this exact pointer; not finding it throws.
    auto range = buffer_.equal_range(e);
    for (auto it = range.first; it != range.second; ++it)
        if (*it == e) return it;
    throw RuntimeError(formatMessage(
        "Realigner: internal error: buffered read %s not found in the output buffer\n",
        e->name()));
}

void RealignMateFixer::fixMates(MateFixEntry* a, MateFixEntry* b) {
    const BamRecord* ra = a->record;
    const BamRecord* rb = b->record;
    a->word |= kMateFixFieldsFixed;
    b->word |= kMateFixFieldsFixed;
    const bool ua = isUnmapped(ra), ub = isUnmapped(rb);
    if (ua && ub) {
        a->word |= kMateFixNoMq;
        b->word |= kMateFixNoMq;
    } else if (ua) {
        moveUnmappedMate(a, b);
    } else if (ub) {
        moveUnmappedMate(b, a);
    } else {
        a->matePos = rb->pos;
        b->matePos = ra->pos;
        a->text = cigarOpsToString(rb->n_cigar, bam_cigar(rb));
        b->text = cigarOpsToString(ra->n_cigar, bam_cigar(ra));
        setMateMapq(a, rb->mapq);
        setMateMapq(b, ra->mapq);
    }
    // TLEN is 0 when either read is unmapped or the two lie on different contigs.
    if (ua || ub || ra->tid != rb->tid) {
        a->isize = 0;
        b->isize = 0;
        return;
    }
    // TLEN runs between 5' ends and counts both ends: a forward read at 100 and a reverse mate
    // whose last base is 299 give 200 and -200. When the mate's 5' end lies left of the read's, 1
    // is subtracted: 300 and 100 give -201 and 201.
    const int64_t pa = fivePrime(ra), pb = fivePrime(rb);
    const int64_t d = pb - pa;
    a->isize = int32_t(pb >= pa ? d + 1 : d - 1);
    b->isize = -a->isize;
}

void RealignMateFixer::forcedFlush() {
    // Every buffered entry is written whatever its position, and lastFlushedPos_ ends at the last
    // written entry. If a write throws, the unwritten entries return to the buffer so that reset
    // still frees them.
    std::vector<MateFixEntry*> entries(buffer_.begin(), buffer_.end());
    buffer_.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (trace_) describe("flush read:", entries[i]);
        lastFlushedPos_ = entries[i]->pos;
        try {
            writeOut(entries[i]);
        } catch (...) {
            // Keep the rest owned, so that reset frees them.
            buffer_.insert(entries.begin() + long(i) + 1, entries.end());
            throw;
        }
    }
    // Names of reads that realignment did not change stop waiting, and those already written are
    // freed; realigned reads keep waiting for their mate.
    for (auto node = forMateMatching_.begin(); node != forMateMatching_.end();) {
        if (node->second->state & kMateFixRealigned) {
            ++node;
            continue;
        }
        if (trace_) fprintf(trace_, "forMateMatching.erase (B): %s\n", node->second->name());
        node = eraseMate(node);
    }
}

void RealignMateFixer::emitFront(int32_t cur) {
    // Entries leave from the front while each lies more than 2 * emitMargin_ before cur, and a
    // read that waits must have its mate position that far back too; the first entry that fails
    // ends the loop. Example: emitMargin_ 150 and cur 1000 emit a front at 650, unless it waits
    // with mate position 720.
    const int64_t margin = 2 * int64_t(emitMargin_);
    while (!buffer_.empty()) {
        auto front = buffer_.begin();
        MateFixEntry* f = *front;
        bool may = f->pos + margin < cur;
        if (may && waitsForMate(f->record)) may = f->matePos + margin < cur;
        if (!may) {
            if (trace_) describe("stop emit read:", f);
            return;
        }
        buffer_.erase(front);
        if (!(f->record->flag & BAM_FSECONDARY)) {
            // With its name dropped here, writeOut does not keep the entry waiting and frees it
            // after writing; a mate that arrives later finds no partner.
            auto node = forMateMatching_.find(f->name());
            if (node != forMateMatching_.end()) {
                if (trace_) fprintf(trace_, "forMateMatching.erase (E): %s\n", f->name());
                eraseMate(node);
            }
        }
        // Reads that arrive later with a smaller position are treated as late by addRead.
        lastMateFixLoc_ = f->pos;
        if (trace_) describe("emit read:", f);
        writeOut(f);
    }
}

void RealignMateFixer::flush() {
    // Unlike forcedFlush, this leaves the name map and lastFlushedPos_ untouched.
    if (trace_) fputs("flush at shard end\n", trace_);
    std::vector<MateFixEntry*> entries(buffer_.begin(), buffer_.end());
    buffer_.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (trace_) describe("flush read:", entries[i]);
        try {
            writeOut(entries[i]);
        } catch (...) {
            buffer_.insert(entries.begin() + long(i) + 1, entries.end());
            throw;
        }
    }
}

RealignMateFixer::MateMap::iterator RealignMateFixer::eraseMate(MateMap::iterator node) {
    MateFixEntry* e = node->second;
    // The next node is returned so that callers can erase while iterating.
    auto next = forMateMatching_.erase(node);
    auto waiting = writtenWaiting_.find(e);
    if (waiting != writtenWaiting_.end()) {
        writtenWaiting_.erase(waiting);
        delete e;
    }
    return next;
}

void RealignMateFixer::writeOut(MateFixEntry* e) {
    // An entry is kept after writing only when the map holds it under its name; its borrowed
    // record is then copied and re-keyed, because the key is a view into the record's name.
    auto node = forMateMatching_.find(e->name());
    const bool waits = node != forMateMatching_.end() && node->second == e;
    if (waits && !e->owns()) {
        // It outlives the read cache's record; the key points into that record.
        forMateMatching_.erase(node);
        e->ownRecord();
        forMateMatching_.emplace(e->name(), e);
    }
    // done frees every other entry on each return path, including the early return for reads
    // outside the shard.
    std::unique_ptr<MateFixEntry> done(waits ? nullptr : e);
    if (waits) writtenWaiting_.insert(e);
    if (trace_) describe("writeOut read:", e);
    // Entries outside the shard's [start, end) range are never written, only freed or kept
    // waiting.
    if (e->pos < 0 || uint32_t(e->pos) < ctx_.shard.start || uint32_t(e->pos) >= ctx_.shard.end)
        return;
    // The read cache's record is written as it is unless something in it changes.
    if (!e->owns() && ((e->word & kMateFixFieldsFixed) || bam_aux_find(e->record, "PG")))
        e->ownRecord();
    BamRecord* r = e->record;
    // Fixed mate fields replace the record's own. Old MC and MQ tags are removed first so that
    // each appears once, and MC's length includes the terminating NUL.
    if (e->word & kMateFixFieldsFixed) {
        r->pos = e->pos;
        r->mpos = e->matePos;
        r->isize = e->isize;
        r->bin = uint16_t(e->word & kMateFixBinMask);
        r->end = 0;
        if (uint8_t* mc = bam_aux_find(r, "MC")) bam_aux_remove(r, mc);
        bool ok = true;
        if (!e->text.empty())
            ok = bam_aux_add(r, "MC", 'Z', int(e->text.size() + 1),
                             reinterpret_cast<const uint8_t*>(e->text.c_str())) == 0;
        if (uint8_t* mq = bam_aux_find(r, "MQ")) bam_aux_remove(r, mq);
        if (!(e->word & kMateFixNoMq)) {
            const uint8_t mapq = uint8_t(e->word >> kMateFixMateMapqShift);
            ok = ok && bam_aux_add(r, "MQ", 'C', 1, &mapq) == 0;
        }
        if (!ok)
            throw RuntimeError(formatMessage("Realigner: out of memory adding mate tags to %s\n",
                                             e->name()));
    }
    // PG tags are stripped from every written record, which is why a borrowed record that carries
    // one is copied first.
    bam_strip_pg(r);
    if (writer_.write(r) < 0)
        throw RuntimeError(formatMessage("%s: Failed to write to %s: %s\n", "Realigner",
                                         writer_.outputPath().c_str(), writer_.errorText()));
}
