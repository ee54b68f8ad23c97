// The codecs of CRAM data series: a codec turns the values of one series (or one auxiliary
// tag) into bits of a slice's core block or bytes of an external block, and back. The
// encodings and their parameter layouts are the CRAM 3.0 ones (ids 0-9, parameters ITF8).
// Decoders never read past the block they decode from; malformed parameters build nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/cram/CramBlock.h"

struct cram_slice;
struct cram_stats;

enum cram_encoding : int32_t {
    E_NULL = 0,
    E_EXTERNAL = 1,
    E_GOLOMB = 2,
    E_HUFFMAN = 3,
    E_BYTE_ARRAY_LEN = 4,
    E_BYTE_ARRAY_STOP = 5,
    E_BETA = 6,
    E_SUBEXP = 7,
    E_GOLOMB_RICE = 8,
    E_GAMMA = 9,
};

// The shape of the values a codec exchanges.
enum cram_value_kind : int {
    VALUE_INT = 1,    // int32_t array
    VALUE_LONG = 2,   // decoded like VALUE_INT
    VALUE_BYTE = 3,   // byte array
    VALUE_BYTES = 4,  // bytes into a caller buffer; the count is an in/out length
    VALUE_BLOCK = 5,  // bytes appended to a cram_block passed as the output
};

struct cram_huffman_code {
    int32_t symbol;
    int32_t len;
    uint32_t code;
};

// One run of equal-length canonical codes: codes first..first+count-1 are the entries
// index..index+count-1 of the sorted table.
struct cram_huffman_group {
    int32_t len;
    uint32_t first;
    int32_t count;
    int32_t index;
};

struct cram_series_codec;
using cram_decode_fn = int (*)(cram_slice* slice, cram_series_codec* c, cram_block* in,
                               char* out, int* count);
using cram_encode_fn = int (*)(cram_slice* slice, cram_series_codec* c, const char* in,
                               int count);

struct cram_series_codec {
    int32_t codec = E_NULL;
    int kind = VALUE_INT;
    cram_block* out = nullptr;  // encoders: the block written to; attached per slice
    cram_decode_fn decode = nullptr;
    cram_encode_fn encode = nullptr;

    int32_t content_id = 0;  // EXTERNAL, BYTE_ARRAY_STOP
    int32_t offset = 0;      // BETA, SUBEXP, GAMMA
    int32_t nbits = 0;       // BETA
    int32_t k = 0;           // SUBEXP
    uint8_t stop = 0;        // BYTE_ARRAY_STOP
    // HUFFMAN: entries sorted by length, then symbol, with canonical codes.
    std::vector<cram_huffman_code> codes;
    std::vector<cram_huffman_group> groups;  // decoders
    int32_t direct[129];                     // encoders: entry index of values -1..127, or -1
    // BYTE_ARRAY_LEN; owned.
    cram_series_codec* len_codec = nullptr;
    cram_series_codec* val_codec = nullptr;

    cram_series_codec() = default;
    cram_series_codec(const cram_series_codec&) = delete;
    cram_series_codec& operator=(const cram_series_codec&) = delete;
    ~cram_series_codec();
};

// The codec's name ("(unknown)" above 9).
const char* cram_codec_name(int32_t id);

// A decoder from its parameter bytes, or null with the reason in *why (when given):
// malformed parameters, a kind the codec cannot produce, or an id without a decoder.
// `major` is the file's major version.
cram_series_codec* cram_codec_make_decoder(int32_t id, const uint8_t* params, int32_t size,
                                           int kind, int major, std::string* why = nullptr);

// Parameters of encoders built without statistics.
struct cram_encoder_params {
    int32_t content_id = 0;  // EXTERNAL, BYTE_ARRAY_STOP
    uint8_t stop = 0;        // BYTE_ARRAY_STOP
    bool bounded = false;    // BETA: bounds given, else taken from the statistics
    int32_t min = 0, max = 0;
    int32_t len_codec = E_EXTERNAL, len_id = 0;  // BYTE_ARRAY_LEN: the two inner codecs
    int32_t val_codec = E_EXTERNAL, val_id = 0;
};

// An encoder, or null: statistics given that hold no value (the series gets no entry), an id
// without an encoder, or bounds that cannot be coded; the reason in *why.
cram_series_codec* cram_codec_make_encoder(int32_t id, const cram_stats* stats, int kind,
                                           const cram_encoder_params* params, int major,
                                           std::string* why = nullptr);

// Appends the prefix (the two-character series key, or none), the ITF8 codec id, the ITF8
// parameter size and the parameters; the bytes appended, or -1.
int cram_codec_store(const cram_series_codec* c, cram_block* b, const char* prefix, int major);

// Frees the codec and the codecs it owns; null is ignored.
void cram_codec_free(cram_series_codec* c);

// Writes the low `nbits` (0-32) bits of v at the block's bit cursor, most significant first.
int cram_put_bits(cram_block* b, uint32_t v, int nbits);
// The block holding the slice's external data of that content id, or null.
cram_block* cram_slice_external_block(cram_slice* s, int32_t id);
