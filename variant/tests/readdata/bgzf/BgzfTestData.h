// Payloads, block walking and a failing output shared by the BGZF tests.
#pragma once

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/io/MemoryIOHandle.h"

namespace bgzftest {

// VCF-like lines that compress, then random bytes that do not.
inline std::string payload(size_t textBytes, size_t randomBytes, unsigned seed = 3) {
    std::string s;
    for (int i = 0; s.size() < textBytes; ++i) {
        s += "chr1\t" + std::to_string(1000 + i * 37) +
             "\t.\tA\tG\t50\tPASS\tDP=" + std::to_string(i % 61) + "\n";
    }
    s.resize(textBytes);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < randomBytes; ++i) s += char(rng());
    return s;
}

// Writes data in uneven pieces; false when a write failed.
inline bool writeInPieces(IOHandle& h, const std::string& data, size_t piece = 7777) {
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        if (h.write(data.data() + at, n) != int64_t(n)) return false;
    }
    return true;
}

// Reads to the end; the last read's result (0, or -1 on error) goes to status.
inline std::string readAll(IOHandle& h, int64_t* status, size_t chunk = 10000) {
    std::string out;
    std::vector<char> buf(chunk);
    int64_t n;
    while ((n = h.read(buf.data(), buf.size())) > 0) out.append(buf.data(), size_t(n));
    *status = n;
    return out;
}

struct RawBlock {
    size_t offset;  // file offset
    int size;       // whole block
    uint32_t isize;
};

inline uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// The blocks of a well-formed BGZF file, walked by BSIZE.
inline std::vector<RawBlock> blocksOf(const std::string& file) {
    std::vector<RawBlock> blocks;
    for (size_t at = 0; at + 18 <= file.size();) {
        int size = int(uint8_t(file[at + 16]) | uint8_t(file[at + 17]) << 8) + 1;
        if (at + size_t(size) > file.size()) break;
        blocks.push_back({at, size, le32(file, at + size_t(size) - 4)});
        at += size_t(size);
    }
    return blocks;
}

// An in-memory output that refuses every write once `limit` bytes would be passed.
class FailingOutput : public MallocIOHandle {
public:
    explicit FailingOutput(int64_t limit) : limit_(limit) {}
    int64_t write(const void* src, size_t count) override {
        if (length() + int64_t(count) > limit_) return fail(ENOSPC);
        return MallocIOHandle::write(src, count);
    }
    std::string text() const { return std::string(bytes().begin(), bytes().end()); }

private:
    int64_t limit_;
};

inline std::string eofMarker() {
    return std::string(reinterpret_cast<const char*>(kBgzfEofMarker), kBgzfEofSize);
}

}  // namespace bgzftest
