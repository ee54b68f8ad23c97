/*
 * Gives MateFixEntry ownership of its record, defines the total order of the realigner's output,
 * and prints records as debug lines. An entry starts with copies of the record's position, mate
 * position, insert size and bin, which mate fixing may edit. The order compares those edited
 * fields rather than the record's own. Ties in every header key fall to the CIGAR, bases and
 * qualities, so only records equal in all these bytes compare equal.
 */
#include "algo/preprocess/RealignReadOrder.h"

#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamFlags.h"

MateFixEntry::MateFixEntry(BamRecord* record, uint8_t state)
    : record(record),
      pos(record->pos),
      matePos(record->mpos),
      isize(record->isize),
      word(record->bin),
      state(state) {}

MateFixEntry::~MateFixEntry() {
    // A borrowed record belongs to the read cache and is left alone.
    if (owns()) bam_free(record);
}

void MateFixEntry::ownRecord() {
    if (owns()) return;
    BamRecord* copy = bam_clone(record);
    // A failed clone throws and leaves the entry on its borrowed record.
    if (!copy) throw RuntimeError("Realigner: out of memory copying a read record\n");
    record = copy;
    state |= kMateFixOwnsRecord;
}

namespace {

template <typename T>
int cmp(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Bytes of the CIGAR, bases and qualities, which lie back to back after the name.
int64_t bodyLength(const BamRecord* r) {
    // Four bytes per CIGAR operation, two bases per byte rounded up, and one quality byte per
    // base: 3 operations and 101 bases give 12 + 51 + 101 = 164.
    return 4 * int64_t(r->n_cigar) + (int64_t(r->l_qseq) + 1) / 2 + r->l_qseq;
}

}  // namespace

int compareReadOrder(const MateFixEntry* a, const MateFixEntry* b) {
    const BamRecord* ra = a->record;
    const BamRecord* rb = b->record;
    // Contig and mate contig are compared as unsigned, so -1 for unplaced sorts after every
    // contig.
    if (int c = cmp(uint32_t(ra->tid), uint32_t(rb->tid))) return c;
    if (int c = cmp(a->pos, b->pos)) return c;
    if (int c = cmp(ra->flag & BAM_FREVERSE, rb->flag & BAM_FREVERSE)) return c;
    // strcmp's result is folded to -1 or 1 to keep the three-way contract of cmp.
    if (int c = strcmp(bam_qname(ra), bam_qname(rb))) return c < 0 ? -1 : 1;
    if (int c = cmp(ra->flag, rb->flag)) return c;
    if (int c = cmp(ra->mapq, rb->mapq)) return c;
    if (int c = cmp(uint32_t(ra->mtid), uint32_t(rb->mtid))) return c;
    if (int c = cmp(a->matePos, b->matePos)) return c;
    if (int c = cmp(a->isize, b->isize)) return c;
    return cmp(a->word & kMateFixBinMask, b->word & kMateFixBinMask);
}

int compareReadOrderFull(const MateFixEntry* a, const MateFixEntry* b) {
    if (int c = compareReadOrder(a, b)) return c;
    const int64_t la = bodyLength(a->record), lb = bodyLength(b->record);
    // Lengths are compared first, so memcmp reads only as many bytes as both bodies hold.
    if (int c = cmp(la, lb)) return c;
    const uint8_t* pa = a->record->data + a->record->l_qname;
    const uint8_t* pb = b->record->data + b->record->l_qname;
    const int c = memcmp(pa, pb, size_t(la));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void printCigar(FILE* out, int count, const BamCigarWord* ops) {
    if (count <= 0) {
        fputc('*', out);
        return;
    }
    for (int i = 0; i < count; ++i)
        fprintf(out, "%u%c", bam_cigar_oplen(ops[i]), bam_cigar_letter(bam_cigar_op(ops[i])));
}

namespace {

void printLine(FILE* out, const BamRecord* r, int32_t pos, int32_t matePos, int32_t isize,
               bool withTags) {
    // Positions print 1-based, and the mate contig prints as '=' when it equals the read's.
    fprintf(out, "%s\t%d\t%d\t%d\t%d\t", bam_qname(r), r->flag, r->tid, pos + 1, r->mapq);
    printCigar(out, r->n_cigar, bam_cigar(r));
    fputc('\t', out);
    if (r->mtid == r->tid)
        fputc('=', out);
    else
        fprintf(out, "%d", r->mtid);
    fprintf(out, "\t%d\t%d\t", matePos + 1, isize);
    const uint8_t* seq = bam_seq(r);
    for (int i = 0; i < r->l_qseq; ++i) fputc(BAM_BASE_LETTERS[bam_seqi(seq, i)], out);
    fputc('\t', out);
    const uint8_t* qual = bam_qual(r);
    // Qualities print as Phred+33 characters.
    for (int i = 0; i < r->l_qseq; ++i) fputc(char(qual[i] + 33), out);
    if (!withTags) return;
    std::vector<uint8_t*> fields;
    bam_aux_list(r, fields);
    // Each tag is formatted into a fixed 4096-byte buffer and skipped when formatting returns no
    // text; the stream is flushed only on this path with tags.
    char text[4096];
    for (uint8_t* field : fields) {
        if (bam_aux_format(text, sizeof text, field) > 0) fprintf(out, "\t%s", text);
    }
    fflush(out);
}

}  // namespace

void printBamRecordLine(FILE* out, const BamRecord* record, bool withTags) {
    printLine(out, record, record->pos, record->mpos, record->isize, withTags);
}

void printMateFixEntryLine(FILE* out, const MateFixEntry* entry, bool withTags) {
    printLine(out, entry->record, entry->pos, entry->matePos, entry->isize, withTags);
}
