/*
 * Builds and rewrites single BAM records and derives pair values from them. bam_set_fields packs a
 * record's fields into the core and one data block (name, CIGAR, 4-bit bases, qualities, auxiliary
 * bytes) and sets its bin with bam_reg2bin. The template-length functions measure between the
 * reads' 5' ends, using the reference end that endOf takes from the CIGAR. bam_remove_back_ops
 * first checks the record with backOpsRemovable, then rewrites the CIGAR, bases and qualities in
 * place, merges overlapping calls and closes the data block up in front of the auxiliary bytes.
 */
#include "readdata/bam/BamRecordOps.h"

#include <cstring>

#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamFlags.h"

namespace {

// Reference end of a record; a record with no CIGAR operations counts as covering only its own
// position, so pos 100 gives 101.
int64_t endOf(const BamRecord* b) {
    return b->n_cigar == 0 ? int64_t(b->pos) + 1 : bam_ref_end(b, bam_cigar(b));
}

// Writes a 4-bit code into packed bases and keeps the other half of the byte. An even index takes
// the high nibble (shift 4) and an odd one the low nibble, so index 3 lands in the low half of
// byte 1.
void setBase(uint8_t* seq, int64_t i, uint8_t code) {
    int shift = (~i & 1) << 2;
    seq[i >> 1] = uint8_t((seq[i >> 1] & ~(0xF << shift)) | code << shift);
}

// True when every back operation (but a last one) steps back over bases already placed and
// the CIGAR reads no more bases than the record holds.
bool backOpsRemovable(const BamRecord* b) {
    const BamCigarWord* cigar = bam_cigar(b);
    int64_t placed = 0, read = 0;
    for (int k = 0; k < b->n_cigar; ++k) {
        uint32_t op = bam_cigar_op(cigar[k]);
        int64_t len = bam_cigar_oplen(cigar[k]);
        if (op == BAM_CBACK) {
            // A trailing back operation is skipped here, as it is in bam_remove_back_ops.
            if (k == b->n_cigar - 1) continue;
            // placed counts the bases still standing after earlier back steps; stepping back
            // further than that would go before the read's first base.
            if (len > placed) return false;
            placed -= len;
        } else if (bam_cigar_consumes_read(op)) {
            placed += len;
            read += len;
        }
    }
    return read <= b->l_qseq;
}

}  // namespace

// Each level's bins start at ((1 << n) - 1) / 7, and the first level at which beg and end - 1
// shift to the same window wins. For [0, 100) both shift to 0 at 14 bits, giving bin 4681 + 0. A
// range that crosses the largest window gets bin 0.
int bam_reg2bin(int64_t beg, int64_t end) {
    --end;
    if (beg >> 14 == end >> 14) return int(((1 << 15) - 1) / 7 + (beg >> 14));
    if (beg >> 17 == end >> 17) return int(((1 << 12) - 1) / 7 + (beg >> 17));
    if (beg >> 20 == end >> 20) return int(((1 << 9) - 1) / 7 + (beg >> 20));
    if (beg >> 23 == end >> 23) return int(((1 << 6) - 1) / 7 + (beg >> 23));
    if (beg >> 26 == end >> 26) return int(((1 << 3) - 1) / 7 + (beg >> 26));
    return 0;
}

int bam_set_fields(BamRecord* b, const char* name, int nameLen, uint32_t flag, int32_t tid,
                   int32_t pos, int32_t end, uint8_t mapq, int nCigar, const BamCigarWord* cigar,
                   int32_t mtid, int32_t mpos, int32_t isize, int32_t lQseq, const char* bases,
                   const uint8_t* quals, int32_t lAux, const uint8_t* aux) {
    // l_qname and n_cigar are 8 and 16 bits wide: longer inputs cannot be stored.
    if (nameLen < 0 || nameLen > 254 || nCigar < 0 || nCigar > 0xFFFF || lQseq < 0 || lAux < 0)
        return -1;
    // The name with its terminator, 4 bytes per CIGAR word, two bases per byte rounded up, one
    // quality per base, then the auxiliary bytes. A 5-base read with a 3-character name and 2
    // operations needs 4 + 8 + 3 + 5 bytes before its auxiliary data.
    int64_t dataLen =
        int64_t(nameLen) + 1 + 4 * int64_t(nCigar) + (int64_t(lQseq) + 1) / 2 + lQseq + lAux;
    if (!bam_reserve(b, dataLen)) return -1;

    b->tid = tid;
    b->pos = pos;
    b->mapq = mapq;
    b->flag = uint16_t(flag);
    b->n_cigar = uint16_t(nCigar);
    b->l_qname = uint8_t(nameLen + 1);
    b->mtid = mtid;
    b->mpos = mpos;
    b->isize = isize;
    b->l_qseq = lQseq;
    b->l_aux = lAux;
    b->bin = uint16_t(bam_reg2bin(pos, end));
    b->data_len = int32_t(dataLen);
    b->end = 0;  // recomputed on use

    char* qname = bam_qname(b);
    // A name with a NUL before nameLen stops there, and the rest of the field up to its terminator
    // is filled with zeros.
    size_t copied = strnlen(name, size_t(nameLen));
    memcpy(qname, name, copied);
    memset(qname + copied, 0, size_t(nameLen) + 1 - copied);
    if (nCigar) memcpy(bam_cigar(b), cigar, 4 * size_t(nCigar));
    bam_text_to_seq(lQseq, bam_seq(b), bases, false);
    if (quals)
        memcpy(bam_qual(b), quals, size_t(lQseq));
    else
        memset(bam_qual(b), 0xFF, size_t(lQseq));
    if (lAux) memcpy(bam_aux(b), aux, size_t(lAux));
    return 0;
}

int32_t bam_template_length(int32_t tid1, uint32_t flag1, int32_t pos1, int32_t end1, int32_t tid2,
                            uint32_t flag2, int32_t pos2, int32_t end2) {
    if (tid1 != tid2 || (flag1 & BAM_FUNMAP) || (flag2 & BAM_FUNMAP)) return 0;
    // The 5' end of a reverse read is its last base, end - 1; that of a forward read is pos. Read
    // 1 forward at 100 and read 2 reverse ending at 300 give 299 - 100 + 1 = 200, and the same
    // pair seen from read 2 gives 100 - 299 - 1 = -200.
    int64_t a1 = flag1 & BAM_FREVERSE ? int64_t(end1) - 1 : pos1;
    int64_t a2 = flag2 & BAM_FREVERSE ? int64_t(end2) - 1 : pos2;
    if (a2 > a1) return int32_t(a2 - a1 + 1);
    if (a2 < a1) return int32_t(a2 - a1 - 1);
    // Reads whose 5' ends coincide get 0.
    return 0;
}

int32_t bam_pair_template_length(const BamRecord* r1, const BamRecord* r2) {
    return bam_template_length(r1->tid, r1->flag, r1->pos, int32_t(endOf(r1)), r2->tid, r2->flag,
                               r2->pos, int32_t(endOf(r2)));
}

void bam_sync_mate_flags(uint32_t* readFlag, uint32_t* mateFlag) {
    // Sets toBit in *to when fromBit is set in from, and clears it otherwise.
    auto copyBit = [](uint32_t* to, uint32_t toBit, uint32_t from, uint32_t fromBit) {
        *to = from & fromBit ? *to | toBit : *to & ~toBit;
    };
    // Each read's own unmapped and reverse bits become the other read's mate bits. Own bits are
    // never written here, so the order of the four calls does not change the result.
    copyBit(mateFlag, BAM_FMUNMAP, *readFlag, BAM_FUNMAP);
    copyBit(readFlag, BAM_FMUNMAP, *mateFlag, BAM_FUNMAP);
    copyBit(mateFlag, BAM_FMREVERSE, *readFlag, BAM_FREVERSE);
    copyBit(readFlag, BAM_FMREVERSE, *mateFlag, BAM_FREVERSE);
}

int bam_remove_back_ops(BamRecord* b) {
    // An unmapped record is left as it is and reports success.
    if (b->flag & BAM_FUNMAP) return 0;
    BamCigarWord* cigar = bam_cigar(b);
    const int n = b->n_cigar;
    bool anyBack = false;
    for (int k = 0; k < n; ++k) anyBack |= bam_cigar_op(cigar[k]) == BAM_CBACK;
    if (!anyBack) return 0;
    // Checked before anything moves, so that a failure leaves the data as it was.
    if (bam_cigar_op(cigar[0]) == BAM_CBACK || !backOpsRemovable(b)) {
        b->flag |= BAM_FUNMAP;
        return -1;
    }

    uint8_t* seq = bam_seq(b);
    uint8_t* qual = bam_qual(b);
    // A record without qualities is recognised by 0xFF in its first quality byte; that marker is
    // put back after merging, which may have changed it.
    const bool noQual = b->l_qseq > 0 && qual[0] == 0xFF;
    // The new operations are written over the old ones: new index l never passes old index k.
    int64_t i = 0, j = 0, endJ = -1;
    int l = 0;
    for (int k = 0; k < n; ++k) {
        uint32_t word = cigar[k];
        uint32_t op = bam_cigar_op(word);
        int64_t len = bam_cigar_oplen(word);
        if (op == BAM_CBACK) {
            if (k == n - 1) continue;
            // Cut len read bases off the back of the new CIGAR.
            int64_t u = 0;
            // Walks back from the last new operation over read-consuming ones and shortens the
            // operation where the len bases run out. Every operation after that one is dropped, so
            // for 5M2I followed by 3B the 2I goes and 5M becomes 4M.
            int m = l - 1;
            for (; m >= 0; --m) {
                uint32_t opm = bam_cigar_op(cigar[m]);
                int64_t lenm = bam_cigar_oplen(cigar[m]);
                if (!bam_cigar_consumes_read(opm)) continue;
                if (u + lenm >= len) {
                    cigar[m] = uint32_t(lenm - (len - u)) << 4 | opm;
                    break;
                }
                u += lenm;
            }
            // l ends just after the shortened operation, or on it when it was cut to length zero.
            l = m < 0 ? 0 : (bam_cigar_oplen(cigar[m]) == 0 ? m : m + 1);
            endJ = j;
            j -= len;
            continue;
        }
        cigar[l++] = word;
        if (!bam_cigar_consumes_read(op)) continue;
        if (i != j) {
            for (int64_t u = 0; u < len; ++u) {
                int64_t src = i + u, dst = j + u;
                uint8_t sb = bam_seqi(seq, int(src)), sq = qual[src];
                if (dst < endJ) {  // both passes read this base: keep the better call
                    uint8_t db = bam_seqi(seq, int(dst)), dq = qual[dst];
                    // Agreeing calls keep the higher quality. For disagreeing calls, the base with
                    // the higher quality wins and its quality is reduced by the other's: 30
                    // against 20 gives quality 10.
                    if (sb == db) {
                        qual[dst] = sq > dq ? sq : dq;
                    } else if (sq > dq) {
                        setBase(seq, dst, sb);
                        qual[dst] = uint8_t(sq - dq);
                    } else {
                        qual[dst] = uint8_t(dq - sq);
                    }
                } else {
                    setBase(seq, dst, sb);
                    qual[dst] = sq;
                }
            }
        }
        i += len;
        j += len;
    }

    // Merge neighbours of one code and drop empty operations.
    int w = 0;
    for (int r = 0; r < l; ++r) {
        uint32_t word = cigar[r];
        if (bam_cigar_oplen(word) == 0) continue;
        // Adding the word minus its op code adds the lengths, since the length sits above the low
        // 4 bits: 3M then 4M becomes 7M.
        if (w > 0 && bam_cigar_op(cigar[w - 1]) == bam_cigar_op(word)) {
            cigar[w - 1] = cigar[w - 1] + (word & ~0xFu);
        } else {
            cigar[w++] = word;
        }
    }

    // Close up the data block behind the shorter CIGAR and read.
    const uint8_t* oldAux = bam_aux(b);
    // Every destination lies at or before its source, since w and j never exceed the old counts.
    // Moving bases, then qualities, then auxiliary bytes in that order therefore never overwrites
    // data still to be moved.
    uint8_t* newSeq = b->data + b->l_qname + 4 * w;
    memmove(newSeq, seq, size_t((j + 1) / 2));
    // With an odd base count, the unused low half of the last base byte is cleared.
    if (j & 1) newSeq[j / 2] &= 0xF0;
    uint8_t* newQual = newSeq + (j + 1) / 2;
    memmove(newQual, qual, size_t(j));
    if (noQual && j > 0) newQual[0] = 0xFF;
    memmove(newQual + j, oldAux, size_t(b->l_aux));
    b->n_cigar = uint16_t(w);
    b->l_qseq = int32_t(j);
    b->data_len = int32_t(bam_fixed_data_len(b) + b->l_aux);
    b->end = 0;
    return 0;
}
