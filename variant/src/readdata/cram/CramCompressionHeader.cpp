// Decoding a container's compression header. Each map is read inside the bytes its size
// field gives it; counts are checked against those bytes before anything is sized by them.
#include "readdata/cram/CramCompressionHeader.h"

#include <cstring>
#include <new>
#include <string>

#include "base/Logger.h"
#include "readdata/cram/CramIntCoding.h"

namespace {

// Slot of a data-series key, its value kind, or -1 for keys without a decoder.
struct SeriesKey {
    // The two-character key as it appears in the data series map.
    const char* key;
    // The `DS_*` index into `cram_compression_header::codecs`.
    int slot;
    int kind;  // 0: accepted, no decoder
};
constexpr SeriesKey kSeriesKeys[] = {
    {"RN", DS_RN, VALUE_BLOCK}, {"QS", DS_QS, VALUE_BYTE},  {"IN", DS_IN, VALUE_BYTES},
    {"SC", DS_SC, VALUE_BYTES}, {"BF", DS_BF, VALUE_INT},   {"CF", DS_CF, VALUE_INT},
    {"AP", DS_AP, VALUE_INT},   {"RG", DS_RG, VALUE_INT},   {"MQ", DS_MQ, VALUE_INT},
    {"NS", DS_NS, VALUE_INT},   {"MF", DS_MF, VALUE_INT},   {"TS", DS_TS, VALUE_INT},
    {"NP", DS_NP, VALUE_INT},   {"NF", DS_NF, VALUE_INT},   {"RL", DS_RL, VALUE_INT},
    {"FN", DS_FN, VALUE_INT},   {"FC", DS_FC, VALUE_BYTE},  {"FP", DS_FP, VALUE_INT},
    {"DL", DS_DL, VALUE_INT},   {"BA", DS_BA, VALUE_BYTE},  {"BS", DS_BS, VALUE_BYTE},
    {"TL", DS_TL, VALUE_INT},   {"RI", DS_RI, VALUE_INT},   {"RS", DS_RS, VALUE_INT},
    {"PD", DS_PD, VALUE_INT},   {"HC", DS_HC, VALUE_INT},   {"BB", DS_BB, VALUE_BYTES},
    {"QQ", DS_QQ, VALUE_BYTES}, {"TN", DS_TN, VALUE_INT},   {"TC", DS_TC, VALUE_BYTE},
    {"TM", DS_TM, 0},           {"TV", DS_TV, 0},
};

// Matches the first two bytes of `key` against the table and returns null for a key not in it.
const SeriesKey* findSeries(const uint8_t* key) {
    for (const SeriesKey& k : kSeriesKeys)
        if (k.key[0] == char(key[0]) && k.key[1] == char(key[1])) return &k;
    return nullptr;
}

const Logger& headerLogger() {
    static const Logger logger("cram");
    return logger;
}

// A read cursor over the block that records the first failure.
struct Reader {
    cram_fd* fd;
    const cram_block* b;
    const uint8_t* p;
    const uint8_t* end;
    std::string problem;

    bool failed() const { return !problem.empty(); }
    void fail(const std::string& why) {
        if (problem.empty()) problem = why;
    }
    // Decoding is bounded by `limit`, so a map's fields cannot be read past the map's own end.
    int32_t itf8(const uint8_t* limit, const char* what) {
        int32_t v = 0;
        if (failed()) return 0;
        int used = itf8_get(p, limit, &v);
        if (used < 0) {
            fail(std::string(what) + " runs past its end");
            return 0;
        }
        p += used;
        return v;
    }
    // Checks only that `n` bytes fit before `limit`, without advancing. A negative `n`, such as a
    // size read as negative ITF8, is rejected.
    bool take(int64_t n, const uint8_t* limit, const char* what) {
        if (failed()) return false;
        if (n < 0 || n > limit - p) {
            fail(std::string(what) + " runs past its end");
            return false;
        }
        return true;
    }
    // Opens a map: its byte size and entry count, each entry taking at least `minEntry`
    // bytes. The end of the map, or null.
    const uint8_t* openMap(const char* what, int minEntry, int32_t* count) {
        // The size must fit in the whole block, and the count is read inside the map.
        int32_t size = itf8(end, what);
        if (!take(size, end, what)) return nullptr;
        const uint8_t* mapEnd = p + size;
        *count = itf8(mapEnd, what);
        if (failed()) return nullptr;
        // The count is multiplied in 64 bits. For a map of 10 bytes, the count field takes at
        // least 1 byte, so 4 entries of 3 bytes (12) against at most 9 bytes left fail here.
        if (*count < 0 || int64_t(*count) * minEntry > mapEnd - p) {
            fail(std::string(what) + " holds more entries than bytes");
            return nullptr;
        }
        return mapEnd;
    }
    void closeMap(const uint8_t* mapEnd, const char* what) {
        if (!failed() && p != mapEnd) fail(std::string(what) + " size does not match its entries");
        // The cursor always jumps to the map's end, even on a mismatch, and a failure already
        // recorded is kept.
        p = mapEnd;
    }
};

// Row r lists, in order, the four bases a substitution can produce from reference base r (A, C, G,
// T, N).
constexpr char kSubstitutionAlphabet[5][5] = {"CGTN", "AGTN", "ACTN", "ACGN", "ACGT"};

void readPreservationMap(Reader& r, cram_compression_header* h) {
    int32_t count;
    const uint8_t* mapEnd = r.openMap("preservation map", 3, &count);
    if (!mapEnd) return;
    for (int32_t i = 0; i < count && !r.failed(); ++i) {
        if (!r.take(3, mapEnd, "preservation map")) return;
        const uint8_t* key = r.p;
        r.p += 2;
        uint16_t code = uint16_t(key[0] << 8 | key[1]);
        if (!memcmp(key, "SM", 2)) {
            // Each of the 5 bytes holds four 2-bit fields, read from the top. Field j gives the
            // code under which the j-th base of the row is stored. A row byte of 0x1B maps codes
            // 0..3 to C, G, T and N.
            if (!r.take(5, mapEnd, "substitution matrix")) return;
            // For SM and TD, the preservation list records the byte offset of the value in the
            // block. Other keys record the value itself.
            h->preservation.emplace_back(code, int32_t(r.p - r.b->data));
            for (int row = 0; row < 5; ++row) {
                uint8_t byte = r.p[row];
                for (int j = 0; j < 4; ++j)
                    h->substitution_matrix[row][(byte >> (6 - 2 * j)) & 3] =
                        kSubstitutionAlphabet[row][j];
            }
            r.p += 5;
        } else if (!memcmp(key, "TD", 2)) {
            h->preservation.emplace_back(code, int32_t(r.p - r.b->data));
            int32_t size = r.itf8(mapEnd, "tag dictionary");
            if (!r.take(size, mapEnd, "tag dictionary")) return;
            h->TD.assign(r.p, r.p + size);
            r.p += size;
            // The dictionary is terminated with a NUL if it is not already, and TL records where
            // each NUL-terminated entry starts. "ab\0cd" becomes "ab\0cd\0", with TL {0, 3}.
            if (!h->TD.empty() && h->TD.back() != 0) h->TD.push_back(0);
            for (size_t j = 0; j < h->TD.size(); ++j)
                if (j == 0 || h->TD[j - 1] == 0) h->TL.push_back(int32_t(j));
        } else {
            // Every other key carries one byte. Unknown keys are still recorded, with only a
            // warning.
            int value = *r.p++;
            h->preservation.emplace_back(code, value);
            if (!memcmp(key, "MI", 2)) {
                h->mapped_qs_included = value;
            } else if (!memcmp(key, "UI", 2)) {
                h->unmapped_qs_included = value;
            } else if (!memcmp(key, "PI", 2)) {
                h->unmapped_placed = value;
            } else if (!memcmp(key, "RN", 2)) {
                h->read_names_included = value;
            } else if (!memcmp(key, "AP", 2)) {
                h->AP_delta = value;
            } else if (!memcmp(key, "RR", 2)) {
                // An RR value of 0 means the data is stored without a reference.
                h->no_ref = value == 0;
            } else {
                headerLogger().log(Logger::kWarn, "Unrecognised preservation map key %c%c",
                                   key[0], key[1]);
            }
        }
    }
    r.closeMap(mapEnd, "preservation map");
}

void readSeriesMap(Reader& r, cram_compression_header* h, int major) {
    int32_t count;
    // Each entry takes at least 4 bytes: a 2-byte key and two 1-byte ITF8 fields.
    const uint8_t* mapEnd = r.openMap("data series map", 4, &count);
    if (!mapEnd) return;
    for (int32_t i = 0; i < count && !r.failed(); ++i) {
        if (!r.take(2, mapEnd, "data series map")) return;
        const uint8_t* key = r.p;
        r.p += 2;
        int32_t encoding = r.itf8(mapEnd, "data series map");
        int32_t size = r.itf8(mapEnd, "data series map");
        if (r.failed()) return;
        // A NULL codec carries no parameter bytes, whatever its size says.
        if (encoding == E_NULL) continue;
        if (!r.take(size, mapEnd, "data series parameters")) return;
        // Every non-NULL entry is recorded with the offset of its parameters, including unknown
        // keys and keys that have no decoder.
        h->rec_map.push_back({uint32_t(key[0] << 8 | key[1]), encoding, size,
                              int32_t(r.p - r.b->data), nullptr});
        const SeriesKey* series = findSeries(key);
        if (!series) {
            headerLogger().log(Logger::kWarn, "Unrecognised key: %.2s", key);
        } else if (series->kind) {
            std::string why;
            cram_series_codec* c =
                cram_codec_make_decoder(encoding, r.p, size, series->kind, major, &why);
            if (!c) {
                r.fail("data series " + std::string(series->key) + ": " + why);
                return;
            }
            // A repeated key frees the codec built for its earlier entry and replaces it.
            cram_codec_free(h->codecs[series->slot]);
            h->codecs[series->slot] = c;
        }
        // The parameters are skipped by their stated size whatever the decoder read, so the next
        // entry starts right after them.
        r.p += size;
    }
    r.closeMap(mapEnd, "data series map");
}

void readTagMap(Reader& r, cram_compression_header* h, int major) {
    int32_t count;
    // Each entry takes at least 6 bytes: a 4-byte key and two 1-byte ITF8 fields.
    const uint8_t* mapEnd = r.openMap("tag encoding map", 6, &count);
    if (!mapEnd) return;
    // The reserve is bounded, because `openMap` has already limited the count by the map's bytes.
    h->tag_map.reserve(size_t(count));
    for (int32_t i = 0; i < count && !r.failed(); ++i) {
        if (!r.take(4, mapEnd, "tag encoding map")) return;
        // The key is bytes 1..3 of the four, taken big-endian; byte 0 is skipped.
        uint32_t key = uint32_t(r.p[1]) << 16 | uint32_t(r.p[2]) << 8 | r.p[3];
        r.p += 4;
        int32_t encoding = r.itf8(mapEnd, "tag encoding map");
        int32_t size = r.itf8(mapEnd, "tag encoding map");
        // `take` also fails if either ITF8 read above failed, so no separate check is needed.
        if (!r.take(size, mapEnd, "tag parameters")) return;
        std::string why;
        cram_series_codec* c = cram_codec_make_decoder(encoding, r.p, size, VALUE_BLOCK, major,
                                                       &why);
        if (!c) {
            char name[4] = {char(key >> 16), char(key >> 8), char(key), 0};
            r.fail("tag " + std::string(name) + ": " + why);
            return;
        }
        h->tag_map.push_back({key, encoding, size, int32_t(r.p - r.b->data), c});
        r.p += size;
    }
    r.closeMap(mapEnd, "tag encoding map");
}

}  // namespace

// Frees every data-series codec and every tag codec. The `rec_map` entries hold no codec.
cram_compression_header::~cram_compression_header() {
    for (cram_series_codec*& c : codecs) cram_codec_free(c);
    for (cram_map_entry& e : tag_map) cram_codec_free(e.codec);
}

void cram_free_compression_header(cram_compression_header* h) { delete h; }

// Returns the first tag entry whose 24-bit key matches, or null.
cram_series_codec* cram_tag_codec(const cram_compression_header* h, uint32_t key) {
    for (const cram_map_entry& e : h->tag_map)
        if (e.key == key) return e.codec;
    return nullptr;
}

// Reverse lookup of the key table; returns null for a slot that is not listed.
const char* cram_data_series_key(int slot) {
    for (const SeriesKey& k : kSeriesKeys)
        if (k.slot == slot) return k.key;
    return nullptr;
}

cram_compression_header* cram_parse_compression_header(cram_fd* fd, cram_block* b) {
    // A compressed block is first decompressed in place, and all later bounds use its uncompressed
    // size.
    if (b->method != CRAM_RAW && cram_uncompress_block(b, fd) < 0) return nullptr;
    cram_compression_header* h = new (std::nothrow) cram_compression_header;
    if (!h) {
        cram_fail(fd, CRAM_ERR_NOMEM, "CRAM file %s: out of memory", fd->path.c_str());
        return nullptr;
    }
    Reader r{fd, b, b->data, b->data + b->uncomp_size, {}};
    int major = cram_major_version(fd);
    if (major == 1) {
        h->ref_seq_id = r.itf8(r.end, "compression header");
        h->ref_seq_start = r.itf8(r.end, "compression header");
        h->ref_seq_span = r.itf8(r.end, "compression header");
        h->num_records = r.itf8(r.end, "compression header");
        // Each landmark takes at least one ITF8 byte, so a count larger than the bytes left is
        // rejected before anything is read.
        int32_t n = r.itf8(r.end, "compression header");
        if (!r.failed() && (n < 0 || n > r.end - r.p))
            r.fail("landmark count larger than the header");
        for (int32_t i = 0; i < n && !r.failed(); ++i)
            h->landmarks.push_back(r.itf8(r.end, "landmarks"));
    }
    // The three maps are read in a fixed order, each starting where the previous one ended.
    if (!r.failed()) readPreservationMap(r, h);
    if (!r.failed()) readSeriesMap(r, h, major);
    if (!r.failed()) readTagMap(r, h, major);
    if (r.failed()) {
        cram_fail(fd, CRAM_ERR_IO, "CRAM file %s: compression header at offset %lld: %s",
                  fd->path.c_str(), static_cast<long long>(b->offset), r.problem.c_str());
        // On any failure the partly built header, with the codecs it already owns, is deleted, and
        // one error carrying the block's file offset is reported.
        delete h;
        return nullptr;
    }
    return h;
}
