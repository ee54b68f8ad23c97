// The records of a real BAM file for the read tests: the file inflated whole with zlib, its
// contig list read from the header, and records decoded one at a time from memory.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/BamRecordCodec.h"
#include "readdata/Contig.h"

namespace readtest {

using Bytes = std::vector<uint8_t>;

inline Bytes inflateFile(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot open " + path);
    Bytes out;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(in, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(in);
    if (n < 0) throw std::runtime_error("cannot inflate " + path);
    return out;
}

inline int32_t get32(const Bytes& b, size_t& at) {
    int32_t v;
    memcpy(&v, b.data() + at, 4);
    at += 4;
    return v;
}

// An inflated BAM file with its contigs; `at` is the offset of the next record.
struct BamFileBytes {
    Bytes data;
    std::vector<std::string> names;  // the contig names the list points into
    std::vector<Contig> contigs;
    size_t at = 0;

    explicit BamFileBytes(const std::string& path) : data(inflateFile(path)) {
        at = 4;  // magic
        at += size_t(get32(data, at));
        names.resize(size_t(get32(data, at)));
        for (std::string& name : names) {
            const int32_t len = get32(data, at);
            name.assign(reinterpret_cast<const char*>(data.data() + at), size_t(len - 1));
            at += size_t(len);
            contigs.push_back({name.c_str(), 0, uint32_t(get32(data, at))});
        }
    }
    BamFileBytes(const BamFileBytes&) = delete;
    BamFileBytes& operator=(const BamFileBytes&) = delete;

    bool atEnd() const { return at == data.size(); }
    // Decodes the next record into b; throws on a corrupt one.
    void next(BamRecord* b) {
        char why[200];
        const int64_t n = bam_decode(b, data.data() + at, data.size() - at, why, sizeof why);
        if (n <= 0) throw std::runtime_error(std::string("bad record: ") + why);
        at += size_t(n);
    }
};

}  // namespace readtest
