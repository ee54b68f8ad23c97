// Converting one BAM record into a CRAM record of a slice: read features from the CIGAR
// against the reference window, the tags sorted into their blocks, mates linked inside the
// slice, and the values every data series will code counted. MD and NM are dropped only
// when a reader rebuilds exactly the stored value; anything else is kept verbatim.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "readdata/bam/BamRecordOps.h"
#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncodeSlice.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramSamHeader.h"
#include "readdata/cram/CramStats.h"

namespace {

// Indexed by the 4-bit base code that bam_seqi returns, giving one letter for each code from 0 to
// 15.
constexpr char kBaseLetters[] = "=ACMGRSVTWYHKDBN";

// A, C, G, T in either case are 0..3; everything else counts as N.
int baseCode(char c) {
    switch (c) {
        case 'A': case 'a': return 0;
        case 'C': case 'c': return 1;
        case 'G': case 'g': return 2;
        case 'T': case 't': return 3;
        default: return 4;
    }
}

// The substitution code of read base q over reference base r in the default matrix, or -1
// when the matrix has no entry for the pair.
int substitutionCode(char r, char q) {
    // The row is picked by the reference base's code. The read base, upper-cased, is searched for
    // among the row's first four letters, and its index there is the substitution code. A letter
    // the row lacks gives -1.
    static const char kRows[5][5] = {"CGTN", "AGTN", "ACTN", "ACGN", "ACGT"};
    const char* row = kRows[baseCode(r)];
    // ASCII lower case becomes upper case by subtracting 32.
    char up = char(q >= 'a' && q <= 'z' ? q - 32 : q);
    const char* at = static_cast<const char*>(memchr(row, up, 4));
    return at ? int(at - row) : -1;
}

// Returns the container's statistics for data series ds.
cram_stats* stat(cram_enc_context& x, int ds) { return x.c->stats[ds]; }

// The bytes of one aux field's value from its type on, or 0 when it is malformed or
// truncated; *why names the problem.
size_t auxValueSize(const uint8_t* p, const uint8_t* end, const char** why) {
    // The comma expression sets *why and yields 0.
    if (p >= end) return *why = "truncated", 0;
    const size_t left = size_t(end - p) - 1;
    switch (*p) {
        case 'A': case 'c': case 'C': return left >= 1 ? 2 : (*why = "truncated", 0);
        case 's': case 'S': return left >= 2 ? 3 : (*why = "truncated", 0);
        case 'i': case 'I': case 'f': return left >= 4 ? 5 : (*why = "truncated", 0);
        case 'Z': case 'H': {
            const void* nul = memchr(p + 1, 0, left);
            if (!nul) return *why = "without its terminating NUL", 0;
            return size_t(static_cast<const uint8_t*>(nul) - p) + 1;
        }
        case 'B': {
            if (left < 5) return *why = "truncated", 0;
            size_t width;
            switch (p[1]) {
                case 'c': case 'C': width = 1; break;
                case 's': case 'S': width = 2; break;
                case 'i': case 'I': case 'f': width = 4; break;
                default: return *why = "of an unknown B sub-type", 0;
            }
            uint32_t n = uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 |
                         uint32_t(p[5]) << 24;
            if (uint64_t(n) * width > left - 5) return *why = "truncated", 0;
            return 6 + size_t(n) * width;
        }
        default: return *why = "of an unknown type", 0;
    }
}

// p points at the type byte. The value is read little-endian and widened to int64 with the sign
// its type implies. Any other type, such as 'f' or 'Z', returns false, so an NM stored in such a
// type is never matched against the rebuilt count.
bool integerAux(const uint8_t* p, int64_t* v) {
    switch (*p) {
        case 'c': *v = int8_t(p[1]); return true;
        case 'C': *v = p[1]; return true;
        case 's': *v = int16_t(uint16_t(p[1] | p[2] << 8)); return true;
        case 'S': *v = uint16_t(p[1] | p[2] << 8); return true;
        case 'i': case 'I': {
            uint32_t u = uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 |
                         uint32_t(p[4]) << 24;
            *v = *p == 'i' ? int64_t(int32_t(u)) : int64_t(u);
            return true;
        }
        default: return false;
    }
}

// One Converter serves one record. Features go into the slice's shared features vector, and the
// record keeps its first index and its count.
struct Converter {
    cram_enc_context& x;
    cram_enc_slice& s;
    const BamRecord* b;
    cram_enc_record& r;
    const uint8_t* qual;
    // FP is coded as the distance from the previous feature of the same record, starting from 0;
    // features at 3 and 10 give FP values 3 and 7.
    int prevFeaturePos = 0;

    bool addFeature(int32_t pos, char code, int32_t v1, int32_t v2) {
        try {
            s.features.push_back({pos, code, v1, v2});
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (r.nfeature == 0) r.feature = int32_t(s.features.size() - 1);
        ++r.nfeature;
        cram_stats_put(stat(x, DS_FC), uint8_t(code));
        cram_stats_put(stat(x, DS_FP), pos - prevFeaturePos);
        prevFeaturePos = pos;
        return true;
    }
    bool appendQuality(uint8_t q) {
        // Block 12 holds qualities. Both the per-feature qualities and the full quality array are
        // written to it.
        cram_block* qs = s.block(12);
        return qs && cram_block_append(qs, &q, 1) == 0;
    }
    // A base the reference cannot express, with its quality.
    bool addBase(int32_t at, char base, uint8_t q) {
        // at is a 0-based read offset, and feature positions are 1-based. v1 holds the base and v2
        // its quality.
        if (!addFeature(at + 1, 'B', uint8_t(base), q) || !appendQuality(q)) return false;
        cram_stats_put(stat(x, DS_BA), uint8_t(base));
        cram_stats_put(stat(x, DS_QS), q);
        return true;
    }
    bool addQuality(int32_t at, uint8_t q) {
        if (!addFeature(at + 1, 'Q', q, 0) || !appendQuality(q)) return false;
        cram_stats_put(stat(x, DS_QS), q);
        return true;
    }
    // Bases (or N without a sequence) and a NUL into a string block.
    bool appendBases(int id, int32_t from, int32_t n, int32_t* offset) {
        cram_block* blk = s.block(id);
        if (!blk || !cram_block_grow(blk, size_t(n) + 1)) return false;
        *offset = int32_t(blk->byte);
        if (b->l_qseq > 0)
            memcpy(blk->data + blk->byte, s.seqs.data() + r.seq + from, size_t(n));
        else
            memset(blk->data + blk->byte, 'N', size_t(n));
        blk->byte += size_t(n);
        blk->data[blk->byte++] = 0;
        return true;
    }
};

}  // namespace

// Frees the blocks created through block().
cram_enc_slice::~cram_enc_slice() {
    for (cram_block*& blk : blocks) cram_free_block(blk);
}

// Blocks are created on first use. Id 0 is the core block, and every other id is an external block
// with that content id. Callers check for null.
cram_block* cram_enc_slice::block(int id) {
    if (!blocks[id]) blocks[id] = cram_new_block(id == 0 ? CRAM_CORE : CRAM_EXTERNAL, id);
    return blocks[id];
}

// The message is cut to 511 characters. Only the first error is kept, prefixed by the read name
// when a record is given. The return value is always -1.
int cram_enc_context::fail(const BamRecord* b, const char* format, ...) {
    char what[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(what, sizeof what, format, ap);
    va_end(ap);
    if (error.empty())
        error = b ? std::string("read ") + (b->l_qname ? reinterpret_cast<const char*>(b->data) : "")
                        + ": " + what
                  : std::string(what);
    return -1;
}

int cram_enc_convert(cram_enc_context& x, cram_enc_slice& s, const BamRecord* b) {
    cram_fd* fd = x.fd;
    const int major = x.major;
    const int index = int(s.recs.size());
    // r refers to recs.back(). Nothing else is pushed into recs before this function returns, so r
    // stays valid.
    s.recs.push_back({});
    s.bams.push_back(b);
    cram_enc_record& r = s.recs.back();
    Converter cv{x, s, b, r, bam_qual(b)};
    auto nomem = [&]() { return x.fail(b, "out of memory"); };

    const int32_t len = b->l_qseq;
    if (len < 0) return x.fail(b, "negative sequence length");
    // l_qname must include the name's own NUL, which is checked at its last byte.
    if (b->l_qname < 1 || b->data[b->l_qname - 1] != 0)
        return x.fail(b, "read name without its terminating NUL");
    r.ref_id = b->tid;
    cram_stats_put(stat(x, DS_RI), r.ref_id);
    r.flags = b->flag;
    // A record without a CIGAR is treated as unmapped and takes the unmapped path below.
    if (b->n_cigar == 0) r.flags |= 0x4;
    cram_stats_put(stat(x, DS_BF), r.flags & 0xFFF);
    // CRAM flag 0x1 means the qualities are stored as a full array. It is left off only without a
    // reference in major versions below 3; then the qualities of inserted and clipped bases travel
    // as Q features. Flag 0x8 marks a record without a sequence.
    r.cram_flags = fd->no_ref && major < 3 ? 0 : 0x1;
    if (len == 0 && major >= 3) r.cram_flags |= 0x8;
    r.len = len;
    x.num_bases += len;
    // The 0-based BAM position becomes the 1-based apos, so a position of -1 gives 0.
    r.apos = b->pos + 1;
    if (index == 0) s.prev_apos = r.apos;
    // AP deltas are counted only while the records stay sorted. Starts of 100, 150 and 120 give
    // deltas 0 and 50, and then pos_sorted turns off for the whole context, after which
    // cram_enc_write_records writes absolute positions.
    if (x.pos_sorted) {
        if (r.apos < s.prev_apos) {
            x.pos_sorted = false;
        } else {
            cram_stats_put(stat(x, DS_AP), r.apos - s.prev_apos);
            s.prev_apos = r.apos;
        }
    }
    x.max_apos = std::max(x.max_apos, r.apos);
    r.mate_line = -1;

    // Name, with its NUL.
    cram_block* names = s.block(11);
    if (!names || cram_block_append(names, b->data, b->l_qname) < 0) return nomem();
    cram_stats_put(stat(x, DS_RN), b->l_qname);

    // Bases as letters.
    r.seq = int32_t(s.seqs.size());
    try {
        s.seqs.resize(s.seqs.size() + size_t(len));
    } catch (const std::bad_alloc&) {
        return nomem();
    }
    const uint8_t* packed = bam_seq(b);
    char* bases = &s.seqs[size_t(r.seq)];
    for (int32_t i = 0; i < len; ++i) bases[i] = kBaseLetters[bam_seqi(packed, i)];
    const uint8_t* qual = bam_qual(b);

    // What a reader rebuilds for MD and NM from the features; false once it cannot.
    std::string& md = x.md;
    md.clear();
    int64_t mdDist = 0, nm = 0;
    bool regenOk = true;
    int32_t sPos = 0;  // read bases consumed
    r.nfeature = 0;
    r.feature = int32_t(s.features.size());

    // An unmapped record always stores its qualities as an array and its bases through BA. It has
    // no features, its end equals its start, and its MD and NM are never dropped.
    if (r.flags & 0x4) {
        r.cram_flags |= 0x1;
        r.aend = r.full_end = r.apos;
        for (int32_t i = 0; i < len; ++i) cram_stats_put(stat(x, DS_BA), uint8_t(bases[i]));
        regenOk = false;
    } else {
        const cram_enc_window& w = x.win;
        // haveRef requires the loaded window to be on this record's reference. With a reference in
        // use, a mapped record outside it is an error.
        const bool haveRef = !fd->no_ref && w.ref_id == r.ref_id && r.ref_id >= 0;
        if (!fd->no_ref && !haveRef) return x.fail(b, "mapped read without a reference sequence");
        const bool noQualArray = !(r.cram_flags & 0x1);
        int64_t rPos = int64_t(r.apos) - 1;  // 0-based
        const BamCigarWord* cigar = bam_cigar(b);
        for (uint32_t k = 0; k < b->n_cigar; ++k) {
            const uint32_t op = bam_cigar_op(cigar[k]);
            const int32_t n = int32_t(bam_cigar_oplen(cigar[k]));
            // Empty operations store nothing; an empty deletion still marks the MD string.
            if (n == 0 && op <= BAM_CDIFF && op != BAM_CDEL) continue;
            switch (op) {
                case BAM_CINS: {
                    if (len && sPos + n > len)
                        return x.fail(b, "CIGAR and query sequence are of different length");
                    // A single inserted base becomes an 'i' feature with the base in v1. Longer
                    // runs become 'I', with the bases in block 13, v1 the length and v2 the offset
                    // inside the block.
                    if (n == 1) {
                        char base = len ? bases[sPos] : 'N';
                        if (!cv.addFeature(sPos + 1, 'i', uint8_t(base), 0)) return nomem();
                        cram_stats_put(stat(x, DS_BA), uint8_t(base));
                    } else {
                        int32_t offset;
                        if (!cv.appendBases(13, sPos, n, &offset) ||
                            !cv.addFeature(sPos + 1, 'I', n, offset))
                            return nomem();
                        cram_stats_put(stat(x, DS_IN), n);
                    }
                    if (fd->no_ref && len && noQualArray)
                        for (int32_t i = 0; i < n; ++i)
                            if (!cv.addQuality(sPos + i, qual[sPos + i])) return nomem();
                    nm += n;
                    sPos += n;
                    break;
                }
                case BAM_CDEL: {
                    if (!cv.addFeature(sPos + 1, 'D', n, 0)) return nomem();
                    cram_stats_put(stat(x, DS_DL), n);
                    // w.start and w.end are 1-based and inclusive, and rPos + 1 is the first
                    // deleted position. For example, rPos 99 with n 3 deletes positions 100 to
                    // 102: MD gets the count, '^' and those three reference letters.
                    if (haveRef && rPos + 1 >= w.start && rPos + n <= w.end) {
                        md += std::to_string(mdDist);
                        md += '^';
                        md.append(w.bases + (rPos + 1 - w.start), size_t(n));
                        mdDist = 0;
                    } else {
                        regenOk = false;
                    }
                    nm += n;
                    rPos += n;
                    break;
                }
                // A skip moves along the reference only and adds nothing to MD or NM.
                case BAM_CREF_SKIP:
                    if (!cv.addFeature(sPos + 1, 'N', n, 0)) return nomem();
                    cram_stats_put(stat(x, DS_RS), n);
                    rPos += n;
                    break;
                case BAM_CSOFT_CLIP: {
                    // Soft-clipped bases go to block 14 with v1 the length and v2 the offset.
                    // Without a sequence they are stored as N, and in Q-feature mode they get
                    // quality 0xFF.
                    if (len && sPos + n > len)
                        return x.fail(b, "CIGAR and query sequence are of different length");
                    int32_t offset;
                    if (!cv.appendBases(14, sPos, n, &offset) ||
                        !cv.addFeature(sPos + 1, 'S', n, offset))
                        return nomem();
                    cram_stats_put(stat(x, DS_SC), n);
                    if (fd->no_ref && noQualArray)
                        for (int32_t i = 0; i < n; ++i)
                            if (!cv.addQuality(sPos + i, len ? qual[sPos + i] : 0xFF))
                                return nomem();
                    sPos += n;
                    break;
                }
                // Hard clips and pads consume neither read nor reference bases.
                case BAM_CHARD_CLIP:
                    if (!cv.addFeature(sPos + 1, 'H', n, 0)) return nomem();
                    cram_stats_put(stat(x, DS_HC), n);
                    break;
                case BAM_CPAD:
                    if (!cv.addFeature(sPos + 1, 'P', n, 0)) return nomem();
                    cram_stats_put(stat(x, DS_PD), n);
                    break;
                case BAM_CMATCH:
                case BAM_CEQUAL:
                case BAM_CDIFF: {
                    if (!len) {
                        sPos += n;
                        rPos += n;
                        break;
                    }
                    if (sPos + n > len)
                        return x.fail(b, "CIGAR and query sequence are of different length");
                    int32_t compared = 0;
                    if (haveRef) {
                        // k is the number of bases of this operation inside the window, never
                        // below 0. With w.end 1000, rPos 995 and n 10, k is 5, and the other 5 are
                        // handled after the loop.
                        const int64_t k = std::max<int64_t>(0, std::min<int64_t>(n, w.end - rPos));
                        for (int32_t i = 0; i < k; ++i) {
                            // rPos + i + 1 is the 1-based reference position, and subtracting
                            // w.start gives its index in the window.
                            const char R = w.bases[rPos + i + 1 - w.start];
                            const char Q = bases[sPos + i];
                            // Letters are compared exactly, case included. N over N counts as a
                            // match, but MD and NM are then kept.
                            if (R == Q) {
                                if (baseCode(Q) == 4) regenOk = false;  // N over N
                                ++mdDist;
                                continue;
                            }
                            const int qc = baseCode(Q), rc = baseCode(R);
                            const int sub = substitutionCode(R, Q);
                            // An 'X' substitution needs at least one side to be A, C, G or T and a
                            // matrix entry for the pair. Otherwise the base goes out as a 'B'
                            // feature with its quality, and MD and NM are kept.
                            if ((qc < 4 || rc < 4) && sub >= 0) {
                                if (!cv.addFeature(sPos + i + 1, 'X', sub, 0)) return nomem();
                                cram_stats_put(stat(x, DS_BS), sub);
                                md += std::to_string(mdDist);
                                md += R;
                                mdDist = 0;
                                ++nm;
                            } else {
                                if (!cv.addBase(sPos + i, Q, qual[sPos + i])) return nomem();
                                regenOk = false;
                            }
                        }
                        compared = int32_t(k);
                    }
                    // Bases beyond the window, or all of them when there is no reference, cannot
                    // be compared. From major version 3 without a reference, one 'b' feature
                    // points at the run in the letter buffer (v1 the offset, v2 the length).
                    // Otherwise each base becomes its own 'B' feature.
                    if (compared < n) {
                        regenOk = false;
                        const int32_t from = sPos + compared, rest = n - compared;
                        if (fd->no_ref && major >= 3) {
                            if (!cv.addFeature(from + 1, 'b', r.seq + from, rest)) return nomem();
                            cram_stats_put(stat(x, DS_BB), rest);
                        } else {
                            for (int32_t i = 0; i < rest; ++i)
                                if (!cv.addBase(from + i, bases[from + i], qual[from + i]))
                                    return nomem();
                        }
                    }
                    sPos += n;
                    rPos += n;
                    break;
                }
                default:
                    return x.fail(b, "CIGAR operation code %u is not one of MIDNSHP=X", op);
            }
        }
        // When a sequence is present, the read-consuming operations must add up to l_qseq.
        if (len && len != sPos)
            return x.fail(b, "CIGAR and query sequence are of different length");
        if (rPos > INT32_MAX) return x.fail(b, "alignment ends past position 2^31");
        // rPos ends at the 1-based last aligned position; apos 100 with 50M gives 149. aend is
        // capped at the window end and never falls below apos.
        r.full_end = int32_t(rPos);
        r.aend = haveRef ? int32_t(std::min<int64_t>(w.end, rPos)) : int32_t(rPos);
        r.aend = std::max(r.aend, r.apos);
        if (!haveRef || len == 0) regenOk = false;
        // The final run closes MD; for example, 10 matches, a mismatch over reference A and then
        // 39 matches give "10A39".
        md += std::to_string(mdDist);
        cram_stats_put(stat(x, DS_FN), r.nfeature);
    }

    // Qualities.
    if (r.cram_flags & 0x1) {
        if (len > 0) {
            cram_block* qs = s.block(12);
            if (!qs || cram_block_append(qs, qual, size_t(len)) < 0) return nomem();
        } else {
            r.len = sPos;
            cram_block* qs = s.block(12);
            if (!qs || !cram_block_grow(qs, size_t(sPos))) return nomem();
            memset(qs->data + qs->byte, 0xFF, size_t(sPos));
            qs->byte += size_t(sPos);
        }
    } else if (len == 0) {
        r.len = sPos;
    }
    cram_stats_put(stat(x, DS_RL), r.len);
    r.mqual = b->mapq;
    if (!(r.flags & 0x4)) cram_stats_put(stat(x, DS_MQ), r.mqual);

    // Tags.
    const uint8_t* p = bam_aux(b);
    const uint8_t* end = b->data + b->data_len;
    std::string& line = x.line;
    line.clear();
    r.rg = -1;
    cram_compression_header* ch = x.c->comp_hdr;
    // Each field is a 2-letter tag, a type byte and a value. auxValueSize counts the type byte, so
    // p advances by 2 + size.
    while (p < end) {
        if (end - p < 3) return x.fail(b, "truncated tag data");
        const char c1 = char(p[0]), c2 = char(p[1]), type = char(p[2]);
        const char* why = "";
        const size_t size = auxValueSize(p + 2, end, &why);
        if (!size) return x.fail(b, "tag %c%c:%c is %s", c1, c2, type, why);
        const uint8_t* value = p + 3;
        p += 2 + size;
        // MD is dropped only when it is rebuildable and equals the rebuilt string exactly;
        // auxValueSize has already confirmed the NUL this comparison needs.
        if (c1 == 'M' && c2 == 'D' && type == 'Z' && regenOk &&
            md == reinterpret_cast<const char*>(value))
            continue;
        int64_t iv;
        // value - 1 is the type byte. NM is dropped only when its integer value equals the counted
        // edits.
        if (c1 == 'N' && c2 == 'M' && regenOk && integerAux(value - 1, &iv) && iv == nm) continue;
        // The first RG:Z naming a read group in the header becomes r.rg, its index in the header's
        // list, and is not stored as a tag. An unknown name, or any later RG, is kept as a tag.
        if (c1 == 'R' && c2 == 'G' && type == 'Z' && r.rg < 0) {
            sam_hdr_rg* g = fd->header ? sam_hdr_find_rg(fd->header, reinterpret_cast<const char*>(value))
                                       : nullptr;
            if (g) {
                r.rg = int32_t(g - fd->header->rg.data());
                continue;
            }
        }
        // line concatenates the 3-byte keys of the stored tags in order, and records with the same
        // line share one TL id. The tag_set key packs the two letters and the type into 24 bits.
        line += c1;
        line += c2;
        line += type;
        x.tag_set.insert(uint32_t(uint8_t(c1)) << 16 | uint32_t(uint8_t(c2)) << 8 | uint8_t(type));
        const size_t valueBytes = size - 1;
        switch (type) {
            case 'Z':
            case 'H': {
                // valueBytes for Z and H includes the NUL, so the block receives the value, its
                // NUL and then a TAB. A TAB inside the value is rejected.
                if (memchr(value, '\t', valueBytes))
                    return x.fail(b, "tag %c%c:%c holds a TAB", c1, c2, type);
                cram_block* blk = s.block(cram_string_tag_block(c1, c2));
                const uint8_t tab = '\t';
                if (!blk || cram_block_append(blk, value, valueBytes) < 0 ||
                    cram_block_append(blk, &tab, 1) < 0)
                    return nomem();
                break;
            }
            case 'B': {
                // A B value, which includes its sub-type and count, is prefixed by its ITF8 byte
                // length. FZ and ZM go to block 6 and every other B value to block 1.
                const bool own = (c1 == 'F' && c2 == 'Z') || (c1 == 'Z' && c2 == 'M');
                cram_block* blk = s.block(own ? 6 : 1);
                if (!blk || itf8_put_block(blk, int32_t(valueBytes)) < 0 ||
                    cram_block_append(blk, value, valueBytes) < 0)
                    return nomem();
                break;
            }
            default: {
                // Fixed-size values are appended raw to block 1.
                cram_block* blk = s.block(1);
                if (!blk || cram_block_append(blk, value, valueBytes) < 0) return nomem();
            }
        }
    }
    auto found = x.tag_lines.find(line);
    // A new line gets id TL.size(), its offset into TD, and its bytes followed by a NUL in TD. A
    // record whose tags were all dropped gets the empty line's id.
    if (found == x.tag_lines.end()) {
        const int id = int(ch->TL.size());
        try {
            ch->TL.push_back(int32_t(ch->TD.size()));
            ch->TD.insert(ch->TD.end(), line.begin(), line.end());
            ch->TD.push_back(0);
            found = x.tag_lines.emplace(line, id).first;
        } catch (const std::bad_alloc&) {
            return nomem();
        }
    }
    r.TL = found->second;
    cram_stats_put(stat(x, DS_TL), r.TL);
    cram_stats_put(stat(x, DS_RG), r.rg);

    // Mates: detached unless the earlier record of the pair agrees field by field with what
    // a reader rebuilds from this one.
    r.cram_flags |= 0x2;
    // Mate flags: 0x2 when the mate is unmapped, 0x1 when it is reversed.
    r.mate_flags = (b->flag & 0x8 ? 0x2 : 0) | (b->flag & 0x20 ? 0x1 : 0);
    r.mate_pos = b->mpos + 1 > 0 ? b->mpos + 1 : 0;
    r.mate_ref_id = b->mtid;
    r.tlen = b->isize;
    // Only paired records that are not supplementary are matched. Secondary and other records use
    // separate tables, so each pairs only with its own kind.
    if ((b->flag & 0x1) && !(b->flag & 0x800)) {
        auto& table = s.pairs[(b->flag & 0x100) ? 1 : 0];
        const std::string_view name(reinterpret_cast<const char*>(b->data));
        auto it = table.find(name);
        if (it == table.end()) {
            table.emplace(name, index);
        } else {
            const int pi = it->second;
            cram_enc_record& q = s.recs[size_t(pi)];
            const BamRecord* qb = s.bams[size_t(pi)];
            auto templateLength = [](const cram_enc_record& a, const cram_enc_record& c) {
                return bam_template_length(a.ref_id, uint32_t(a.flags), a.apos - 1, a.full_end,
                                           c.ref_id, uint32_t(c.flags), c.apos - 1, c.full_end);
            };
            // A reader gives the first record without 0x80 t and the other -t; 0 for both
            // when either is unmapped. The span rule with its sign from the starts must agree.
            const bool qFirst = !(q.flags & 0x80);
            int64_t tq, tr;
            if ((q.flags & 0x4) || (r.flags & 0x4)) {
                tq = tr = 0;
            } else if (qFirst) {
                tq = templateLength(q, r);
                tr = -tq;
            } else {
                tr = templateLength(r, q);
                tq = -tr;
            }
            // Span runs from the leftmost start to the rightmost end. Its sign is + when this
            // record starts first and - when it starts later, with 0x40 breaking ties. For
            // example, q at 100..199 and r at 300..399 give span 300 and sign -1, so tr must be
            // -300.
            const int64_t span = int64_t(std::max(r.full_end, q.full_end)) -
                                 std::min(r.apos, q.apos) + 1;
            const int sign = r.apos < q.apos ? 1 : r.apos > q.apos ? -1 : (b->flag & 0x40 ? 1 : -1);
            // Linking needs both records mapped and wholly inside the window, mate references and
            // positions that cross-match, mate unmapped and reverse flags that match the other
            // record, and stored TLENs equal to the rebuilt ones.
            const bool agree =
                !(q.flags & 0x4) && !(r.flags & 0x4) && r.aend == r.full_end &&
                q.aend == q.full_end && qb->mtid == b->tid && b->mtid == qb->tid &&
                qb->mpos == b->pos && b->mpos == qb->pos &&
                bool(qb->flag & 0x8) == bool(r.flags & 0x4) &&
                bool(qb->flag & 0x20) == bool(r.flags & 0x10) &&
                bool(b->flag & 0x8) == bool(q.flags & 0x4) &&
                bool(b->flag & 0x20) == bool(q.flags & 0x10) && (qb->flag & 0x1) &&
                tq == qb->isize && tr == b->isize && tr == sign * span;
            if (agree) {
                // q now points downstream, and its NF value counts the records between the two; pi
                // 2 and index 5 give 2. The entry is erased, so a third record with this name
                // starts a new pair. If the check fails, the newer record takes the slot instead.
                q.cram_flags = (q.cram_flags & ~0x2) | 0x4;
                q.mate_line = index - pi - 1;
                r.cram_flags &= ~0x2;
                table.erase(it);
            } else {
                it->second = index;
            }
        }
    }
    return 0;
}

// CF and the mate series are counted only after the whole slice is converted, because a later
// record can turn an earlier one from detached into linked.
void cram_enc_count_mates(cram_enc_context& x, cram_enc_slice& s) {
    for (const cram_enc_record& r : s.recs) {
        cram_stats_put(stat(x, DS_CF), r.cram_flags);
        if (r.cram_flags & 0x2) {
            cram_stats_put(stat(x, DS_MF), r.mate_flags);
            cram_stats_put(stat(x, DS_NS), r.mate_ref_id);
            cram_stats_put(stat(x, DS_NP), r.mate_pos);
            cram_stats_put(stat(x, DS_TS), r.tlen);
        } else if (r.cram_flags & 0x4) {
            cram_stats_put(stat(x, DS_NF), r.mate_line);
        }
    }
}

// Each record's series are written in a fixed order. Once a put fails, every later put does
// nothing, and only the first message is kept. Byte codecs receive one char; the others receive
// the int32's bytes.
int cram_enc_write_records(cram_enc_context& x, cram_enc_slice& s, cram_block* core) {
    (void)core;
    cram_compression_header* ch = x.c->comp_hdr;
    bool ok = true;
    const BamRecord* current = nullptr;
    auto put = [&](int ds, int32_t v) {
        cram_series_codec* codec = ch->codecs[ds];
        if (!ok) return;
        if (!codec) {
            ok = false;
            x.fail(current, "no encoder for data series %s", cram_data_series_key(ds));
            return;
        }
        int rc;
        if (codec->kind == VALUE_BYTE) {
            const char byte = char(v);
            rc = codec->encode(nullptr, codec, &byte, 1);
        } else {
            rc = codec->encode(nullptr, codec, reinterpret_cast<const char*>(&v), 1);
        }
        if (rc < 0) {
            ok = false;
            x.fail(current, "cannot encode data series %s value %d", cram_data_series_key(ds), v);
        }
    };
    // When sorted, the first record's AP is its distance from s.start, and each later AP is the
    // distance from the previous record.
    int32_t prevApos = s.start;
    for (size_t i = 0; i < s.recs.size() && ok; ++i) {
        const cram_enc_record& r = s.recs[i];
        current = s.bams[i];
        put(DS_BF, r.flags & 0xFFF);
        put(DS_CF, r.cram_flags);
        // RI is written per record only in a slice whose ref_id is -2.
        if (x.major >= 2 && s.ref_id == -2) put(DS_RI, r.ref_id);
        put(DS_RL, r.len);
        if (x.pos_sorted) {
            put(DS_AP, r.apos - prevApos);
            prevApos = r.apos;
        } else {
            put(DS_AP, r.apos);
        }
        put(DS_RG, r.rg);
        if (r.cram_flags & 0x2) {
            put(DS_MF, r.mate_flags);
            put(DS_NS, r.mate_ref_id);
            put(DS_NP, r.mate_pos);
            put(DS_TS, r.tlen);
        } else if (r.cram_flags & 0x4) {
            put(DS_NF, r.mate_line);
        }
        put(DS_TL, r.TL);
        // An unmapped record writes its bases through BA and skips FN, the features and MQ.
        if (r.flags & 0x4) {
            for (int32_t k = 0; k < r.len && ok; ++k) put(DS_BA, uint8_t(s.seqs[size_t(r.seq + k)]));
            continue;
        }
        put(DS_FN, r.nfeature);
        int32_t prevPos = 0;
        // As during conversion, FP is the distance from the previous feature and restarts at 0 for
        // each record.
        for (int32_t f = 0; f < r.nfeature && ok; ++f) {
            const cram_enc_feature& e = s.features[size_t(r.feature + f)];
            put(DS_FC, uint8_t(e.code));
            put(DS_FP, e.pos - prevPos);
            prevPos = e.pos;
            switch (e.code) {
                case 'B': case 'i': put(DS_BA, e.v1); break;
                case 'X': put(DS_BS, e.v1); break;
                case 'D': put(DS_DL, e.v1); break;
                case 'H': put(DS_HC, e.v1); break;
                case 'N': put(DS_RS, e.v1); break;
                case 'P': put(DS_PD, e.v1); break;
                case 'b': {
                    cram_series_codec* codec = ch->codecs[DS_BB];
                    // A 'b' feature writes v2 letters straight from the slice buffer at offset v1.
                    if (!codec || codec->encode(nullptr, codec, s.seqs.data() + e.v1, e.v2) < 0) {
                        ok = false;
                        x.fail(current, "cannot encode data series BB");
                    }
                    break;
                }
                // I, Q and S put no per-feature series here: their bases or qualities already sit
                // in blocks 13, 12 and 14.
                case 'I': case 'Q': case 'S': break;
                default:
                    ok = false;
                    x.fail(current, "unhandled feature code %c", e.code);
            }
        }
        put(DS_MQ, r.mqual);
    }
    return ok ? 0 : -1;
}
