/*
 * Counts integer samples so a CRAM codec can be chosen: values 0..1023 go into the fixed freqs
 * array, all others into the overflow map, and nsamp holds the total. cram_stats_del undoes one
 * cram_stats_put, and cram_stats_encoding reads the counts to pick Huffman, external or beta.
 */
#include "readdata/cram/CramStats.h"

#include <new>

#include "base/Logger.h"
#include "readdata/cram/CramCodec.h"

namespace {
const Logger& statsLogger() {
    static const Logger logger("cram");
    return logger;
}
}  // namespace

cram_stats* cram_stats_new() { return new (std::nothrow) cram_stats; }

void cram_stats_release(cram_stats* st) { delete st; }

void cram_stats_put(cram_stats* st, int32_t value) {
    ++st->nsamp;
    if (value >= 0 && value < 1024)
        ++st->freqs[value];
    else
        ++st->overflow[value];
}

void cram_stats_del(cram_stats* st, int32_t value) {
    if (value >= 0 && value < 1024) {
        // A value that was never put is logged and left uncounted, so nsamp stays unchanged.
        if (st->freqs[value] == 0) {
            statsLogger().log(Logger::kError, "Failed to remove val %d from cram_stats", value);
            return;
        }
        --st->freqs[value];
        --st->nsamp;
        return;
    }
    auto it = st->overflow.find(value);
    if (it == st->overflow.end()) {
        statsLogger().log(Logger::kError, "Failed to remove val %d from cram_stats", value);
        return;
    }
    // The entry is erased at zero, so it no longer counts as a distinct value.
    if (--it->second == 0) st->overflow.erase(it);
    --st->nsamp;
}

int32_t cram_stats_encoding(cram_fd* fd, cram_stats* st) {
    int32_t nvals = 0, smallest = 0, largest = 0;
    int64_t ntot = 0;
    cram_stats_each(st, [&](int32_t v, int32_t n) {
        if (nvals == 0 || v < smallest) smallest = v;
        if (nvals == 0 || v > largest) largest = v;
        ++nvals;
        ntot += n;
    });
    st->nvals = nvals;
    if (nvals <= 1) return E_HUFFMAN;
    if (fd && fd->verbose > 1)
        statsLogger().log(Logger::kInfo, "Range = %d..%d, nvals=%d, ntot=%lld", smallest, largest,
                          nvals, static_cast<long long>(ntot));
    // Example: 5 values over 300 samples give E_EXTERNAL, over 100 samples E_HUFFMAN; 250 values
    // over 250 samples give E_BETA.
    if (ntot > 256) return E_EXTERNAL;
    return nvals < 200 ? E_HUFFMAN : E_BETA;
}
