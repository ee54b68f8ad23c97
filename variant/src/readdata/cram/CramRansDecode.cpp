// rANS decoding. Every table and every byte read is checked against the stream, so a
// damaged or hostile stream is refused instead of read out of bounds.
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <initializer_list>
#include <memory>

#include "readdata/cram/CramRans.h"
#include "readdata/cram/CramRansModel.h"

namespace {

inline uint32_t getLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One decoding model: the symbol owning each slot, and each symbol's frequency and start.
// A table totalling 4095 leaves slot 4095 to nobody; it decodes as symbol 0 with frequency
// 1 starting there, so a stream that reaches it still decodes the same way every time.
struct DecModel {
    uint8_t slotSym[kRansTotFreq];
    uint16_t freq[256];
    uint16_t start[256];
    uint16_t spareStart;  // first unowned slot
};

// Reads one symbol table into m. A stored frequency of 0 means 4096 when zeroMeansFull is
// set (order 1). The table must total 4095 or 4096.
const uint8_t* readModel(const uint8_t* p, const uint8_t* end, bool zeroMeansFull, DecModel& m) {
    uint32_t total = 0;
    memset(m.freq, 0, sizeof m.freq);
    p = ransReadRuns(p, end, [&](int s, const uint8_t* q) -> const uint8_t* {
        if (q >= end) return nullptr;
        uint32_t f = *q++;
        if (f & 0x80) {
            if (q >= end) return nullptr;
            f = ((f & 0x7F) << 8) | *q++;
        }
        if (f == 0 && zeroMeansFull) f = kRansTotFreq;
        if (total + f > kRansTotFreq) return nullptr;
        m.freq[s] = uint16_t(f);
        m.start[s] = uint16_t(total);
        memset(m.slotSym + total, s, f);
        total += f;
        return q;
    });
    if (!p || total < kRansEncodeTotal) return nullptr;
    m.spareStart = uint16_t(total);
    if (total < kRansTotFreq) memset(m.slotSym + total, 0, kRansTotFreq - total);
    return p;
}

// Decodes one symbol from state x, advancing it (no renormalisation yet).
inline uint8_t decStep(const DecModel& m, uint32_t& x) {
    uint32_t slot = x & (kRansTotFreq - 1);
    if (slot >= m.spareStart) {
        x = (x >> kRansScaleBits) + slot - m.spareStart;
        return 0;
    }
    uint8_t s = m.slotSym[slot];
    x = m.freq[s] * (x >> kRansScaleBits) + slot - m.start[s];
    return s;
}

// Shifts stream bytes into x until it is back at the lower bound; false when the stream
// ends first.
inline bool renorm(uint32_t& x, const uint8_t*& p, const uint8_t* end) {
    while (x < kRansLowerBound) {
        if (p >= end) return false;
        x = (x << 8) | *p++;
    }
    return true;
}

// Renormalises the four states of a step from one 8-byte read: each state's byte count
// comes from the state alone, its bytes from the word at the running offset, so the next
// step waits on one load rather than four.
inline void renormFour(uint32_t& x0, uint32_t& x1, uint32_t& x2, uint32_t& x3,
                       const uint8_t*& p) {
    uint64_t w;
    memcpy(&w, p, 8);
    w = __builtin_bswap64(w);  // stream order, first byte highest
    uint32_t offset = 0;
    for (uint32_t* x : {&x0, &x1, &x2, &x3}) {
        uint32_t n = uint32_t(*x < kRansLowerBound) + uint32_t(*x < (kRansLowerBound >> 8));
        uint64_t wide = uint64_t(*x) << 16 | ((w << (8 * offset)) >> 48);
        *x = uint32_t(wide >> (16 - 8 * n));
        offset += n;
    }
    p += offset;
}

// Checks the header against the given size; the payload's start and the original size.
bool readHeader(const uint8_t* in, unsigned inSize, int order, uint32_t& outLen) {
    if (inSize < kRansHeaderSize || in[0] != order) return false;
    uint32_t compLen = getLE32(in + 1);
    if (uint64_t(compLen) + kRansHeaderSize != inSize) return false;
    outLen = getLE32(in + 5);
    return outLen <= 0x7FFFFFFFu;
}

bool readStates(const uint8_t*& p, const uint8_t* end, uint32_t r[4]) {
    if (end - p < 16) return false;
    for (int j = 0; j < 4; ++j, p += 4) r[j] = getLE32(p);
    return true;
}

// malloc of at least one byte, so that an empty output is still a buffer.
uint8_t* allocOutput(uint32_t n) { return static_cast<uint8_t*>(malloc(n ? n : 1)); }

// Order 0 decodes from per-slot entries: the slot's frequency and its offset from the
// symbol's start, so that the step's multiply waits on one load and nothing else, and the
// largest state at which the step leaves the state a byte short. That bound turns on the
// state before the step, so whether a byte is due is known while the multiply runs rather
// than after it. The symbol sits apart, off the state's chain.
struct SlotTable {
    struct Entry {
        uint16_t freq;
        uint16_t bias;
        uint32_t oneByteAtOrBelow;
    };
    Entry entry[kRansTotFreq];
    uint8_t sym[kRansTotFreq];
};

// The step maps x to freq * (x >> 12) + bias, which never wraps (freq <= 4096, bias < freq),
// and is below 2^23 exactly when x >> 12 < ceil((2^23 - bias) / freq). With
// 2^23 = q * freq + r that bound is q + (bias < r).
void fillSlotRange(SlotTable& t, uint32_t first, uint32_t freq, uint32_t start, uint8_t sym) {
    uint32_t q = kRansLowerBound / freq, r = kRansLowerBound % freq;
    for (uint32_t slot = first; slot < first + freq && slot < kRansTotFreq; ++slot) {
        uint32_t bias = slot - start;
        uint64_t below = uint64_t(q + (bias < r)) << kRansScaleBits;
        SlotTable::Entry& e = t.entry[slot];
        e.freq = uint16_t(freq);
        e.bias = uint16_t(bias);
        e.oneByteAtOrBelow = below > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(below - 1);
        t.sym[slot] = sym;
    }
}

void fillSlots(const DecModel& m, SlotTable& t) {
    for (int s = 0; s < 256; ++s)
        if (m.freq[s]) fillSlotRange(t, m.start[s], m.freq[s], m.start[s], uint8_t(s));
    // Each unowned slot acts as symbol 0 with frequency 1 starting at the first of them.
    for (uint32_t slot = m.spareStart; slot < kRansTotFreq; ++slot)
        fillSlotRange(t, slot, 1, m.spareStart, 0);
}

inline uint8_t decSlot(const SlotTable& t, uint32_t& x) {
    uint32_t slot = x & (kRansTotFreq - 1);
    const SlotTable::Entry& e = t.entry[slot];
    x = e.freq * (x >> kRansScaleBits) + e.bias;
    return t.sym[slot];
}

// When x <= bound, a takes the low byte of next in below its own and one more byte is
// taken; both on the one comparison, as a conditional move and a carry: a compiler may
// choose a branch, which the data mispredicts, or go through a flag byte.
inline void takeByteIf(uint32_t x, uint32_t bound, uint32_t& a, uint64_t next,
                       uint32_t& taken) {
#if defined(__x86_64__)
    uint32_t withByte = a << 8;
    // The byte goes into the low byte of withByte as it is; bound - x borrows exactly when
    // x > bound, and taken += 1 - borrow.
    __asm__("movb %b5, %b2\n\tcmpl %4, %3\n\tcmovael %2, %0\n\tsbbl $-1, %1"
            : "+r"(a), "+r"(taken), "+&q"(withByte)
            : "r"(bound), "r"(x), "q"(next)
            : "cc");
#else
    if (x <= bound) {
        a = a << 8 | uint8_t(next);
        ++taken;
    }
#endif
}

// One order-0 step of state x with its renormalisation, writing its symbol to *out. Whether
// a byte is due comes from the slot entry, so it is known while the multiply runs; the byte
// is byte `taken` of w, the stream's next eight bytes, after those the earlier states of the
// round took. Two bytes are due only for a rare symbol at a low state.
inline void decodeStepO0(const SlotTable& t, uint32_t& x, uint64_t w, uint32_t& taken,
                         uint8_t* out) {
    uint32_t slot = x & (kRansTotFreq - 1);
    const SlotTable::Entry& e = t.entry[slot];
    *out = t.sym[slot];
    uint32_t a = e.freq * (x >> kRansScaleBits) + e.bias;
    uint64_t next = w >> (8 * taken);
    if (__builtin_expect(a < (kRansLowerBound >> 8), 0)) {
        x = a << 16 | uint32_t(uint8_t(next)) << 8 | uint8_t(next >> 8);
        taken += 2;
        return;
    }
    takeByteIf(x, e.oneByteAtOrBelow, a, next, taken);
    x = a;
}

// Order-0 rounds of four steps from out to outEnd while p is at most pLast (eight bytes
// readable: a round takes at most two per state); returns the output position reached.
inline __attribute__((always_inline)) uint8_t* decodeRoundsO0(
    const SlotTable& t, uint32_t x[4], const uint8_t*& p, const uint8_t* pLast, uint8_t* out,
    uint8_t* outEnd) {
    uint32_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
    const uint8_t* q = p;
    for (; out < outEnd && q <= pLast; out += 4) {
        uint64_t w;
        memcpy(&w, q, 8);
        w = le64toh(w);
        uint32_t taken = 0;
        decodeStepO0(t, x0, w, taken, out);
        decodeStepO0(t, x1, w, taken, out + 1);
        decodeStepO0(t, x2, w, taken, out + 2);
        decodeStepO0(t, x3, w, taken, out + 3);
        q += taken;
    }
    x[0] = x0, x[1] = x1, x[2] = x2, x[3] = x3;
    p = q;
    return out;
}

// The rounds kept out of line, so that their states and pointers stay in registers; with
// BMI2 where the processor has it, whose shifts by a register need not go through CL.
__attribute__((noinline)) uint8_t* decodeRunO0(const SlotTable& t, uint32_t x[4],
                                               const uint8_t*& p, const uint8_t* pLast,
                                               uint8_t* out, uint8_t* outEnd) {
    return decodeRoundsO0(t, x, p, pLast, out, outEnd);
}

#if defined(__x86_64__)
__attribute__((noinline, target("bmi2"))) uint8_t* decodeRunO0Bmi2(
    const SlotTable& t, uint32_t x[4], const uint8_t*& p, const uint8_t* pLast, uint8_t* out,
    uint8_t* outEnd) {
    return decodeRoundsO0(t, x, p, pLast, out, outEnd);
}
#endif

uint8_t* decodeRunO0Best(const SlotTable& t, uint32_t x[4], const uint8_t*& p,
                         const uint8_t* pLast, uint8_t* out, uint8_t* outEnd) {
#if defined(__x86_64__)
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    if (bmi2) return decodeRunO0Bmi2(t, x, p, pLast, out, outEnd);
#endif
    return decodeRunO0(t, x, p, pLast, out, outEnd);
}

// Per-thread order-1 models: one per context, filled for the contexts a stream lists.
struct Order1Models {
    DecModel ctx[256];
};

Order1Models* order1Models() {
    thread_local std::unique_ptr<Order1Models> models;
    if (!models) models.reset(new (std::nothrow) Order1Models);
    return models.get();
}

}  // namespace

unsigned char* rans_uncompress_O0(const unsigned char* in, unsigned int inSize,
                                  unsigned int* outSize) {
    uint32_t n;
    if (!readHeader(in, inSize, 0, n)) return nullptr;
    const uint8_t* end = in + inSize;
    DecModel m;
    const uint8_t* p = readModel(in + kRansHeaderSize, end, false, m);
    uint32_t r[4];
    if (!p || !readStates(p, end, r)) return nullptr;
    SlotTable slots;
    fillSlots(m, slots);
    uint8_t* out = allocOutput(n);
    if (!out) return nullptr;

    // At most two bytes per state per round: unchecked while eight remain.
    uint32_t body = n & ~3u;
    uint32_t i = 0;
    if (end - p >= 8) i = uint32_t(decodeRunO0Best(slots, r, p, end - 8, out, out + body) - out);
    for (int j = 0; i < n; ++i, j = (j + 1) & 3) {
        out[i] = decSlot(slots, r[j]);
        if (!renorm(r[j], p, end)) {
            free(out);
            return nullptr;
        }
    }
    *outSize = n;
    return out;
}

unsigned char* rans_uncompress_O1(const unsigned char* in, unsigned int inSize,
                                  unsigned int* outSize) {
    uint32_t n;
    if (!readHeader(in, inSize, 1, n)) return nullptr;
    Order1Models* models = order1Models();
    if (!models) return nullptr;
    const uint8_t* end = in + inSize;
    // A context the stream does not list decodes every slot as the spare one.
    for (DecModel& m : models->ctx) m.spareStart = 0;
    const uint8_t* p = ransReadRuns(in + kRansHeaderSize, end, [&](int c, const uint8_t* q) {
        return readModel(q, end, true, models->ctx[c]);
    });
    uint32_t r[4];
    if (!p || !readStates(p, end, r)) return nullptr;
    uint8_t* out = allocOutput(n);
    if (!out) return nullptr;

    const DecModel* ctx = models->ctx;
    uint32_t quarter = n >> 2;
    uint8_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    uint8_t* o0 = out;
    uint8_t* o1 = out + quarter;
    uint8_t* o2 = out + 2 * quarter;
    uint8_t* o3 = out + 3 * quarter;
    uint32_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    uint32_t k = 0;
    for (; k < quarter && end - p >= 8; ++k) {
        c0 = o0[k] = decStep(ctx[c0], r0);
        c1 = o1[k] = decStep(ctx[c1], r1);
        c2 = o2[k] = decStep(ctx[c2], r2);
        c3 = o3[k] = decStep(ctx[c3], r3);
        renormFour(r0, r1, r2, r3, p);
    }
    bool ok = true;
    for (; k < quarter && ok; ++k) {
        c0 = o0[k] = decStep(ctx[c0], r0);
        c1 = o1[k] = decStep(ctx[c1], r1);
        c2 = o2[k] = decStep(ctx[c2], r2);
        c3 = o3[k] = decStep(ctx[c3], r3);
        ok = renorm(r0, p, end) && renorm(r1, p, end) && renorm(r2, p, end) &&
             renorm(r3, p, end);
    }
    r[3] = r3;
    // The bytes past four whole quarters continue the last quarter from state 3.
    for (uint32_t i = 4 * quarter; i < n && ok; ++i) {
        c3 = out[i] = decStep(ctx[c3], r[3]);
        ok = renorm(r[3], p, end);
    }
    if (!ok) {
        free(out);
        return nullptr;
    }
    *outSize = n;
    return out;
}

unsigned char* rans_uncompress(const unsigned char* in, unsigned int inSize,
                               unsigned int* outSize) {
    if (inSize < 1) return nullptr;
    return in[0] == 0 ? rans_uncompress_O0(in, inSize, outSize)
                      : rans_uncompress_O1(in, inSize, outSize);
}
