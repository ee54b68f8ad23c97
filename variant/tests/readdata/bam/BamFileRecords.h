// Every record of a BAM file decoded by our record codec, with the contig list of its
// header, for tests that hold real records against samtools' view of the same file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/bam/BamRecordCodec.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/interval/Contig.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace readtest {

struct BamFileRecords {
    BamFileRecords() = default;
    BamFileRecords(const BamFileRecords&) = delete;
    BamFileRecords& operator=(const BamFileRecords&) = delete;

    std::deque<std::string> names;  // the contigs' name text, at fixed addresses
    std::vector<Contig> contigs;
    std::vector<bamtest::RecordPtr> records;
    // A read group over the file's contigs, for building reads of the records.
    ReadGroupRecord group;
};

inline std::vector<uint8_t> inflateFile(const std::string& path) {
    gzFile in = gzopen(path.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> out;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(in, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(in);
    if (n < 0) throw std::runtime_error("cannot inflate " + path);
    return out;
}

// Decodes the whole file; throws when a record does not decode, so every byte after the
// header belongs to a record.
inline void readBamFile(const std::string& path, BamFileRecords& file) {
    const std::vector<uint8_t> data = inflateFile(path);
    size_t at = 4;
    auto get32 = [&] {
        if (at + 4 > data.size()) throw std::runtime_error("truncated header in " + path);
        int32_t v;
        memcpy(&v, data.data() + at, 4);
        at += 4;
        return v;
    };
    at += size_t(get32());  // header text
    for (int32_t n = get32(); n > 0; --n) {
        int32_t len = get32();
        file.names.emplace_back(reinterpret_cast<const char*>(data.data() + at), size_t(len - 1));
        at += size_t(len);
        file.contigs.push_back({file.names.back().c_str(), 0, uint32_t(get32())});
    }
    file.group.id = "file";
    file.group.contigs = &file.contigs;
    while (at < data.size()) {
        bamtest::RecordPtr b(bam_alloc());
        char why[200];
        const int64_t n = bam_decode(b.get(), data.data() + at, data.size() - at, why, sizeof why);
        if (n <= 0) throw std::runtime_error(path + ": " + why);
        at += size_t(n);
        file.records.push_back(std::move(b));
    }
}

}  // namespace readtest
