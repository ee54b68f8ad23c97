// rANS encoding. Symbols are put from the last to the first, bytes produced backwards from
// the end of the output buffer, then moved behind the frequency table.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "readdata/cram/CramRans.h"
#include "readdata/cram/CramRansModel.h"

namespace {

// Division by the frequency done as a multiplication by its reciprocal.
struct EncSymbol {
    uint32_t xMax;
    uint32_t rcpFreq;
    uint32_t bias;
    uint16_t cmplFreq;
    uint16_t rcpShift;
};

void encSymbolInit(EncSymbol& s, uint32_t start, uint32_t freq) {
    s.xMax = ((kRansLowerBound >> kRansScaleBits) << 8) * freq;
    s.cmplFreq = uint16_t(kRansTotFreq - freq);
    if (freq < 2) {
        // x / 1 == x: a reciprocal of 2^32 - 1, and the bias makes up the one the truncated
        // product loses.
        s.rcpFreq = ~0u;
        s.rcpShift = 32;
        s.bias = start + kRansTotFreq - 1;
    } else {
        uint32_t shift = 0;
        while (freq > (1u << shift)) ++shift;
        s.rcpFreq = uint32_t(((uint64_t(1) << (shift + 31)) + freq - 1) / freq);
        // The high half of the product and the reciprocal's own shift in one.
        s.rcpShift = uint16_t(32 + shift - 1);
        s.bias = start;
    }
}

// The first byte out is due after an unpredictable share of symbols (qualities), so it is
// taken without a branch: the pointer steps on the comparison's carry and the state shifts
// by a conditional move, where a compiler may choose a branch. A second byte only for a
// state far above a rare symbol's bound, a branch that predicts well. A state is below 2^31
// and x_max at least 2^19, so two bytes always suffice. The callers keep at least 16 bytes
// of room below ptr.
inline void encPut(uint32_t& x, uint8_t*& ptr, const EncSymbol& s) {
    uint32_t v = x;
    ptr[-1] = uint8_t(v);
#if defined(__x86_64__)
    uint32_t shifted = v >> 8;
    // v - x_max borrows when no byte is due; ptr += borrow - 1.
    __asm__("cmpl %3, %0\n\tcmovael %2, %0\n\tadcq $-1, %1"
            : "+r"(v), "+r"(ptr)
            : "r"(shifted), "r"(s.xMax)
            : "cc");
#else
    bool due = v >= s.xMax;
    ptr -= due;
    v = due ? v >> 8 : v;
#endif
    if (__builtin_expect(v >= s.xMax, 0)) {
        *--ptr = uint8_t(v);
        v >>= 8;
    }
    uint32_t q = uint32_t((uint64_t(v) * s.rcpFreq) >> s.rcpShift);
    x = v + s.bias + q * s.cmplFreq;
}

inline void encFlush(uint32_t x, uint8_t*& ptr) {
    ptr -= 4;
    ptr[0] = uint8_t(x);
    ptr[1] = uint8_t(x >> 8);
    ptr[2] = uint8_t(x >> 16);
    ptr[3] = uint8_t(x >> 24);
}

inline void putLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Room below the coded bytes that the loops keep free: a group of four puts (each writes
// two bytes below its pointer), the last puts and the four flushed states.
constexpr size_t kCodedHeadroom = 48;

// Room for the header, a table of at most tableBytes and the coded bytes. Output that does
// not fit (data that rANS cannot shrink) fails the call; the caller stores it another way.
size_t outputCapacity(unsigned inSize, size_t tableBytes) {
    return kRansHeaderSize + tableBytes + size_t(1.05 * inSize) + 2 * kCodedHeadroom;
}

// Moves the coded bytes [ptr, end) behind the table and fills in the header.
unsigned char* finishStream(uint8_t* out, int order, size_t tableEnd, uint8_t* ptr, uint8_t* end,
                            unsigned inSize, unsigned* outSize) {
    size_t coded = size_t(end - ptr);
    memmove(out + tableEnd, ptr, coded);
    size_t total = tableEnd + coded;
    out[0] = uint8_t(order);
    putLE32(out + 1, uint32_t(total - kRansHeaderSize));
    putLE32(out + 5, inSize);
    *outSize = unsigned(total);
    return out;
}

// Byte counts in four interleaved tables, so that runs of one value (common in qualities) do
// not wait on the same counter.
void countBytes(const uint8_t* in, unsigned n, uint32_t counts[256]) {
    uint32_t c[4][256] = {{0}};
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) {
        ++c[0][in[i]];
        ++c[1][in[i + 1]];
        ++c[2][in[i + 2]];
        ++c[3][in[i + 3]];
    }
    for (; i < n; ++i) ++c[0][in[i]];
    for (int s = 0; s < 256; ++s) counts[s] = c[0][s] + c[1][s] + c[2][s] + c[3][s];
}

// A 256 x 256 table of pair counts kept per thread and all zero between calls: clearing
// (or freshly mapping) 256 KiB for every small block costs more than counting it.
struct PairCounts {
    std::unique_ptr<uint32_t[]> table{new (std::nothrow) uint32_t[256 * 256]()};
};

uint32_t* pairCounts(int which) {
    thread_local PairCounts tables[2];
    return tables[which].table.get();
}

// Pair counts (previous byte, byte) from position 1 on. Large inputs count alternate
// positions into a second table, so that a run of one pair (common in qualities) does not
// wait on the same counter; that table is folded in and left zero again.
void countPairs(const uint8_t* in, unsigned n, uint32_t* counts) {
    constexpr unsigned kSplitFrom = 1u << 16;
    uint32_t* other = n >= kSplitFrom ? pairCounts(1) : nullptr;
    unsigned i = 1;
    if (other) {
        for (; i + 2 <= n; i += 2) {
            ++counts[in[i - 1] * 256u + in[i]];
            ++other[in[i] * 256u + in[i + 1]];
        }
        for (unsigned k = 0; k < 256 * 256; ++k) {
            counts[k] += other[k];
            other[k] = 0;
        }
    }
    for (; i < n; ++i) ++counts[in[i - 1] * 256u + in[i]];
}

// The order-1 encoder's 256 x 256 symbols (1 MiB) live per thread rather than on the stack.
// Only the entries of the symbols seen in a call are filled and read, so a stream depends
// on its input alone.
EncSymbol* order1Symbols() {
    thread_local std::unique_ptr<EncSymbol[]> table;
    if (!table) table.reset(new (std::nothrow) EncSymbol[256 * 256]);
    return table.get();
}

// Puts in[0, body) (body a multiple of four) into the four states, last round first; false
// when the coded bytes come down to limit.
inline __attribute__((always_inline)) bool encodeRoundsO0(const EncSymbol* syms,
                                                          const uint8_t* in, unsigned body,
                                                          uint32_t r[4], uint8_t*& ptr,
                                                          const uint8_t* limit) {
    uint32_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    uint8_t* q = ptr;
    for (unsigned i = body; i > 0; i -= 4) {
        if (q < limit) return false;
        encPut(r3, q, syms[in[i - 1]]);
        encPut(r2, q, syms[in[i - 2]]);
        encPut(r1, q, syms[in[i - 3]]);
        encPut(r0, q, syms[in[i - 4]]);
    }
    r[0] = r0, r[1] = r1, r[2] = r2, r[3] = r3;
    ptr = q;
    return true;
}

// The rounds kept out of line, so that their states and pointers stay in registers; with
// BMI2 where the processor has it, whose shifts by a register need not go through CL.
__attribute__((noinline)) bool encodeRunO0(const EncSymbol* syms, const uint8_t* in,
                                           unsigned body, uint32_t r[4], uint8_t*& ptr,
                                           const uint8_t* limit) {
    return encodeRoundsO0(syms, in, body, r, ptr, limit);
}

#if defined(__x86_64__)
__attribute__((noinline, target("bmi2"))) bool encodeRunO0Bmi2(const EncSymbol* syms,
                                                              const uint8_t* in, unsigned body,
                                                              uint32_t r[4], uint8_t*& ptr,
                                                              const uint8_t* limit) {
    return encodeRoundsO0(syms, in, body, r, ptr, limit);
}
#endif

bool encodeRunO0Best(const EncSymbol* syms, const uint8_t* in, unsigned body, uint32_t r[4],
                     uint8_t*& ptr, const uint8_t* limit) {
#if defined(__x86_64__)
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    if (bmi2) return encodeRunO0Bmi2(syms, in, body, r, ptr, limit);
#endif
    return encodeRunO0(syms, in, body, r, ptr, limit);
}

}  // namespace

unsigned char* rans_compress_O0(const unsigned char* in, unsigned int inSize,
                                unsigned int* outSize) {
    if (inSize == 0 || inSize > 0x7FFFFFFFu) return nullptr;
    // One table: at most 256 symbols of three bytes and the closing 0.
    size_t capacity = outputCapacity(inSize, 3 * 256 + 1);
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    if (!out) return nullptr;

    uint32_t counts[256];
    countBytes(in, inSize, counts);
    uint32_t freq[256];
    ransNormaliseOrder0(counts, inSize, freq);

    EncSymbol syms[256];
    uint32_t start = 0;
    for (int s = 0; s < 256; ++s) {
        if (!freq[s]) continue;
        encSymbolInit(syms[s], start, freq[s]);
        start += freq[s];
    }
    size_t tableEnd = kRansHeaderSize + ransWriteTable(freq, out + kRansHeaderSize);

    uint8_t* end = out + capacity;
    uint8_t* ptr = end;
    const uint8_t* limit = out + tableEnd + kCodedHeadroom;
    uint32_t r[4] = {kRansLowerBound, kRansLowerBound, kRansLowerBound, kRansLowerBound};
    // The trailing n mod 4 symbols belong to states 0, 1, 2 by position; putting them in
    // reverse keeps the decoder's forward byte order.
    unsigned tail = inSize & 3;
    unsigned body = inSize - tail;
    if (tail >= 3) encPut(r[2], ptr, syms[in[body + 2]]);
    if (tail >= 2) encPut(r[1], ptr, syms[in[body + 1]]);
    if (tail >= 1) encPut(r[0], ptr, syms[in[body]]);
    if (!encodeRunO0Best(syms, in, body, r, ptr, limit)) {
        free(out);
        return nullptr;
    }
    encFlush(r[3], ptr);
    encFlush(r[2], ptr);
    encFlush(r[1], ptr);
    encFlush(r[0], ptr);
    return finishStream(out, 0, tableEnd, ptr, end, inSize, outSize);
}

unsigned char* rans_compress_O1(const unsigned char* in, unsigned int inSize,
                                unsigned int* outSize) {
    if (inSize < 4) return rans_compress_O0(in, inSize, outSize);
    if (inSize > 0x7FFFFFFFu) return nullptr;
    EncSymbol* syms = order1Symbols();
    if (!syms) return nullptr;
    uint32_t* counts = pairCounts(0);
    if (!counts || (inSize >= (1u << 16) && !pairCounts(1))) return nullptr;

    // Each quarter starts in context 0; so does the whole input.
    unsigned quarter = inSize >> 2;
    ++counts[in[0]];
    countPairs(in, inSize, counts);
    ++counts[in[quarter]];
    ++counts[in[2 * quarter]];
    ++counts[in[3 * quarter]];

    bool present[256];
    uint64_t totals[256];
    size_t contexts = 0;
    for (int c = 0; c < 256; ++c) {
        uint64_t t = 0;
        for (int s = 0; s < 256; ++s) t += counts[c * 256 + s];
        totals[c] = t;
        present[c] = t != 0;
        contexts += present[c] ? 1 : 0;
    }
    // The context list (at most two bytes a context and the closing 0), each context's table.
    size_t capacity = outputCapacity(inSize, 2 * 256 + 1 + contexts * (3 * 256 + 1));
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    if (!out) {
        for (int c = 0; c < 256; ++c)
            if (present[c]) memset(&counts[size_t(c) * 256], 0, 256 * sizeof(uint32_t));
        return nullptr;
    }
    size_t tableBytes = ransWriteRuns(present, out + kRansHeaderSize, [&](int c, uint8_t* p) {
        uint32_t freq[256];
        ransNormaliseOrder1(&counts[c * 256], totals[c], freq);
        uint32_t start = 0;
        for (int s = 0; s < 256; ++s) {
            if (!freq[s]) continue;
            encSymbolInit(syms[c * 256 + s], start, freq[s]);
            start += freq[s];
        }
        return ransWriteTable(freq, p);
    });
    for (int c = 0; c < 256; ++c)
        if (present[c]) memset(&counts[size_t(c) * 256], 0, 256 * sizeof(uint32_t));
    size_t tableEnd = kRansHeaderSize + tableBytes;

    uint8_t* end = out + capacity;
    uint8_t* ptr = end;
    const uint8_t* limit = out + tableEnd + kCodedHeadroom;
    uint32_t r0 = kRansLowerBound, r1 = kRansLowerBound, r2 = kRansLowerBound,
             r3 = kRansLowerBound;
    // The bytes past four whole quarters belong to the last one, state 3.
    unsigned next3 = in[inSize - 1];
    for (unsigned i = inSize - 2; i >= 4 * quarter - 1; --i) {
        if (ptr < limit) {
            free(out);
            return nullptr;
        }
        encPut(r3, ptr, syms[in[i] * 256u + next3]);
        next3 = in[i];
    }
    unsigned next0 = in[quarter - 1], next1 = in[2 * quarter - 1], next2 = in[3 * quarter - 1];
    // Walk the quarters backwards in step; position k of each quarter is coded in the
    // context of position k - 1.
    for (unsigned k = quarter - 1; k > 0; --k) {
        if (ptr < limit) {
            free(out);
            return nullptr;
        }
        unsigned c0 = in[k - 1], c1 = in[quarter + k - 1], c2 = in[2 * quarter + k - 1],
                 c3 = in[3 * quarter + k - 1];
        encPut(r3, ptr, syms[c3 * 256u + next3]);
        encPut(r2, ptr, syms[c2 * 256u + next2]);
        encPut(r1, ptr, syms[c1 * 256u + next1]);
        encPut(r0, ptr, syms[c0 * 256u + next0]);
        next0 = c0;
        next1 = c1;
        next2 = c2;
        next3 = c3;
    }
    encPut(r3, ptr, syms[next3]);
    encPut(r2, ptr, syms[next2]);
    encPut(r1, ptr, syms[next1]);
    encPut(r0, ptr, syms[next0]);
    encFlush(r3, ptr);
    encFlush(r2, ptr);
    encFlush(r1, ptr);
    encFlush(r0, ptr);
    return finishStream(out, 1, tableEnd, ptr, end, inSize, outSize);
}

unsigned char* rans_compress(const unsigned char* in, unsigned int inSize, unsigned int* outSize,
                             int order) {
    return order == 0 ? rans_compress_O0(in, inSize, outSize)
                      : rans_compress_O1(in, inSize, outSize);
}
