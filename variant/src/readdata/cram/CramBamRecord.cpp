/*
 * Builds a raw BAM record from decoded CRAM fields by reserving its data size and filling it
 * through bam_set_fields, then widening the data for caller-written auxiliary bytes. Also copies
 * the SAM header model into a newly allocated BAM header, freeing it again if any allocation
 * fails.
 */
#include "readdata/cram/CramBamRecord.h"

#include <cstdlib>
#include <cstring>

#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamRecordOps.h"

int cram_make_bam_record(BamRecord* b, int extraLen, const char* name, int nameLen,
                         uint32_t flag, int32_t tid, int64_t start, int64_t end, int mapq,
                         int nCigar, const uint32_t* cigar, int32_t mtid, int64_t mateStart,
                         int64_t tlen, int64_t seqLen, const char* bases, const uint8_t* quals) {
    // Every limit is checked before any allocation, so a refused record is left as it was.
    if (extraLen < 0 || seqLen < 0 || seqLen > INT32_MAX || nCigar < 0 || nCigar > 0xFFFF ||
        nameLen < 0 || nameLen > 254)
        return -1;
    // Name plus NUL, 4 bytes per CIGAR op, bases packed two per byte, one quality per base, then
    // the extra: name 5, 3 ops and 101 bases give 6 + 12 + 51 + 101 = 170 + extraLen.
    int64_t dataLen = int64_t(nameLen) + 1 + 4 * int64_t(nCigar) + (seqLen + 1) / 2 + seqLen +
                      extraLen;
    if (dataLen > INT32_MAX || !bam_reserve(b, dataLen)) return -1;
    // The bin and start are BAM's 0-based, end-exclusive view of the 1-based span.
    if (bam_set_fields(b, name, nameLen, flag, tid, int32_t(start - 1), int32_t(end), uint8_t(mapq),
                       nCigar, reinterpret_cast<const BamCigarWord*>(cigar), mtid,
                       int32_t(mateStart - 1), int32_t(tlen), int32_t(seqLen), bases, quals, 0,
                       nullptr) != 0)
        return -1;
    // bam_set_fields is given no auxiliary data; the reserved extra bytes are counted in
    // afterwards.
    b->l_aux = extraLen;
    b->data_len = int32_t(dataLen);
    // Without a CIGAR the record spans one position past pos.
    b->end = nCigar == 0 ? b->pos + 1 : int32_t(bam_ref_end(b, bam_cigar(b)));
    return 0;
}

BamHeader* cram_bam_header_from_sam(const sam_hdr* sh) {
    BamHeader* h = bam_header_alloc();
    if (!h) return nullptr;
    size_t n = sh->sq.size();
    h->text = static_cast<char*>(malloc(sh->text.size() + 1));
    // At least one element is allocated, so a header with no @SQ lines still passes the null check
    // below.
    h->target_name = static_cast<char**>(calloc(n ? n : 1, sizeof(char*)));
    h->target_len = static_cast<uint32_t*>(calloc(n ? n : 1, sizeof(uint32_t)));
    if (!h->text || !h->target_name || !h->target_len) {
        bam_header_destroy(h);
        return nullptr;
    }
    memcpy(h->text, sh->text.c_str(), sh->text.size() + 1);
    h->l_text = uint32_t(sh->text.size());
    for (size_t i = 0; i < n; ++i) {
        h->target_name[i] = strdup(sh->sq[i].name.c_str());
        if (!h->target_name[i]) {
            // Only the names duplicated so far are counted, so destroying the header frees just
            // those.
            h->n_targets = int32_t(i);
            bam_header_destroy(h);
            return nullptr;
        }
        h->target_len[i] = uint32_t(sh->sq[i].len);
    }
    h->n_targets = int32_t(n);
    return h;
}
