// The CRAM file layer on one thread: walking every container of a file (container header,
// compression header, slice headers, every block read and decompressed), and batched
// decoding of the EXTERNAL, HUFFMAN and BETA codecs. HX_BENCH_CRAM names the file to walk
// (cram-walk.sh compares the walk with htslib's on the same file); SIM001.cram otherwise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "readdata/cram/CramCodec.h"
#include "readdata/cram/CramCompressionHeader.h"
#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramFile.h"
#include "readdata/cram/CramIntCoding.h"
#include "readdata/cram/CramSlice.h"
#include "readdata/cram/CramStats.h"

namespace {

std::string walkPath() {
    if (const char* env = getenv("HX_BENCH_CRAM")) return env;
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/bench/")) + "/tests/data/sim/SIM001.cram";
}

// Bytes decompressed by one walk.
int64_t walkOnce(const std::string& path) {
    cram_fd* fd = cram_open(path.c_str(), "rb");
    if (!fd) abort();
    int64_t bytes = 0;
    while (cram_container* c = cram_read_container(fd)) {
        int64_t end = c->position + c->offset + c->length;
        if (c->num_blocks > 0 && c->num_records > 0) {
            if (cram_read_compression_header(fd, c) < 0) abort();
            for (int32_t landmark : c->landmarks) {
                ioh_seek(fd->fp, c->position + c->offset + landmark, SEEK_SET);
                cram_slice* s = cram_read_slice(fd, c->length - landmark);
                if (!s || cram_prepare_slice_blocks(fd, s) < 0) abort();
                bytes += s->hdr_block->uncomp_size;
                for (cram_block* b : s->blocks) bytes += b->uncomp_size;
                cram_free_slice(s);
            }
        }
        cram_free_container(c);
        ioh_seek(fd->fp, end, SEEK_SET);
    }
    if (fd->err) abort();
    cram_close(fd);
    return bytes;
}

void BM_CramWalk(benchmark::State& state) {
    const std::string path = walkPath();
    int64_t bytes = 0;
    for (auto _ : state) bytes += walkOnce(path);
    state.SetBytesProcessed(bytes);
    // Bytes of one walk, exact (counters print six digits): equal to the htslib walk's
    // count when both decompress the same blocks.
    state.SetLabel("walk_bytes=" +
                   std::to_string(bytes / std::max<int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_CramWalk)->Unit(benchmark::kMillisecond);

constexpr int kValues = 1 << 20;
constexpr int kBatch = 256;  // records the slice decoder decodes per call

// Values shaped like mapping qualities: mostly 60, a tail of small ones.
std::vector<int32_t> skewedValues(int distinct) {
    std::mt19937 rng(7);
    std::geometric_distribution<int> tail(0.3);
    std::vector<int32_t> v(kValues);
    for (int32_t& x : v) x = std::min(tail(rng), distinct - 1);
    return v;
}

// A decoder built from the parameters our encoder stores, and the bits it wrote.
struct Coded {
    cram_series_codec* enc = nullptr;
    cram_series_codec* dec = nullptr;
    cram_block* core = nullptr;
    ~Coded() {
        cram_codec_free(enc);
        cram_codec_free(dec);
        cram_free_block(core);
    }
};

void code(Coded& c, const std::vector<int32_t>& values) {
    c.core = cram_new_block(CRAM_CORE, 0);
    c.enc->out = c.core;
    if (c.enc->encode(nullptr, c.enc, reinterpret_cast<const char*>(values.data()),
                      int(values.size())) < 0)
        abort();
    cram_block* params = cram_new_block(CRAM_COMPRESSION_HEADER, 0);
    cram_codec_store(c.enc, params, nullptr, 3);
    const uint8_t* p = params->data;
    const uint8_t* end = p + params->byte;
    int32_t id, size;
    p += itf8_get(p, end, &id);
    p += itf8_get(p, end, &size);
    c.dec = cram_codec_make_decoder(id, p, size, VALUE_INT, 3);
    cram_free_block(params);
    if (!c.dec) abort();
    c.core->uncomp_size = int32_t(c.core->byte + 1);
}

void decodeAll(benchmark::State& state, Coded& c, cram_slice* slice, cram_block* rewind) {
    std::vector<int32_t> out(kBatch);
    for (auto _ : state) {
        c.core->byte = 0;
        c.core->bit = 7;
        if (rewind) rewind->idx = 0;
        for (int i = 0; i < kValues; i += kBatch) {
            int n = kBatch;
            if (c.dec->decode(slice, c.dec, c.core, reinterpret_cast<char*>(out.data()), &n) < 0)
                abort();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}

void BM_HuffmanDecode(benchmark::State& state) {
    std::vector<int32_t> values = skewedValues(int(state.range(0)));
    cram_stats st;
    for (int32_t v : values) cram_stats_put(&st, v);
    Coded c;
    c.enc = cram_codec_make_encoder(E_HUFFMAN, &st, VALUE_INT, nullptr, 3);
    code(c, values);
    decodeAll(state, c, nullptr, nullptr);
}
BENCHMARK(BM_HuffmanDecode)->Arg(8)->Arg(64);

void BM_BetaDecode(benchmark::State& state) {
    std::vector<int32_t> values = skewedValues(1 << 12);
    cram_encoder_params bounds;
    bounds.bounded = true;
    bounds.max = int32_t(state.range(0));
    for (int32_t& v : values) v %= bounds.max + 1;
    Coded c;
    c.enc = cram_codec_make_encoder(E_BETA, nullptr, VALUE_INT, &bounds, 3);
    code(c, values);
    decodeAll(state, c, nullptr, nullptr);
}
BENCHMARK(BM_BetaDecode)->Arg(7)->Arg(4095);

void BM_ExternalDecode(benchmark::State& state) {
    std::mt19937 rng(11);
    std::vector<int32_t> values(kValues);
    for (int32_t& v : values) v = int32_t(rng() % 100000);  // insert sizes, positions
    Coded c;
    cram_encoder_params ext;
    ext.content_id = 22;
    c.enc = cram_codec_make_encoder(E_EXTERNAL, nullptr, VALUE_INT, &ext, 3);
    code(c, values);
    cram_slice slice;
    c.core->content_type = CRAM_EXTERNAL;
    c.core->content_id = 22;
    slice.blocks.push_back(c.core);
    decodeAll(state, c, &slice, c.core);
    slice.blocks.clear();
}
BENCHMARK(BM_ExternalDecode);

}  // namespace
