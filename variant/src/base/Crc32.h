// CRC-32 of the gzip polynomial (the value zlib's crc32 computes), with the implementation
// chosen once per process, and an incremental checksum fed in 64-byte units.
#pragma once

#include <cstddef>
#include <cstdint>

// All implementations share zlib's contract: start from 0, continue from the previous
// result; a length of 0 returns crc unchanged.
using Crc32Fn = uint32_t (*)(uint32_t crc, const void* data, size_t length);

// The process-wide CRC-32. The first call picks the implementation from the environment
// variable crc32_impl (see crc32ChooseImpl); the choice never changes afterwards.
uint32_t crc32Dispatch(uint32_t crc, const void* data, size_t length);

// The implementation a crc32_impl value selects: "intel" the carry-less-multiply folding
// path (crc32Pclmul), "table" the slicing-by-8 tables, anything else (or null) zlib.
Crc32Fn crc32ChooseImpl(const char* implName);

// zlib's crc32 over any length.
uint32_t crc32Zlib(uint32_t crc, const void* data, size_t length);
// Slicing-by-8 table implementation, processor independent.
uint32_t crc32Slice8(uint32_t crc, const void* data, size_t length);
// Folding with PCLMULQDQ when the processor has PCLMULQDQ, SSSE3 and SSE4.1; zlib otherwise
// and for short inputs.
uint32_t crc32Pclmul(uint32_t crc, const void* data, size_t length);
// Whether crc32Pclmul can fold on this processor.
bool crc32PclmulSupported();

// Incremental CRC-32: whole 64-byte units go to crc32Dispatch as they fill.
struct Crc32Stream {
    uint8_t buffer[64];
    int32_t buffered;
    uint32_t crc;

    void init();
    void update(const void* data, size_t length);
    // Checksums the buffered bytes and returns the CRC of everything fed so far (also
    // stored through out when given). Later updates continue the same checksum.
    uint32_t final(uint32_t* out = nullptr);
};
