// Writing the compression header of a container being encoded.
#include <cstring>

#include "base/Logger.h"
#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramIntCoding.h"

namespace {

// Owns a block for the whole build. Every early return frees it; the finished header is handed out
// by setting b to null first.
struct BlockPtr {
    cram_block* b;
    ~BlockPtr() { cram_free_block(b); }
};

// Order in which the data series are written.
constexpr int kSeriesOrder[] = {DS_BF, DS_CF, DS_RL, DS_AP, DS_RG, DS_MF, DS_NS, DS_NP,
                                DS_TS, DS_NF, DS_TC, DS_TN, DS_TL, DS_FN, DS_FC, DS_FP,
                                DS_BS, DS_IN, DS_DL, DS_BA, DS_BB, DS_MQ, DS_RN, DS_QS,
                                DS_QQ, DS_RI, DS_SC, DS_RS, DS_PD, DS_HC, DS_TM, DS_TV};

// The codec bytes of a tag after its key; false for a type without them.
bool tagCodecBytes(uint32_t key, std::vector<uint8_t>* out) {
    // Tag keys pack the first character in bits 16 to 23, the second in bits 8 to 15 and the type
    // in the low byte. An NM key of type i gives c1 'N', c2 'M', type 'i' and a fixed length of
    // four.
    char c1 = char(key >> 16), c2 = char(key >> 8), type = char(key);
    auto fixedLength = [&](uint8_t len) {
        *out = {0x04, 0x09, 0x03, 0x04, 0x01, len, 0x01, 0x00, 0x01, 0x01, 0x01};
    };
    switch (type) {
        case 'A': case 'c': case 'C': fixedLength(1); return true;
        case 's': case 'S': fixedLength(2); return true;
        case 'i': case 'I': case 'f': fixedLength(4); return true;
        case 'B':
            if ((c1 == 'Z' && c2 == 'M') || (c1 == 'F' && c2 == 'Z'))
                *out = {0x04, 0x06, 0x01, 0x01, 0x06, 0x01, 0x01, 0x06};
            else
                *out = {0x04, 0x06, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
            return true;
        // String tags end their codec bytes with the external id from cram_string_tag_block, so
        // the tag map and the record writer agree on which block holds the values.
        case 'Z': case 'H':
            *out = {0x05, 0x02, 0x09, uint8_t(cram_string_tag_block(c1, c2))};
            return true;
        default: return false;
    }
}

// Appends a map: ITF8 (entry bytes + ITF8 length of the count + extra), count, entries.
bool appendMap(cram_block* to, const cram_block* entries, int32_t count, bool countLenInSize) {
    // The size is the entry bytes plus the ITF8 bytes of the count when countLenInSize is set,
    // else plus one byte. Twenty entry bytes with a count of 5 give 21 either way; with a count of
    // 200, which ITF8 codes in two bytes, they give 22 or 21.
    int32_t size = int32_t(entries->byte) + (countLenInSize ? itf8_size(count) : 1);
    return itf8_put_block(to, size) > 0 && itf8_put_block(to, count) > 0 &&
           cram_block_append(to, entries->data, entries->byte) == 0;
}

}  // namespace

cram_block* cram_build_compression_header(cram_fd* fd, const cram_compression_header* h,
                                          bool posSorted, const std::vector<uint32_t>& tagsUsed) {
    int major = cram_major_version(fd);
    BlockPtr out{cram_new_block(CRAM_COMPRESSION_HEADER, 0)};
    BlockPtr map{cram_new_block(CRAM_EXTERNAL, 0)};
    auto nomem = [&]() -> cram_block* {
        cram_fail(fd, CRAM_ERR_NOMEM, "CRAM file %s: out of memory building a compression header",
                  fd->path.c_str());
        return nullptr;
    };
    if (!out.b || !map.b || !cram_block_grow(out.b, 4096)) return nomem();

    // Preservation map: TD, RR (when decoding needs no reference), SM, RN, AP.
    bool ok = cram_block_append(map.b, "TD", 2) == 0 &&
              itf8_put_block(map.b, int32_t(h->TD.size())) > 0 &&
              cram_block_append(map.b, h->TD.data(), h->TD.size()) == 0;
    // TD, SM, RN and AP are always written, and RR adds a fifth entry.
    int32_t entries = 4;
    if (fd->no_ref || fd->embed_ref) {
        ok = ok && cram_block_append(map.b, "RR\0", 3) == 0;
        ++entries;
    }
    // Each SM byte packs four 2-bit codes, the first in the high bits. For the j-th base of the
    // default row order, the code is the position where the container's row holds that base, or j
    // if the row lacks it. The default matrix gives 0, 1, 2, 3 in every row, so every byte is
    // 0x1B.
    uint8_t sm[7] = {'S', 'M'};
    for (int row = 0; row < 5; ++row) {
        uint8_t byte = 0;
        for (int j = 0; j < 4; ++j) {
            const char* found = static_cast<const char*>(memchr(
                h->substitution_matrix[row], "CGTNAGTNACTNACGNACGT"[row * 4 + j], 4));
            byte = uint8_t(byte << 2 | (found ? (found - h->substitution_matrix[row]) : j));
        }
        sm[2 + row] = byte;
    }
    uint8_t tail[6] = {'R', 'N', 1, 'A', 'P', uint8_t(posSorted ? 1 : 0)};
    ok = ok && cram_block_append(map.b, sm, 7) == 0 && cram_block_append(map.b, tail, 6) == 0 &&
         appendMap(out.b, map.b, entries, true);
    if (!ok) return nomem();

    // Data series map.
    map.b->byte = 0;
    int32_t count = 0;
    // Slots without a codec are skipped and not counted, so a series that no record used is absent
    // from the header.
    for (int slot : kSeriesOrder) {
        const cram_series_codec* c = h->codecs[slot];
        if (!c) continue;
        if (cram_codec_store(c, map.b, cram_data_series_key(slot), major) < 0) return nomem();
        ++count;
    }
    if (!appendMap(out.b, map.b, count, false)) return nomem();

    // Tag encoding map.
    map.b->byte = 0;
    std::vector<uint8_t> codec;
    for (uint32_t key : tagsUsed) {
        // An unsupported aux type aborts the whole header, and both owned blocks are freed on
        // return.
        if (!tagCodecBytes(key, &codec)) {
            cram_fail(fd, CRAM_ERR_LIB, "CRAM file %s: Unsupported SAM aux type '%c' of tag %c%c",
                      fd->path.c_str(), char(key), char(key >> 16), char(key >> 8));
            return nullptr;
        }
        if (itf8_put_block(map.b, int32_t(key)) < 0 ||
            cram_block_append(map.b, codec.data(), codec.size()) < 0)
            return nomem();
    }
    if (!appendMap(out.b, map.b, int32_t(tagsUsed.size()), true)) return nomem();

    if (fd->verbose) {
        static const Logger logger("cram");
        logger.log(Logger::kInfo, "Wrote compression block header in %d bytes",
                   int(out.b->byte));
    }
    cram_block* b = out.b;
    out.b = nullptr;
    // The header is stored uncompressed, so both sizes equal the byte count; 3.x then adds the
    // block CRC.
    b->comp_size = b->uncomp_size = int32_t(b->byte);
    if (major >= 3) cram_block_crc32(b);
    return b;
}

// External content id of Z and H tag values.
int cram_string_tag_block(char c1, char c2) {
    static const struct {
        const char* key;
        int id;
    } kIds[] = {{"OQ", 2}, {"BQ", 3}, {"BD", 4}, {"BI", 5}, {"CQ", 7}, {"Q2", 7}, {"QT", 7},
                {"U2", 7}, {"BC", 8}, {"CS", 8}, {"E2", 8}, {"R2", 8}, {"RT", 8}};
    // Several tags share an id. Any tag not in the table, XZ for example, gets block 9.
    for (const auto& k : kIds)
        if (k.key[0] == c1 && k.key[1] == c2) return k.id;
    return 9;
}
