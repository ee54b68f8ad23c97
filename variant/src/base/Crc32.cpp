/*
 * Computes CRC-32 through one of three implementations, chosen once per process by crc32Dispatch
 * from the crc32_impl environment variable and cached in gImpl. crc32Pclmul gives the
 * 16-byte-multiple bulk of a long input to the folding kernel and the rest to zlib, passing the
 * crc between them. Crc32Stream gathers input into 64-byte units for crc32Dispatch and keeps the
 * running crc, so pieces fed in turn continue one checksum.
 */
#include "base/Crc32.h"

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/Crc32Kernels.h"
#include "base/CpuFeatures.h"

namespace {

// Written once on first use; racing threads all store the same choice.
std::atomic<Crc32Fn> gImpl{nullptr};

}  // namespace

uint32_t crc32Zlib(uint32_t crc, const void* data, size_t length) {
    // zlib treats a null buffer as a request for the initial value, so length 0 is
    // answered here to keep the starting crc.
    if (length == 0) return crc;
    return static_cast<uint32_t>(
        crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(length)));
}

bool crc32PclmulSupported() {
    // Evaluated once, on the first call.
    static const bool supported =
        cpuFeatures().pclmul && cpuFeatures().ssse3 && cpuFeatures().sse41;
    return supported;
}

uint32_t crc32Pclmul(uint32_t crc, const void* data, size_t length) {
    if (length < 64 || !crc32PclmulSupported()) return crc32Zlib(crc, data, length);
    const auto* p = static_cast<const uint8_t*>(data);
    // The kernel needs a multiple of 16. For example, length 100 folds 96 bytes, and zlib adds the
    // last 4.
    size_t body = length & ~size_t{15};
    crc = crc32FoldPclmul(crc, p, body);
    return crc32Zlib(crc, p + body, length - body);
}

Crc32Fn crc32ChooseImpl(const char* implName) {
    if (implName && strcmp(implName, "intel") == 0) return crc32Pclmul;
    if (implName && strcmp(implName, "table") == 0) return crc32Slice8;
    return crc32Zlib;
}

uint32_t crc32Dispatch(uint32_t crc, const void* data, size_t length) {
    // Relaxed order suffices: a thread that still sees null makes the same choice and stores it
    // again.
    Crc32Fn impl = gImpl.load(std::memory_order_relaxed);
    if (!impl) {
        impl = crc32ChooseImpl(getenv("crc32_impl"));
        gImpl.store(impl, std::memory_order_relaxed);
    }
    return impl(crc, data, length);
}

void Crc32Stream::init() {
    memset(buffer, 0, sizeof buffer);
    buffered = 0;
    crc = 0;
}

void Crc32Stream::update(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    // For example, buffered 10 and length 200: 54 bytes complete the buffer, 128 go in bulk, and
    // 18 stay buffered.
    if (static_cast<size_t>(buffered) + length > 63) {
        if (buffered > 0) {
            size_t fill = sizeof buffer - static_cast<size_t>(buffered);
            memcpy(buffer + buffered, p, fill);
            crc = crc32Dispatch(crc, buffer, sizeof buffer);
            buffered = 0;
            p += fill;
            length -= fill;
        }
        // The test is strictly more than 64, so exactly 64 remaining bytes are held as a full
        // buffer for a later update or final.
        if (length > sizeof buffer) {
            size_t bulk = length & ~size_t{63};
            crc = crc32Dispatch(crc, p, bulk);
            p += bulk;
            length -= bulk;
        }
    }
    if (length > 0) memcpy(buffer + buffered, p, length);
    buffered += static_cast<int32_t>(length);
}

uint32_t Crc32Stream::final(uint32_t* out) {
    crc = crc32Dispatch(crc, buffer, static_cast<size_t>(buffered));
    buffered = 0;
    if (out) *out = crc;
    return crc;
}
