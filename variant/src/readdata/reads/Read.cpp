/*
 * Implements Read's accessors and conversion to and from a BamRecord, and BAMRead, which owns a
 * private copy of one record. The BAMRead constructor copies the record into one buffer with spare
 * room, then initFromBam points name, cigar and quals into that copy. getBases decodes the bases
 * once into the buffer's tail and keeps the pointer. The BI and BD lookups remember where they
 * found the value, or that it is absent, through the offset fields. toBam writes the read back
 * out.
 */
#include "readdata/reads/Read.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/reads/ReadGroupRecord.h"

Read::~Read() = default;

const char* Read::getBases() const { return bases; }
const uint8_t* Read::getQuals() const { return quals; }
// The plain Read has no indel qualities; BAMRead overrides both getters to read the BI and BD
// fields.
const char* Read::getInsQuals() const { return nullptr; }
const char* Read::getDelQuals() const { return nullptr; }

void Read::toBam(BamRecord* dst) const {
    const char* letters = getBases();
    std::string unknown;
    if (!letters && len > 0) {
        // A read that never had bases is written with N in their place.
        unknown.assign(size_t(len), 'N');
        letters = unknown.c_str();
    }
    // Any nonzero result from bam_set_fields is treated as failure and reported with the read's
    // name.
    if (bam_set_fields(dst, name, int(strlen(name)), flag, tid, pos, end, mapq, nCigar, cigar, mtid,
                       mpos, isize, len, letters, getQuals(), 0, nullptr) != 0)
        throw RuntimeError(formatMessage("Read %s cannot be stored as a BAM record\n", name));
    // The read's own end replaces whatever end the call left in dst.
    dst->end = end;
}

void Read::initFromBam(const BamRecord* src) {
    name = bam_qname(src);
    cigar = bam_cigar(src);
    quals = bam_qual(src);
    tid = src->tid;
    pos = src->pos;
    mtid = src->mtid;
    mpos = src->mpos;
    isize = src->isize;
    mapq = src->mapq;
    flag = src->flag;
    len = src->l_qseq;
    nCigar = src->n_cigar;
    end = int32_t(bam_end_pos(src));
    // Clearing bases makes getBases decode again from the new record instead of returning letters
    // from a previous one.
    bases = nullptr;
}

std::string Read::getFlagString() const {
    // 24 bytes hold the longest form, 23 letters, plus the terminator.
    char text[24];
    bam_flag_letters(flagWord(), text);
    return text;
}

std::string Read::getCigarString() const { return cigarOpsToString(nCigar, cigar); }

std::string cigarOpsToString(int count, const BamCigarWord* ops) {
    std::string text;
    char buf[16];
    for (int i = 0; i < count; ++i) {
        // Each word becomes its length followed by its letter, so a 10-base soft clip then 90
        // matches gives "10S90M".
        snprintf(buf, sizeof buf, "%u%c", bam_cigar_oplen(ops[i]),
                 bam_cigar_letter(bam_cigar_op(ops[i])));
        text += buf;
    }
    return text;
}

BAMRead::BAMRead(const BamRecord* record, const ReadGroupRecord* group, size_t extraRoom) {
    readGroup = group;
    // The sum is taken in 64 bits so it cannot wrap before the check. For example, data_len 300,
    // l_qseq 100 and extraRoom 0 give 400 bytes: 300 copied, with the last 100 for decoded bases.
    const int64_t size = int64_t(extraRoom) + record->l_qseq + record->data_len;
    // Negative lengths, or a size that m_data (an int32) cannot hold, are reported as an
    // allocation failure.
    if (record->l_qseq < 0 || record->data_len < 0 || size > INT32_MAX) throw std::bad_alloc();
    bam = *record;
    bam.m_data = int32_t(size);
    // Asking for at least one byte keeps a zero size from being mistaken for a failed allocation.
    bam.data = static_cast<uint8_t*>(malloc(size_t(size) ? size_t(size) : 1));
    if (!bam.data) throw std::bad_alloc();
    if (record->data_len) memcpy(bam.data, record->data, size_t(record->data_len));
    initFromBam(&bam);

    ownFlags = bam_own_flags(&bam);
    bool malformed = !readGroup;
    if (readGroup && readGroup->contigs && !readGroup->contigs->empty() && tid >= 0) {
        // A contig the list does not hold is as wrong as an end beyond the contig.
        const std::vector<Contig>& contigs = *readGroup->contigs;
        malformed = size_t(tid) >= contigs.size() || uint32_t(end) > contigs[size_t(tid)].length;
    }
    // ownFlags holds flag-word bits 16 and up shifted down, so the malformed bit is shifted by 16
    // to match.
    if (malformed) ownFlags |= uint8_t(BAM_FMALFORMED >> 16);
}

BAMRead::~BAMRead() { free(bam.data); }

const char* BAMRead::getBases() const {
    if (bases) return bases;
    // The decoded letters go in the last len bytes, so they must not reach back into the record
    // data.
    assert(bam.data_len + len <= bam.m_data && "r->bam.data_len + r->len <= r->bam.m_data");
    // With m_data 400 and len 100, the letters start at byte 300.
    char* out = reinterpret_cast<char*>(bam.data) + bam.m_data - len;
    bam_seq_to_text(len, bam_seq(&bam), out, false);
    bases = out;
    return bases;
}

const char* BAMRead::indelQuals(const char* tag, int32_t& offset) const {
    // A positive offset is the cached position of the value; -1 records a known absence, so the
    // fields are searched only once.
    if (offset > 0) return reinterpret_cast<const char*>(bam.data) + offset;
    if (offset < 0) return nullptr;
    const uint8_t* field = bam_aux_find(&bam, tag);
    const char* value = bam_aux_as_string(field);
    if (!value) {
        offset = -1;
        return nullptr;
    }
    // The position is kept relative to bam.data rather than as a pointer.
    offset = int32_t(reinterpret_cast<const uint8_t*>(value) - bam.data);
    // The quality string must have one character per base; the tag's second letter picks the name
    // used in the error.
    if (strlen(value) != size_t(len)) {
        if (tag[1] == 'I')
            throw RuntimeError(
                formatMessage("Read %s has BI length not consistent with seq length\n", name));
        throw RuntimeError(
            formatMessage("Read %s has BD length not consistent with seq length\n", name));
    }
    return value;
}

const char* BAMRead::getInsQuals() const { return indelQuals("BI", biOffset); }
const char* BAMRead::getDelQuals() const { return indelQuals("BD", bdOffset); }

void BAMRead::toBam(BamRecord* dst) const {
    if (!bam_copy_into(dst, &bam)) throw std::bad_alloc();
    // tid, mtid and flag come from the read rather than the copied record, since filters may have
    // changed them after construction.
    dst->tid = tid;
    dst->mtid = mtid;
    dst->flag = flag;
    bam_strip_pg(dst);
}

const char* Read::getContigName() const {
    // A missing read group or contig list, or an index outside the list, gives null rather than an
    // out-of-range access.
    if (!readGroup || !readGroup->contigs || tid < 0 || size_t(tid) >= readGroup->contigs->size())
        return nullptr;
    return (*readGroup->contigs)[size_t(tid)].name;
}

const char* Read::getMateContigName() const {
    if (!readGroup || !readGroup->contigs || mtid < 0 || size_t(mtid) >= readGroup->contigs->size())
        return nullptr;
    return (*readGroup->contigs)[size_t(mtid)].name;
}
