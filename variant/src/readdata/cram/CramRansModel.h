// Frequency models of the rANS coder: normalising byte counts to 12-bit frequencies and the
// run-length coded table layout shared by the order-0 table and each order-1 context.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kRansScaleBits = 12;
constexpr uint32_t kRansTotFreq = 1u << kRansScaleBits;
// Lower bound of a state; states renormalise a byte at a time.
constexpr uint32_t kRansLowerBound = 1u << 23;
// Encoders make every table total this; decoders also take kRansTotFreq.
constexpr uint32_t kRansEncodeTotal = kRansTotFreq - 1;

// Order-0 normalisation of the counts of n bytes into freq (every counted symbol >= 1,
// total kRansEncodeTotal).
void ransNormaliseOrder0(const uint32_t counts[256], uint64_t n, uint32_t freq[256]);
// Order-1 normalisation of one context whose counts total `total`.
void ransNormaliseOrder1(const uint32_t counts[256], uint64_t total, uint32_t freq[256]);

// Writes one symbol table (symbols with non-zero frequency, runs of consecutive symbols
// with one count byte, frequencies in one or two bytes, a closing 0); returns the bytes
// written. At most 3 * 256 + 1 bytes.
size_t ransWriteTable(const uint32_t freq[256], uint8_t* out);
// Writes the run-length coded list of present indices used for the symbols of one table
// and the contexts of an order-1 table: calls emit(index) after the index (and its run
// byte) has been written. Returns the bytes written, not counting what emit writes.
template <typename Emit>
size_t ransWriteRuns(const bool present[256], uint8_t* out, Emit emit) {
    uint8_t* p = out;
    int run = 0;
    for (int s = 0; s < 256; ++s) {
        if (!present[s]) continue;
        if (run > 0) {
            --run;
        } else {
            *p++ = uint8_t(s);
            if (s > 0 && present[s - 1]) {
                int next = s + 1;
                while (next < 256 && present[next]) ++next;
                run = next - (s + 1);
                *p++ = uint8_t(run);
            }
        }
        p += emit(s, p);
    }
    *p++ = 0;
    return size_t(p - out);
}

// Reads the run-length coded index list from [p, end): calls item(index, p) for each index,
// which reads that index's payload and returns the advanced pointer or null to refuse.
// Returns the pointer after the closing 0, or null when the list is malformed or runs
// past end.
template <typename Item>
const uint8_t* ransReadRuns(const uint8_t* p, const uint8_t* end, Item item) {
    if (p >= end) return nullptr;
    int sym = *p++;
    int run = 0;
    int last = -1;
    for (;;) {
        // An index must rise: a repeated or falling one would redefine an entry.
        if (sym <= last || sym > 255) return nullptr;
        last = sym;
        p = item(sym, p);
        if (!p) return nullptr;
        if (run > 0) {
            --run;
            ++sym;
            continue;
        }
        if (p >= end) return nullptr;
        int next = *p++;
        if (next == 0) return p;
        if (next == sym + 1) {
            if (p >= end) return nullptr;
            run = *p++;
        }
        sym = next;
    }
}
