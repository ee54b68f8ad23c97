// Little-endian fields of the binary index files, read from a handle and gathered for one
// write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Unaligned.h"
#include "readdata/io/IOHandle.h"

namespace indexio {

inline bool readAll(IOHandle& in, void* dst, size_t n) { return in.read(dst, n) == int64_t(n); }

template <typename T>
bool readValue(IOHandle& in, T& value) {
    uint8_t bytes[sizeof(T)];
    if (!readAll(in, bytes, sizeof bytes)) return false;
    value = loadUnaligned<T>(bytes);
    return true;
}

// A NUL-terminated string read byte by byte; false on a short read or when no NUL comes
// within `limit` bytes.
inline bool readCString(IOHandle& in, std::string& text, size_t limit = size_t(1) << 20) {
    text.clear();
    for (;;) {
        char c;
        if (in.read(&c, 1) != 1) return false;
        if (c == '\0') return true;
        if (text.size() >= limit) return false;
        text += c;
    }
}

template <typename T>
void putValue(std::vector<uint8_t>& out, T value) {
    uint8_t bytes[sizeof(T)];
    storeUnaligned<T>(bytes, value);
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

// The text and its NUL.
inline void putCString(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

inline bool writeAll(IOHandle& out, const std::vector<uint8_t>& bytes) {
    return out.write(bytes.data(), bytes.size()) == int64_t(bytes.size());
}

}  // namespace indexio
