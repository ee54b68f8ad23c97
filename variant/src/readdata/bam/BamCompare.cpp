/*
 * Implements the record orderings declared in BamCompare.h. bam_record_diff always starts with
 * bam_core_cmp over the fixed fields. While that ties, it widens by level to read data and then to
 * auxiliary fields, returning the first nonzero result. Results follow strcmp: negative, zero or
 * positive, not only -1 and 1. Scratch vectors are thread_local, so each thread reuses its own
 * buffers between calls.
 */
#include "readdata/bam/BamCompare.h"

#include <algorithm>
#include <cstring>

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamFlags.h"

namespace {

// Gives a three-way result without subtracting, so 64-bit and unsigned values cannot overflow an
// int.
template <typename T>
int sign(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// CIGAR with runs of M, = and X merged into one M.
void normalCigar(const BamRecord* b, std::vector<uint32_t>& out) {
    out.clear();
    const BamCigarWord* cigar = bam_cigar(b);
    auto isMatch = [](uint32_t op) {
        return op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF;
    };
    for (int k = 0; k < b->n_cigar; ++k) {
        uint32_t word = cigar[k];
        if (!isMatch(bam_cigar_op(word))) {
            out.push_back(word);
        } else if (!out.empty() && bam_cigar_op(out.back()) == BAM_CMATCH && k > 0 &&
                   isMatch(bam_cigar_op(cigar[k - 1]))) {
            // After masking, the code bits are 0 (M), so adding the masked word adds its length.
            // For example, 3= (0x37) then 2X (0x28) give 0x30 and then 0x50, which is one 5M.
            out.back() += word & ~0xFu;
        } else {
            out.push_back(word & ~0xFu);  // code M
        }
    }
}

int compareReadData(const BamRecord* a, const BamRecord* b, uint32_t mask) {
    if (!(mask & BAM_CMP_NORMAL_CIGAR)) {
        // Without normalising, one memcmp covers the na bytes starting at the CIGAR. Comparing the
        // lengths first keeps it within the shorter record.
        int64_t na = bam_fixed_data_len(a) - a->l_qname;
        int64_t nb = bam_fixed_data_len(b) - b->l_qname;
        if (na != nb) return sign(na, nb);
        return memcmp(bam_cigar(a), bam_cigar(b), size_t(na));
    }
    thread_local std::vector<uint32_t> ca, cb;
    normalCigar(a, ca);
    normalCigar(b, cb);
    if (ca.size() != cb.size()) return sign(ca.size(), cb.size());
    // memcmp orders the words by their bytes in memory, not by numeric value; the order is still
    // consistent.
    if (int r = memcmp(ca.data(), cb.data(), 4 * ca.size())) return r;
    // These are the packed bases, (l_qseq + 1) / 2 bytes, plus l_qseq bytes after them. For 5
    // bases that is 3 + 5 = 8.
    int64_t na = a->l_qseq + (int64_t(a->l_qseq) + 1) / 2;
    int64_t nb = b->l_qseq + (int64_t(b->l_qseq) + 1) / 2;
    if (na != nb) return sign(na, nb);
    return memcmp(bam_seq(a), bam_seq(b), size_t(na));
}

void checkBaseQualityField(const BamRecord* r, const uint8_t* field, const char* tag,
                           const BamRecord* first, bool isFirst) {
    // Passes when the field is absent or leaves room for l_qseq characters and a NUL after its
    // type character. For l_qseq 100, field must lie at least 102 bytes before the end of the
    // data. Both messages name the read from first.
    if (!field || field + r->l_qseq + 1 < r->data + r->data_len) return;
    if (isFirst) {
        throw RuntimeError(
            formatMessage("Corrupted aux data for tag %s in the first bam file, read name %s\n",
                          tag, bam_qname(first)));
    }
    throw RuntimeError(
        formatMessage("Corrupted aux data for tag %s in the second bam file, read name %s\n", tag,
                      bam_qname(first)));
}

int compareListedTags(const BamRecord* a, const BamRecord* b,
                      const std::vector<std::string>& tags) {
    for (const std::string& tag : tags) {
        // The list order sets the priority, and a missing field sorts before a present one.
        if (tag.size() < 2) continue;
        const uint8_t* fa = bam_aux_find(a, tag.c_str());
        const uint8_t* fb = bam_aux_find(b, tag.c_str());
        if (tag == "BI" || tag == "BD") {
            checkBaseQualityField(a, fa, tag.c_str(), a, true);
            checkBaseQualityField(b, fb, tag.c_str(), a, false);
        }
        if (int r = bam_aux_value_cmp(fa, fb)) return r;
    }
    return 0;
}

uint16_t tagKey(const uint8_t* fieldStart) { return uint16_t(fieldStart[0] << 8 | fieldStart[1]); }

void listWithout(const BamRecord* b, const std::vector<std::string>* tags,
                 std::vector<uint8_t*>& fields) {
    bam_aux_list(b, fields);
    if (tags) {
        for (const std::string& tag : *tags) {
            if (tag.size() < 2) continue;
            auto it = std::find_if(fields.begin(), fields.end(), [&](const uint8_t* f) {
                return f[0] == uint8_t(tag[0]) && f[1] == uint8_t(tag[1]);
            });
            // Each list entry removes one field, the first one with that tag.
            if (it != fields.end()) fields.erase(it);
        }
    }
    // The sort is stable, so fields sharing a tag keep record order and pair up in that order.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const uint8_t* x, const uint8_t* y) { return tagKey(x) < tagKey(y); });
}

int compareFieldSets(const BamRecord* a, const BamRecord* b, const std::vector<std::string>* tags) {
    thread_local std::vector<uint8_t*> fa, fb;
    listWithout(a, tags, fa);
    listWithout(b, tags, fb);
    if (fa.size() != fb.size()) return sign(fa.size(), fb.size());
    for (size_t k = 0; k < fa.size(); ++k) {
        if (tagKey(fa[k]) != tagKey(fb[k])) return int(tagKey(fa[k])) - int(tagKey(fb[k]));
        // Adding 2 steps from the tag to the type character, which is where bam_aux_value_cmp
        // expects a field pointer.
        if (int r = bam_aux_value_cmp(fa[k] + 2, fb[k] + 2)) return r;
    }
    return 0;
}

int compareRawAux(const BamRecord* a, const BamRecord* b) {
    if (a->l_aux != b->l_aux) return sign(a->l_aux, b->l_aux);
    return memcmp(bam_aux(a), bam_aux(b), size_t(a->l_aux));
}

}  // namespace

int bam_aux_value_cmp(const uint8_t* a, const uint8_t* b) {
    // Null against a field gives -1, and two nulls give 0.
    if (!a || !b) return (a != nullptr) - (b != nullptr);
    int ca = bam_aux_value_class(char(a[0])), cb = bam_aux_value_class(char(b[0]));
    // Classes order integers before f, d, A and then strings; for example, i against Z gives 1 - 5
    // = -4. Values within classes 2, 3 and 0 tie.
    if (ca != cb) return ca - cb;
    switch (ca) {
        case 5:
            return strcmp(bam_aux_as_string(a), bam_aux_as_string(b));
        case 4:
            return int(bam_aux_as_char(a)) - int(bam_aux_as_char(b));
        case 1:
            return sign(bam_aux_as_int(a), bam_aux_as_int(b));
        default:
            return 0;
    }
}

int bam_core_cmp(const BamRecord* a, const BamRecord* b, bool skipContig, uint32_t mask) {
    // Casting to unsigned makes -1 the largest value, so records with tid -1 come last.
    if (!skipContig && a->tid != b->tid) return sign(uint32_t(a->tid), uint32_t(b->tid));
    if (a->pos != b->pos) return sign(a->pos, b->pos);
    bool ra = a->flag & BAM_FREVERSE, rb = b->flag & BAM_FREVERSE;
    if (ra != rb) return ra ? 1 : -1;
    if (int r = strcmp(bam_qname(a), bam_qname(b))) return r;
    // Only the low 16 bits of mask are flag bits to ignore; the switches above them are dropped
    // here.
    uint16_t ignored = uint16_t(mask);
    if (int r = int(a->flag & ~ignored) - int(b->flag & ~ignored)) return r;
    if (int r = int(a->mapq) - int(b->mapq)) return r;
    if (a->mtid != b->mtid) return sign(uint32_t(a->mtid), uint32_t(b->mtid));
    if (a->mpos != b->mpos) return sign(a->mpos, b->mpos);
    if (!(mask & BAM_CMP_NO_ISIZE) && a->isize != b->isize) return sign(a->isize, b->isize);
    if (mask & BAM_CMP_NO_BIN) return 0;
    return int(a->bin) - int(b->bin);
}

int bam_record_diff(const BamRecord* a, const BamRecord* b, int level,
                    const std::vector<std::string>* tags, int* coreResult, bool skipContig,
                    uint32_t mask) {
    int r = bam_core_cmp(a, b, skipContig, mask);
    if (coreResult) *coreResult = r;
    if (level <= 0 || r != 0) return r;
    if ((r = compareReadData(a, b, mask)) != 0) return r;
    if (level == 1) return 0;
    // At levels 2 and 3, a missing list falls through to the raw bytes. At level 4, a null list is
    // passed on and removes nothing.
    if ((level == 2 || level == 3) && tags) return compareListedTags(a, b, *tags);
    if (level == 4) return compareFieldSets(a, b, tags);
    return compareRawAux(a, b);
}
