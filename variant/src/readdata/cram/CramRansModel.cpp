#include "readdata/cram/CramRansModel.h"

namespace {

// The symbol with the largest count; the lowest value among equal counts.
int commonestSymbol(const uint32_t counts[256]) {
    int best = 0;
    for (int s = 1; s < 256; ++s)
        if (counts[s] > counts[best]) best = s;
    return best;
}

// Gives the commonest symbol what is left to reach kRansEncodeTotal. When raising rare
// symbols to 1 has eaten that share (many distinct rare bytes), starts again with every
// symbol at 1 and the rest shared out by count, which always leaves it at least 1.
void settleTotal(const uint32_t counts[256], uint64_t n, uint32_t freq[256]) {
    int top = commonestSymbol(counts);
    int64_t sum = 0;
    for (int s = 0; s < 256; ++s) sum += freq[s];
    int64_t topFreq = int64_t(freq[top]) + int64_t(kRansEncodeTotal) - sum;
    if (topFreq >= 1) {
        freq[top] = uint32_t(topFreq);
        return;
    }
    uint32_t present = 0;
    for (int s = 0; s < 256; ++s) present += counts[s] ? 1 : 0;
    uint64_t spare = kRansEncodeTotal - present;
    sum = 0;
    for (int s = 0; s < 256; ++s) {
        freq[s] = counts[s] ? uint32_t(1 + uint64_t(counts[s]) * spare / n) : 0;
        sum += freq[s];
    }
    freq[top] += uint32_t(int64_t(kRansEncodeTotal) - sum);
}

}  // namespace

void ransNormaliseOrder0(const uint32_t counts[256], uint64_t n, uint32_t freq[256]) {
    // Fixed-point reciprocal of n, so that every symbol scales with one multiplication.
    uint64_t t = ((uint64_t(1) << 43) / n) + ((uint64_t(1) << 30) / n);
    for (int s = 0; s < 256; ++s) {
        if (!counts[s]) {
            freq[s] = 0;
            continue;
        }
        uint64_t f = (uint64_t(counts[s]) * t) >> 31;
        freq[s] = f ? uint32_t(f) : 1;
    }
    settleTotal(counts, n, freq);
}

void ransNormaliseOrder1(const uint32_t counts[256], uint64_t total, uint32_t freq[256]) {
    double p = double(kRansTotFreq) / double(total);
    for (int s = 0; s < 256; ++s) {
        if (!counts[s]) {
            freq[s] = 0;
            continue;
        }
        uint32_t f = uint32_t(p * counts[s]);
        freq[s] = f ? f : 1;
    }
    settleTotal(counts, total, freq);
}

size_t ransWriteTable(const uint32_t freq[256], uint8_t* out) {
    bool present[256];
    for (int s = 0; s < 256; ++s) present[s] = freq[s] != 0;
    return ransWriteRuns(present, out, [&](int s, uint8_t* p) -> size_t {
        uint32_t f = freq[s];
        if (f < 128) {
            p[0] = uint8_t(f);
            return 1;
        }
        p[0] = uint8_t(0x80 | (f >> 8));
        p[1] = uint8_t(f & 0xFF);
        return 2;
    });
}
