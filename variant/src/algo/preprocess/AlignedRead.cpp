/*
 * Builds the realigned form of one read. updateRead or takeCoreCigar first sets newStart and
 * newCigar, then acceptUpdate decides whether the change is kept, then computeEditTags fills nm,
 * and toBamRecord turns the result into a record. A new CIGAR is kept as the core operations
 * between the read's own clip runs, and restoreClips wraps those clip runs back around it. The
 * built record is cached in outputRecord and freed by the destructor unless toBamRecord hands it
 * over.
 */
#include "algo/preprocess/AlignedRead.h"

#include <cstring>

#include "algo/preprocess/RealignConsensus.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/reads/Read.h"

namespace {

// Padding is grouped with soft and hard clips, so a run of any mix of these three counts as one
// clip run at either end.
bool isClipOp(uint32_t op) {
    return op == BAM_CSOFT_CLIP || op == BAM_CHARD_CLIP || op == BAM_CPAD;
}

void replaceTag(BamRecord* b, const char* tag, char type, int len, const void* value) {
    if (uint8_t* old = bam_aux_find(b, tag)) bam_aux_remove(b, old);
    if (bam_aux_add(b, tag, type, len, static_cast<const uint8_t*>(value)) != 0)
        throw RuntimeError("Realigner: out of memory adding a tag to a realigned read\n");
}

}  // namespace

AlignedRead::AlignedRead(Read* read, int32_t leadingClip, int32_t trailingClip)
    : read(read),
      leadingClip(leadingClip),
      trailingClip(trailingClip),
      realignedMappingQual(read->mapq) {}

AlignedRead::~AlignedRead() { bam_free(outputRecord); }

int32_t AlignedRead::alignedLength() const { return read->len - leadingClip - trailingClip; }

std::vector<uint32_t> AlignedRead::ownCigar() const {
    return std::vector<uint32_t>(read->cigar, read->cigar + read->nCigar);
}

// Skips the leading clip run, then copies operations up to the next clip operation; for example
// 5S90M5S gives 90M.
void AlignedRead::takeCoreCigar() {
    newCigar.clear();
    int32_t k = 0;
    while (k < read->nCigar && isClipOp(bam_cigar_op(read->cigar[k]))) ++k;
    for (; k < read->nCigar && !isClipOp(bam_cigar_op(read->cigar[k])); ++k)
        newCigar.push_back(read->cigar[k]);
}

// With clips, the read's leading clip run, then ops, then its trailing clip run; for example
// 5S90M5S with ops 40M2I48M gives 5S40M2I48M5S.
void AlignedRead::restoreClips(const std::vector<uint32_t>& ops) {
    if (leadingClip + trailingClip == 0) {
        newCigar = ops;
        return;
    }
    std::vector<uint32_t> out;
    int32_t k = 0;
    for (; k < read->nCigar && isClipOp(bam_cigar_op(read->cigar[k])); ++k)
        out.push_back(read->cigar[k]);
    out.insert(out.end(), ops.begin(), ops.end());
    while (k < read->nCigar && !isClipOp(bam_cigar_op(read->cigar[k]))) ++k;
    for (; k < read->nCigar && isClipOp(bam_cigar_op(read->cigar[k])); ++k)
        out.push_back(read->cigar[k]);
    newCigar.swap(out);
}

bool updateRead(const Consensus& consensus, int32_t windowStart, AlignedRead& a,
                int32_t placement) {
    const std::vector<uint32_t>& c = consensus.cigar;
    // Only the first two consensus operations are examined, and at least two must exist.
    if (c.size() < 2) return false;
    const uint32_t e = bam_cigar_op(c[0]), f = bam_cigar_op(c[1]);
    uint32_t indel;
    int64_t leading;
    if (e == BAM_CINS && f == BAM_CMATCH) {
        indel = c[0];
        leading = 0;
    } else if (e == BAM_CMATCH && (f == BAM_CINS || f == BAM_CDEL)) {
        indel = c[1];
        leading = bam_cigar_oplen(c[0]);
    } else {
        return false;
    }
    // In consensus coordinates, p is the read's first aligned base, r is one past its last, and q
    // is where the indel begins.
    const int64_t L = a.alignedLength(), p = placement;
    const int64_t q = consensus.start + leading, r = p + L;
    std::vector<uint32_t> ops;
    bool started = false;
    // The read starts before the indel, so it opens with a match of q - p bases. If it also ends
    // at or before q, the indel misses it; for example p=10, L=20, q=40 gives r=30 and a cleared
    // CIGAR.
    if (p < q) {
        a.newStart = int32_t(windowStart + p);
        if (r <= q) {
            a.newCigar.clear();
            return true;
        }
        ops.push_back(cigarWord(uint32_t(q - p), BAM_CMATCH));
        started = true;
    }
    // A deletion only enters the CIGAR of a read that already has bases before it; a read starting
    // at or after the deletion point is left with a cleared CIGAR.
    if (bam_cigar_op(indel) == BAM_CDEL) {
        if (!started) {
            a.newCigar.clear();
            return true;
        }
        ops.push_back(indel);
    } else {
        const int64_t i = bam_cigar_oplen(indel), z = q + i;
        // The read ends inside the insertion, so its remaining bases are all inserted; for example
        // p=10, q=15, i=10 and L=12 give r=22, which is below z=25, and the result is 5M7I.
        if (r < z) {
            ops.push_back(cigarWord(uint32_t(started ? r - q : L), BAM_CINS));
            a.restoreClips(ops);
            return true;
        }
        if (started) {
            ops.push_back(indel);
        } else if (p >= z) {
            a.newCigar.clear();
            return true;
        } else {
            a.newStart = int32_t(windowStart + q);
            ops.push_back(cigarWord(uint32_t(z - p), BAM_CINS));
        }
    }
    // Whatever bases the operations so far do not consume become a trailing match; for example 5M
    // then 10I with L=30 uses 15 bases and appends 15M.
    int64_t used = 0;
    for (uint32_t w : ops)
        if (bam_cigar_op(w) != BAM_CDEL) used += bam_cigar_oplen(w);
    if (L - used > 0) ops.push_back(cigarWord(uint32_t(L - used), BAM_CMATCH));
    a.restoreClips(ops);
    return true;
}

bool AlignedRead::acceptUpdate(int32_t maxMove) {
    // Any cached record is dropped, since it was built from the previous CIGAR.
    bam_free(outputRecord);
    outputRecord = nullptr;
    if (newCigar.empty()) return false;
    if (newCigar.size() == size_t(read->nCigar) &&
        std::memcmp(newCigar.data(), read->cigar, newCigar.size() * 4) == 0)
        return false;
    // A negative newStart means the start did not move, so the read's own position is taken and
    // accepted.
    if (newStart < 0) {
        newStart = read->pos;
        return true;
    }
    // The new start must lie within maxMove bases of the old one in either direction; for example
    // pos 1000 with maxMove 200 accepts 800 through 1200.
    return int64_t(newStart) + maxMove >= read->pos && newStart <= int64_t(read->pos) + maxMove;
}

void AlignedRead::computeEditTags(std::string_view window, int32_t windowStart) {
    nm = 0;
    if (newCigar.empty()) return;
    const char* bases = read->getBases();
    // w indexes the reference window and r indexes the read's bases; both are advanced by the
    // operations that consume them.
    int64_t w = int64_t(newStart >= 0 ? newStart : read->pos) - windowStart, r = 0;
    const size_t last = newCigar.size() - 1;
    for (size_t k = 0; k < newCigar.size(); ++k) {
        const uint32_t op = bam_cigar_op(newCigar[k]), len = bam_cigar_oplen(newCigar[k]);
        if (isAlignMatchOp(op)) {
            for (uint32_t i = 0; i < len; ++i) {
                const int64_t x = w + i;
                // Bases that fall outside the window or past the read's end are skipped rather
                // than counted as mismatches.
                if (x < 0 || x >= int64_t(window.size()) || r + i >= read->len) continue;
                nm += bases[r + i] != window[size_t(x)];
            }
            w += len;
            r += len;
        } else if (op == BAM_CINS) {
            nm += int32_t(len);
            r += len;
        } else if (op == BAM_CDEL) {
            if (k != 0 && k != last) nm += int32_t(len);
            w += len;
        } else if (op == BAM_CSOFT_CLIP) {
            r += len;
        }
    }
}

BamRecord* AlignedRead::toBamRecord(bool handOver) {
    if (!outputRecord) {
        BamRecordPtr own(bam_alloc());
        BamRecordPtr out(bam_alloc());
        if (!own || !out) throw RuntimeError("Realigner: out of memory building a read record\n");
        read->toBam(own.get());
        BamRecord* b = out.get();
        const BamRecord* s = own.get();
        *b = *s;
        b->data = nullptr;
        b->m_data = 0;
        // The packed sequence takes (l_qseq+1)/2 bytes and the qualities take l_qseq bytes; for
        // example l_qseq 101 gives 51 + 101 = 152.
        const int64_t seqBytes = (int64_t(s->l_qseq) + 1) / 2 + s->l_qseq;
        const int64_t size = s->l_qname + 4 * int64_t(newCigar.size()) + seqBytes + s->l_aux;
        // n_cigar is a 16-bit field, so longer CIGARs cannot be stored in the record.
        if (newCigar.size() > 0xFFFF || !bam_reserve(b, size))
            throw RuntimeError("Realigner: cannot build the record of a realigned read\n");
        uint8_t* d = b->data;
        std::memcpy(d, bam_qname(s), s->l_qname);
        d += s->l_qname;
        if (!newCigar.empty()) std::memcpy(d, newCigar.data(), 4 * newCigar.size());
        d += 4 * newCigar.size();
        std::memcpy(d, bam_seq(s), size_t(seqBytes + s->l_aux));
        b->n_cigar = uint16_t(newCigar.size());
        b->data_len = int32_t(size);
        b->l_aux = s->l_aux;
        b->end = 0;
        if (newStart >= 0) {
            b->pos = newStart;
            // The bin is recomputed only when the start moved; otherwise the bin copied from the
            // read's record stays.
            b->bin = uint16_t(bam_reg2bin(b->pos, bam_ref_end(b, bam_cigar(b))));
        }
        b->mapq = uint8_t(realignedMappingQual);
        const std::string oc = cigarOpsToString(read->nCigar, read->cigar);
        // OC keeps the read's own CIGAR; OP keeps its old position, 1-based, only when the
        // position changed.
        replaceTag(b, "OC", 'Z', int(oc.size() + 1), oc.c_str());
        if (b->pos != read->pos) {
            const int32_t op = read->pos + 1;
            replaceTag(b, "OP", 'i', 4, &op);
        }
        if (uint8_t* md = bam_aux_find(b, "MD")) bam_aux_remove(b, md);
        // NM is rewritten only when the read already carries it, as an unsigned byte when it fits
        // and as a 32-bit integer otherwise.
        if (bam_aux_find(b, "NM")) {
            if (nm <= 255) {
                const uint8_t v = uint8_t(nm);
                replaceTag(b, "NM", 'C', 1, &v);
            } else {
                replaceTag(b, "NM", 'i', 4, &nm);
            }
        }
        b->end = int32_t(bam_ref_end(b, bam_cigar(b)));
        // The new record becomes outputRecord only after every step above has succeeded.
        outputRecord = out.release();
    }
    BamRecord* result = outputRecord;
    if (handOver) outputRecord = nullptr;
    return result;
}
