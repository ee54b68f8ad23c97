// Per-series value statistics of a container being written, and the codec they choose.
// Values 0..1023 are counted in a flat array; others in an ordered map, so everything built
// from the statistics depends only on the counts.
#pragma once

#include <cstdint>
#include <map>

#include "readdata/cram/CramFd.h"

struct cram_stats {
    int32_t freqs[1024] = {};
    std::map<int32_t, int32_t> overflow;  // every other value; a key at count 0 is removed
    int32_t nsamp = 0;                    // values counted
    int32_t nvals = 0;                    // distinct values, set by cram_stats_encoding
};

// Null when memory is short.
cram_stats* cram_stats_new();
void cram_stats_release(cram_stats* st);
void cram_stats_put(cram_stats* st, int32_t value);
// Takes one counted value back; a value never counted is reported and changes nothing.
void cram_stats_del(cram_stats* st, int32_t value);
// Calls f(value, count) for every counted value: 0..1023 in order, then the others in
// increasing value order.
template <typename F>
void cram_stats_each(const cram_stats* st, F f) {
    for (int32_t v = 0; v < 1024; ++v)
        if (st->freqs[v]) f(v, st->freqs[v]);
    for (const auto& kv : st->overflow) f(kv.first, kv.second);
}
// The codec id for the series (HUFFMAN, EXTERNAL or BETA); sets nvals.
int32_t cram_stats_encoding(cram_fd* fd, cram_stats* st);
