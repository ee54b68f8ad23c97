// CRAM writing: records built from the input bytes (every tag type, pairs, secondary and
// supplementary reads, unmapped reads, reads without bases, reads past the contig end) are
// encoded under options the input chooses, decoded by our reader, and must come back equal.
// MD and NM are the one exception: a reader may add them where the record had none, and a
// stored one must come back with its value. Any difference aborts: it is a finding.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncode.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramRecordCursor.h"
#include "readdata/cram/CramRef.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/io/MemoryIOHandle.h"

namespace {

// Draws every choice from the fuzz bytes. next(mod) takes one byte, or two when mod > 256 (low
// byte first), then reduces by mod; mod 0 returns the raw value. For example, bytes 0x10,0x0B for
// next(3000) give 0x0B10 = 2832, and 2832 % 3000 = 2832. Past the end it reads 0, so chance() is
// always true once the input is used up.
struct Input {
    const uint8_t* p;
    size_t n, at = 0;
    uint32_t next(uint32_t mod) {
        uint32_t v = at < n ? p[at++] : 0;
        if (mod > 256) v |= uint32_t(at < n ? p[at++] : 0) << 8;
        return mod ? v % mod : v;
    }
    bool chance(uint32_t oneIn) { return next(oneIn) == 0; }
};

// Must agree with the header's LN:3000 and with the reference slices copied into refs.
constexpr int kContigLen = 3000;
const char* const kContigs[] = {"CHROMOSOME_I", "CHROMOSOME_II"};

// A record as plain fields, so mate linking can still edit an earlier record before it is packed.
// end() is pos plus the lengths of the reference-consuming cigar operations; with no cigar it
// equals pos.
struct Draft {
    std::string name;
    uint32_t flag = 0;
    int32_t tid = -1, pos = -1, mtid = -1, mpos = -1, isize = 0;
    uint8_t mapq = 0;
    std::vector<uint32_t> cigar;
    std::string seq;
    std::vector<uint8_t> qual;
    std::string aux;
    int32_t end() const {
        int64_t e = pos;
        for (uint32_t w : cigar)
            if (bam_cigar_consumes_ref(bam_cigar_op(w))) e += bam_cigar_oplen(w);
        return int32_t(e);
    }
};

// Appends one aux field in BAM binary layout: a tag X0..Z9, a type byte, then the value. Index 10
// of types is 'B' and falls to the default branch.
void appendTag(std::string& aux, Input& in) {
    const char c1 = char('X' + in.next(3)), c2 = char('0' + in.next(10));
    const char types[] = "AcCsSiIfZHB";
    const char type = types[in.next(11)];
    aux += c1;
    aux += c2;
    aux += type;
    auto bytes = [&](int k) {
        for (int i = 0; i < k; ++i) aux += char(in.next(256));
    };
    switch (type) {
        // A printable character from '!' to 'z'.
        case 'A': aux += char('!' + in.next(90)); break;
        case 'c': case 'C': bytes(1); break;
        case 's': case 'S': bytes(2); break;
        case 'i': case 'I': case 'f': bytes(4); break;
        // Up to 11 characters, then the terminating NUL. H values use hex digits, so their length
        // may be odd.
        case 'Z': case 'H': {
            int n = int(in.next(12));
            for (int i = 0; i < n; ++i)
                aux += type == 'H' ? "0123456789ABCDEF"[in.next(16)] : char(' ' + in.next(95));
            aux += '\0';
            break;
        }
        // The layout is subtype, a 4-byte little-endian count, then count*width bytes. For
        // example, subtype 's' with n = 3 adds 1 + 4 + 6 bytes.
        default: {
            const char subs[] = "cCsSiIf";
            const char sub = subs[in.next(7)];
            const int width = sub == 'c' || sub == 'C' ? 1 : sub == 's' || sub == 'S' ? 2 : 4;
            const uint32_t n = in.next(6);
            aux += sub;
            for (int i = 0; i < 4; ++i) aux += char(n >> 8 * i);
            bytes(int(n) * width);
        }
    }
}

// kind picks the shape. 0 is unmapped and unplaced, with 0..29 bases. 1 is unmapped but placed,
// with 1..30 bases. 2..7 is mapped, with optional hard and soft clips around 1..4 match blocks
// joined by I, D, N or P. qlen sums the read-consuming operations.
Draft makeRecord(Input& in, int index, const std::string* refs, bool noSeqAllowed) {
    Draft s;
    s.name = "r" + std::to_string(index);
    const uint32_t kind = in.next(8);
    s.flag = in.chance(2) ? 0x10 : 0;
    int32_t qlen = 0;
    if (kind == 0) {
        s.flag |= 0x4;
        qlen = int32_t(in.next(30));
    } else if (kind == 1) {
        s.flag |= 0x4;
        s.tid = int32_t(in.next(2));
        s.pos = int32_t(in.next(kContigLen));
        qlen = 1 + int32_t(in.next(30));
    } else {
        s.tid = int32_t(in.next(2));
        s.pos = int32_t(in.next(kContigLen - 1));  // may run past the end
        s.mapq = uint8_t(in.next(256));
        if (in.chance(4)) s.cigar.push_back((1 + in.next(5)) << 4 | BAM_CHARD_CLIP);
        if (in.chance(3)) s.cigar.push_back((1 + in.next(20)) << 4 | BAM_CSOFT_CLIP);
        const int parts = 1 + int(in.next(4));
        for (int p = 0; p < parts; ++p) {
            if (p > 0) {
                const uint32_t ops[] = {BAM_CINS, BAM_CDEL, BAM_CREF_SKIP, BAM_CPAD};
                const uint32_t op = ops[in.next(4)];
                s.cigar.push_back((1 + in.next(op == BAM_CINS ? 12 : 6)) << 4 | op);
            }
            s.cigar.push_back((1 + in.next(60)) << 4 | BAM_CMATCH);
        }
        if (in.chance(3)) s.cigar.push_back((1 + in.next(20)) << 4 | BAM_CSOFT_CLIP);
        if (in.chance(4)) s.cigar.push_back((1 + in.next(5)) << 4 | BAM_CHARD_CLIP);
        for (uint32_t w : s.cigar)
            if (bam_cigar_consumes_read(bam_cigar_op(w))) qlen += int32_t(bam_cigar_oplen(w));
    }
    // Only for version 3.0 (the caller passes v3) and only for mapped records. The draft then has
    // empty seq and qual.
    if (noSeqAllowed && !(s.flag & 0x4) && in.chance(8)) return s;  // no bases
    // Bases mostly from the reference, with substitutions, N and ambiguity codes.
    s.seq.resize(size_t(qlen));
    // refAt gives each read base its reference position under M, or -1 for clips and insertions.
    // For example, pos 100 with 2S3M1I2M gives -1,-1,100,101,102,-1,103,104. Unmapped drafts have
    // no cigar, so every entry stays -1.
    int64_t r = s.pos, q = 0;
    std::vector<int64_t> refAt(size_t(qlen), -1);
    for (uint32_t w : s.cigar) {
        const uint32_t op = bam_cigar_op(w), n = bam_cigar_oplen(w);
        for (uint32_t k = 0; k < n; ++k) {
            if (op == BAM_CMATCH) refAt[size_t(q)] = r;
            if (bam_cigar_consumes_read(op)) ++q;
            if (bam_cigar_consumes_ref(op)) ++r;
        }
    }
    for (int32_t i = 0; i < qlen; ++i) {
        const int64_t at = refAt[size_t(i)];
        // Bases without a reference position, or past the 3000-base slice, default to 'A'.
        char base = s.tid >= 0 && at >= 0 && at < kContigLen ? refs[s.tid][size_t(at)] : 'A';
        if (in.chance(6)) base = "ACGTNRY=MK"[in.next(10)];
        s.seq[size_t(i)] = base;
    }
    // One record in five gets all-0xFF qualities, BAM's marker for missing qualities.
    const bool noQual = in.chance(5);
    for (int32_t i = 0; i < qlen; ++i) s.qual.push_back(noQual ? 0xFF : uint8_t(in.next(60)));
    return s;
}

// Packs a Draft with bam_set_fields, passing pos+1 as the end when there is no cigar. Empty qual
// is passed as nullptr. Any draft should be accepted, so a refusal aborts.
BamRecordPtr build(const Draft& s) {
    BamRecordPtr b(bam_alloc());
    int32_t end = s.cigar.empty() ? s.pos + 1 : s.end();
    if (bam_set_fields(b.get(), s.name.c_str(), int(s.name.size()), s.flag, s.tid, s.pos, end,
                       s.mapq, int(s.cigar.size()),
                       reinterpret_cast<const BamCigarWord*>(s.cigar.data()), s.mtid, s.mpos,
                       s.isize, int32_t(s.seq.size()), s.seq.c_str(),
                       s.qual.empty() ? nullptr : s.qual.data(), int32_t(s.aux.size()),
                       reinterpret_cast<const uint8_t*>(s.aux.data())) != 0)
        abort();
    return b;
}

// Writer settings from the input: perSlice 1..8, slices 1..3, multi -1..1, level 0..9. embed and
// noRef are 0 or 1.
struct Options {
    const char* version;
    int perSlice, slices, multi, embed, noRef, level;
};

// Encodes the records to CRAM bytes; empty when the writer refused them (never expected).
std::string encode(const std::vector<BamRecordPtr>& records, const Options& o, CramRef* ref,
                   const std::string& header) {
    // The writer's output goes to this memory handle. fp is cleared before cram_close because the
    // handle is deleted here afterwards.
    MallocIOHandle* out = new MallocIOHandle;
    cram_fd* fd = cram_dopen(out, "fuzz", "wc");
    if (!fd) abort();
    cram_set_option(fd, CRAM_OPT_VERSION, o.version);
    cram_set_option(fd, CRAM_OPT_SEQS_PER_SLICE, o.perSlice);
    cram_set_option(fd, CRAM_OPT_SLICES_PER_CONTAINER, o.slices);
    cram_set_option(fd, CRAM_OPT_MULTI_SEQ_PER_SLICE, o.multi);
    cram_set_option(fd, CRAM_OPT_EMBED_REF, o.embed);
    cram_set_option(fd, CRAM_OPT_NO_REF, o.noRef);
    cram_set_option(fd, CRAM_OPT_COMPRESSION_LEVEL, o.level);
    cram_set_header_refs(fd, sam_hdr_parse(header.c_str(), header.size()));
    fd->refs->source = ref;
    bool ok = cram_write_SAM_hdr(fd, fd->header) == 0;
    // ok short-circuits, so once a step fails no further records are put. The empty result then
    // makes the caller abort.
    for (const BamRecordPtr& b : records) ok = ok && cram_put_bam_seq(fd, b.get()) == 0;
    ok = ok && cram_flush(fd) == 0 && cram_write_eof_container(fd) == 0;
    // The bytes are copied after the EOF container and before cram_close, so they are exactly what
    // the header, record, flush and EOF writes produced.
    std::string bytes(reinterpret_cast<const char*>(out->bytes().data()), size_t(out->length()));
    fd->fp = nullptr;
    cram_close(fd);
    delete out;
    return ok ? bytes : std::string();
}

// Reads until cram_read_bam_record returns negative. That ends both a clean read and a failed one,
// so fd->err separates them and an error aborts.
std::vector<BamRecordPtr> decode(const std::string& bytes, CramRef* ref) {
    std::vector<BamRecordPtr> out;
    MemoryIOHandle file(bytes.data(), bytes.size());
    cram_fd* fd = cram_dopen(&file, "fuzz", "rb");
    if (!fd) abort();
    fd->refs->source = ref;
    for (;;) {
        BamRecordPtr b(bam_alloc());
        if (cram_read_bam_record(fd, b.get()) < 0) break;
        out.push_back(std::move(b));
    }
    if (fd->err) abort();
    fd->fp = nullptr;
    cram_close(fd);
    return out;
}

// The aux fields of a record, each as its bytes.
std::vector<std::string> fields(const BamRecord* b) {
    std::vector<std::string> out;
    const uint8_t* p = bam_aux(b);
    const uint8_t* end = b->data + b->data_len;
    while (p < end) {
        const uint8_t* q = p + 3;
        switch (p[2]) {
            case 'A': case 'c': case 'C': q += 1; break;
            case 's': case 'S': q += 2; break;
            case 'i': case 'I': case 'f': q += 4; break;
            case 'Z': case 'H': q += strlen(reinterpret_cast<const char*>(q)) + 1; break;
            case 'B': {
                const int w = q[0] == 'c' || q[0] == 'C' ? 1 : q[0] == 's' || q[0] == 'S' ? 2 : 4;
                uint32_t n;
                memcpy(&n, q + 1, 4);
                q += 5 + size_t(n) * size_t(w);
                break;
            }
            default: abort();
        }
        out.emplace_back(reinterpret_cast<const char*>(p), size_t(q - p));
        p = q;
    }
    return out;
}

// Looks only at the two tag characters.
bool isMdNm(const std::string& f) {
    return (f[0] == 'M' && f[1] == 'D') || (f[0] == 'N' && f[1] == 'M');
}

// The expected flag gains 0x4 when the record has no cigar. mapq is compared only for mapped
// records. Bases are 4-bit packed, so 5 bases compare 3 bytes. Aux fields compare as sorted byte
// strings, so their order may change but not their content.
void expectEqual(const BamRecord* want, const BamRecord* got) {
    const uint32_t flag = want->flag | (want->n_cigar == 0 ? 0x4 : 0);
    bool same = got->tid == want->tid && got->pos == want->pos && got->flag == flag &&
                got->mtid == want->mtid && got->mpos == want->mpos &&
                got->isize == want->isize && got->l_qseq == want->l_qseq &&
                got->n_cigar == want->n_cigar &&
                strcmp(bam_qname(got), bam_qname(want)) == 0 &&
                memcmp(bam_cigar(got), bam_cigar(want), 4 * size_t(want->n_cigar)) == 0 &&
                memcmp(bam_seq(got), bam_seq(want), size_t(want->l_qseq + 1) / 2) == 0 &&
                memcmp(bam_qual(got), bam_qual(want), size_t(want->l_qseq)) == 0;
    if (!(flag & 0x4)) same = same && got->mapq == want->mapq;
    std::vector<std::string> a = fields(want), b = fields(got);
    // A reader adds MD and NM where the record had none.
    b.erase(std::remove_if(b.begin(), b.end(),
                           [&](const std::string& f) {
                               // A decoded MD or NM is dropped only when the original had no field
                               // with that tag. A stored one stays and must match byte for byte.
                               return isMdNm(f) &&
                                      std::none_of(a.begin(), a.end(), [&](const std::string& g) {
                                          return g.compare(0, 2, f, 0, 2) == 0;
                                      });
                           }),
            b.end());
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (!same || a != b) abort();
}

}  // namespace

// The reference and its two 3000-base slices are loaded once. makeRecord copies bases from refs.
void fuzzCramEncode(const uint8_t* data, size_t size) {
    if (size < 4) return;
    // Lives for the whole process, like the decoding target's.
    static FAHandle* reference = new FAHandle(HX_FUZZ_DATA_DIR "/cram/ce-head.fa");
    static CramRef* ref = CramRef::getForReference(reference);
    static std::string refs[2];
    // True only on the first call, since assign fills each slice with kContigLen characters.
    if (refs[0].empty())
        for (int i = 0; i < 2; ++i) {
            const char* p = ref->fetchRegion(kContigs[i], 0, kContigLen, true);
            if (!p) abort();
            refs[i].assign(p, kContigLen);
        }
    Input in{data, size};
    // Bit 0 of mode picks version 2.1, otherwise 3.0. Bit 1 embeds the reference and bit 2 writes
    // with no reference.
    const uint32_t mode = in.next(256);
    Options o{mode & 1 ? "2.1" : "3.0", 1 + int(in.next(8)), 1 + int(in.next(3)),
              int(in.next(3)) - 1, (mode & 2) ? 1 : 0, (mode & 4) ? 1 : 0, int(in.next(10))};
    // Embedding and no reference exclude each other, and no reference wins.
    if (o.embed && o.noRef) o.embed = 0;
    const bool v3 = o.version[0] == '3';

    std::vector<Draft> drafts;
    // One to 40 records. The loop also stops once the input is used up, so a short input gives
    // fewer records, possibly none.
    const int n = 1 + int(in.next(40));
    for (int i = 0; i < n && in.at < in.n; ++i) {
        Draft s = makeRecord(in, i, refs, v3);
        // A mate of an earlier record, its mate fields consistent or not.
        if (!drafts.empty() && in.chance(2)) {
            Draft& m = drafts[in.next(uint32_t(drafts.size()))];
            if (!(m.flag & 0x1)) {
                s.name = m.name;
                m.flag |= 0x1 | 0x40;
                s.flag |= 0x1 | 0x80;
                if (in.chance(5)) s.flag |= in.chance(2) ? 0x100 : 0x800;
                m.mtid = s.tid, m.mpos = s.pos, s.mtid = m.tid, s.mpos = m.pos;
                if (s.flag & 0x10) m.flag |= 0x20;
                if (m.flag & 0x10) s.flag |= 0x20;
                if (s.flag & 0x4) m.flag |= 0x8;
                if (m.flag & 0x4) s.flag |= 0x8;
                const int32_t t = bam_template_length(m.tid, m.flag, m.pos, m.end(), s.tid,
                                                      s.flag, s.pos, s.end());
                m.isize = in.chance(4) ? int32_t(in.next(300)) : t;
                s.isize = -t;
            }
        }
        // An 8-byte RG field, NUL included. grp1 is declared in the header's @RG line; none is not
        // declared.
        if (in.chance(3)) s.aux += in.chance(2) ? std::string("RGZgrp1\0", 8) : std::string("RGZnone\0", 8);
        for (int t = int(in.next(4)); t > 0; --t) appendTag(s.aux, in);
        drafts.push_back(std::move(s));
    }
    const std::string header = "@SQ\tSN:CHROMOSOME_I\tLN:3000\n@SQ\tSN:CHROMOSOME_II\tLN:3000\n"
                               "@RG\tID:grp1\tSM:x\n";

    // First without MD and NM, to learn what a reader rebuilds; then with them, right or not.
    std::vector<BamRecordPtr> plain;
    for (const Draft& s : drafts) plain.push_back(build(s));
    // The reference is passed unless noRef. Decoding also drops it when it was embedded, so the
    // embedded copy alone must be enough.
    const std::string first = encode(plain, o, o.noRef ? nullptr : ref, header);
    if (first.empty()) abort();
    std::vector<BamRecordPtr> rebuilt = decode(first, o.noRef || o.embed ? nullptr : ref);
    if (rebuilt.size() != plain.size()) abort();
    for (size_t i = 0; i < plain.size(); ++i) expectEqual(plain[i].get(), rebuilt[i].get());

    // Each MD or NM the reader rebuilt is kept two times in three. One kept field in three is
    // altered in the byte before its last: for MD that is the string's final character, set to
    // 'T'; for NM it is incremented.
    std::vector<BamRecordPtr> tagged;
    for (size_t i = 0; i < drafts.size(); ++i) {
        Draft s = drafts[i];
        std::string extra;
        for (const std::string& f : fields(rebuilt[i].get())) {
            if (!isMdNm(f) || in.chance(3)) continue;
            std::string g = f;
            if (in.chance(3)) g[g.size() - 2] = g[0] == 'M' ? 'T' : char(g[g.size() - 2] + 1);
            extra += g;
        }
        // The added fields go before or after the draft's own tags.
        s.aux = in.chance(2) ? extra + s.aux : s.aux + extra;
        tagged.push_back(build(s));
    }
    // The stored MD and NM values, right or wrong, must now come back unchanged.
    const std::string second = encode(tagged, o, o.noRef ? nullptr : ref, header);
    if (second.empty()) abort();
    std::vector<BamRecordPtr> back = decode(second, o.noRef || o.embed ? nullptr : ref);
    if (back.size() != tagged.size()) abort();
    for (size_t i = 0; i < tagged.size(); ++i) expectEqual(tagged[i].get(), back[i].get());
}
