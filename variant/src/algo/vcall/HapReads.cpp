/*
 * Builds the owned records of a haplotype BAM. HapRead turns a candidate haplotype into a
 * pseudo-read. RealignedRead either places a clip's read at a new position with a new CIGAR, or
 * cuts the read's own alignment to the clip's window. Each copies name, bases and qualities into
 * its own members and points the inherited Read fields at them, so those fields are valid only
 * while the object lives.
 */
#include "algo/vcall/HapReads.h"

#include <cstring>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/Haplotype.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadGroupRecord.h"

HapRead::HapRead(const Haplotype& haplotype, const Read& templateRead)
    : name_("HAPLOTYPE"),
      bases_(haplotype.bases, size_t(haplotype.length)),
      quals_(size_t(haplotype.length), 40),
      cigar_(haplotype.cigar.begin(), haplotype.cigar.end()) {
    inputIndex = templateRead.inputIndex;
    readGroup = templateRead.readGroup;
    tid = templateRead.tid;
    mtid = templateRead.mtid;
    name = name_.c_str();
    bases = bases_.data();
    quals = quals_.data();
    len = int32_t(bases_.size());
    mapq = 60;
    flag = 0x40;
    pos = mpos = haplotype.loc.start;
    end = haplotype.loc.end;
    isize = 0;
    cigar = cigar_.data();
    nCigar = int32_t(cigar_.size());
}

// Copies the query slice [soff, eoff) along with the flags and mate fields; pos, end and the CIGAR
// are left to the caller. A read with no qualities gets eoff - soff bytes of 0xff, so quals_
// always has the slice length.
void RealignedRead::copyRead(const Read& read, int32_t soff, int32_t eoff) {
    name_ = read.name ? read.name : "";
    const char* letters = read.getBases();
    const uint8_t* values = read.getQuals();
    bases_.assign(letters ? letters + soff : "", letters ? size_t(eoff - soff) : 0);
    if (values)
        quals_.assign(values + soff, values + eoff);
    else
        quals_.assign(size_t(eoff - soff), 0xff);
    inputIndex = read.inputIndex;
    readGroup = read.readGroup;
    ownFlags = read.ownFlags;
    flag = read.flag;
    mapq = read.mapq;
    tid = read.tid;
    mtid = read.mtid;
    mpos = read.mpos;
    isize = read.isize;
}

void RealignedRead::point() {
    name = name_.c_str();
    // len is taken from quals_, so a read stored without bases keeps its slice length while bases
    // is null.
    bases = bases_.empty() ? nullptr : bases_.data();
    quals = quals_.data();
    len = int32_t(quals_.size());
    cigar = cigar_.data();
    nCigar = int32_t(cigar_.size());
}

// A word is length << 4 | op, and a repeated operation is merged into the last word: appendOp(M,
// 5) after 3M gives 8M.
void RealignedRead::appendOp(uint32_t op, uint32_t length) {
    if (!cigar_.empty() && bam_cigar_op(cigar_.back()) == op)
        cigar_.back() += length << 4;
    else
        cigar_.push_back(length << 4 | op);
}

void RealignedRead::softClipInsertionEnds() {
    if (cigar_.empty()) return;
    for (BamCigarWord* w : {&cigar_.front(), &cigar_.back()})
        if (bam_cigar_op(*w) == CIGAR_I) *w = (*w & ~0xfu) | CIGAR_S;
}

RealignedRead::RealignedRead(ReadClip& clip, uint32_t position, const Cigar& newCigar,
                             int haplotype, bool softClipEnds)
    : hapIndex(haplotype) {
    // This must run while clip.read still names the source read; the clip is pointed at this
    // object only at the end.
    copyRead(*clip.read, clip.soff, clip.eoff);
    int64_t start = position, stop = position;
    for (uint32_t word : newCigar) {
        const uint32_t op = cigarOp(word), length = cigarLen(word);
        // Leading deletions move the start instead of being written: position 100 with 2D5M gives
        // pos 102, end 107 and CIGAR 5M.
        if (cigar_.empty() && op == CIGAR_D) {
            start += length;
            stop += length;
            continue;
        }
        cigar_.push_back(word);
        if (consumesReference(op)) stop += length;
    }
    if (softClipEnds) softClipInsertionEnds();
    pos = int32_t(start);
    end = int32_t(stop);
    point();
    clip.read = this;
    clip.sloc = uint32_t(start);
    clip.eloc = uint32_t(stop);
    clip.soff = 0;
    clip.eoff = len;
}

RealignedRead::RealignedRead(bool softClipEnds, ReadClip& clip) {
    const Read& read = *clip.read;
    auto misfit = [&](const char* what) {
        return RuntimeError(formatMessage("Read %s does not fit its clip at %u-%u: %s\n",
                                          read.name ? read.name : "?", clip.sloc, clip.eloc,
                                          what));
    };
    int64_t r = read.pos, q = 0;
    bool started = false;
    for (int32_t i = 0; i < read.nCigar; ++i) {
        uint32_t op = bam_cigar_op(read.cigar[i]);
        const int64_t m = bam_cigar_oplen(read.cigar[i]);
        if (op == CIGAR_H) continue;
        if (op == CIGAR_S && started) {
            // A trailing soft clip inside the window is aligned on after the last base.
            if (r < clip.eloc) {
                op = CIGAR_M;
                if (r + (clip.eoff - q) != clip.eloc)
                    throw misfit("trailing soft clip does not end at the window end");
            }
        } else if (op == CIGAR_S && clip.sloc < r) {
            // A leading soft clip inside the window is placed before the first aligned base.
            op = CIGAR_M;
            // Stepping r back by the clip length puts the clip's first base on the reference.
            // placed is then the reference position of the window's first query base (soff).
            r -= m;
            const int64_t placed = r + (clip.soff - q);
            if (placed > clip.sloc) throw misfit("leading soft clip starts after the window");
            // The window moves left by the gap and keeps its width: sloc 100, eloc 110 and placed
            // 97 give 97-107.
            if (placed < clip.sloc) {
                clip.eloc -= uint32_t(clip.sloc - placed);
                clip.sloc = uint32_t(placed);
                if (!(clip.eloc < clip.sloc + m))
                    throw misfit("window reaches past the leading soft clip");
            }
        }
        started = true;
        const int64_t oldR = r, oldQ = q;
        if (bam_cigar_consumes_ref(op)) r += m;
        if (bam_cigar_consumes_read(op)) q += m;
        if (oldR >= clip.eloc && oldQ >= clip.eoff) break;
        if (r <= clip.sloc && q <= clip.soff) continue;
        // kept is the word's overlap with the window on the reference. For words that use no
        // reference (insertions, unconverted soft clips) it is the overlap on the query instead.
        // For example, 10M at 100 with window 103-107 and query 3-7 keeps 4M.
        int64_t kept = std::min<int64_t>(r, clip.eloc) - std::max<int64_t>(oldR, clip.sloc);
        if (kept <= 0) kept = std::min<int64_t>(q, clip.eoff) - std::max<int64_t>(oldQ, clip.soff);
        if (kept <= 0) throw misfit("an operation has no part inside the window");
        appendOp(op, uint32_t(kept));
    }
    if (softClipEnds) softClipInsertionEnds();
    copyRead(read, clip.soff, clip.eoff);
    pos = int32_t(clip.sloc);
    end = int32_t(clip.eloc);
    point();
}

// The read group id is added as a 'Z' tag that includes its terminating NUL (strlen + 1 bytes).
void RealignedRead::toBam(BamRecord* dst) const {
    Read::toBam(dst);
    if (readGroup && readGroup->id) {
        const size_t n = strlen(readGroup->id) + 1;
        if (bam_aux_add(dst, "RG", 'Z', int(n), reinterpret_cast<const uint8_t*>(readGroup->id)) !=
            0)
            throw RuntimeError(formatMessage("Read %s cannot be stored as a BAM record\n", name));
    }
}
