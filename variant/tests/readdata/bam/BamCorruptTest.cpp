// Damaged BAM files: every kind of damage gives a clear error naming the problem, never a
// crash, a read past the data or a silently short result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/bam/BamFileTestSupport.h"
#include "readdata/bam/BamRecordCodec.h"
#include "readdata/bam/BamTestRecords.h"

using namespace bamfile;

namespace {

using Bytes = std::string;

void put32(Bytes& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// The uncompressed stream of a BAM with contigs c1 and c2 and the given records.
struct RawBam {
    Bytes header;
    std::vector<Bytes> records;

    Bytes all() const {
        Bytes s = header;
        for (const Bytes& r : records) s += r;
        return s;
    }
};

RawBam makeRaw() {
    RawBam raw;
    const std::string text = "@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:1000\n";
    raw.header = "BAM\1";
    put32(raw.header, int32_t(text.size()));
    raw.header += text;
    put32(raw.header, 2);
    for (const char* name : {"c1", "c2"}) {
        put32(raw.header, 3);
        raw.header.append(name, 3);
        put32(raw.header, 1000);
    }
    bamtest::Fields f;
    f.qual = "IIIIIIIIII";
    f.aux = bamtest::Aux().num<int32_t>("NM", 'i', 1).str("RG", 'Z', "g").data();
    for (int i = 0; i < 3; ++i) {
        f.name = "read" + std::to_string(i);
        f.pos = 100 + i;
        bamtest::RecordPtr b = bamtest::makeRecord(f);
        uint8_t head[36];
        bam_encode_core(b.get(), b->data_len, head);
        raw.records.push_back(Bytes(reinterpret_cast<char*>(head), 36) +
                              Bytes(reinterpret_cast<char*>(b->data), size_t(b->data_len)));
    }
    return raw;
}

void writeBgzf(const std::string& path, const Bytes& data) {
    BGZFHandle out(IOHandle::open(path, "w"), -1);
    ASSERT_EQ(int64_t(data.size()), out.write(data.data(), data.size()));
    ASSERT_EQ(0, out.close());
}

struct ReadResult {
    int records = 0;
    std::string error;  // empty when the file read to its end
};

ReadResult readAll(const std::string& path) {
    ReadResult r;
    std::unique_ptr<BAMHandle> in = BAMHandle::open(path, nullptr, false);
    if (in->readHeader() != 0) {
        r.error = in->errorText();
        return r;
    }
    RecordPtr holder(bam_alloc());
    BamRecord* b = holder.get();
    int64_t n;
    while ((n = in->readRecord(&b)) > 0) ++r.records;
    if (n < 0) r.error = in->errorText();
    return r;
}

// Byte offsets of fields in one record, its block size word first.
enum : size_t { kBlockSize = 0, kNameLen = 12, kCigarCount = 16, kTid = 4, kMateTid = 24 };

TEST(BamCorrupt, DamagedStreamsGiveClearErrors) {
    hxtest::TempDir dir;
    const RawBam raw = makeRaw();
    const size_t headerLen = raw.header.size();
    const size_t recordLen = raw.records[0].size();
    auto patched = [&](size_t record, size_t at, int32_t v) {
        RawBam r = raw;
        if (at == kNameLen) {
            r.records[record][at] = char(v);  // l_read_name is the low byte of bin_mq_nl
        } else if (at == kCigarCount) {
            memcpy(&r.records[record][at], &v, 2);  // n_cigar_op: low half of flag_nc
        } else {
            memcpy(&r.records[record][at], &v, 4);
        }
        return r.all();
    };
    auto patchedAux = [&]() {
        RawBam r = raw;
        r.records[1][recordLen - 3] = 'q';  // the type byte of the last field, RG:Z:g
        return r.all();
    };
    struct Case {
        const char* name;
        Bytes stream;
        int records;  // read before the error
        const char* error;
    };
    const Case cases[] = {
        {"whole", raw.all(), 3, ""},
        {"ends after a record", raw.all().substr(0, headerLen + 2 * recordLen), 2, ""},
        {"empty", "", 0, "Invalid BAM header"},
        {"wrong magic", "BAM\2" + raw.all().substr(4), 0, "Invalid BAM header"},
        {"cut in header text", raw.all().substr(0, 20), 0, "corrupted or truncated"},
        {"cut in contig list", raw.all().substr(0, headerLen - 3), 0, "corrupted or truncated"},
        {"cut in a core", raw.all().substr(0, headerLen + recordLen + 20), 1,
         "corrupted or truncated"},
        {"cut in a record's data", raw.all().substr(0, headerLen + 2 * recordLen - 1), 1,
         "corrupted or truncated"},
        {"block size below the core", patched(1, kBlockSize, 20), 1, "block size 20"},
        {"block size beyond the file", patched(2, kBlockSize, 0x7FFF0000), 2,
         "corrupted or truncated"},
        {"empty name", patched(0, kNameLen, 1), 0, "empty query name"},
        {"name longer than the record", patched(0, kNameLen, 250), 0, "corrupted record"},
        {"CIGAR longer than the record", patched(1, kCigarCount, 900), 1, "corrupted record"},
        {"unknown auxiliary type", patchedAux(), 1, "unknown type"},
        {"contig past the header", patched(2, kTid, 2), 2, "out of bound tid"},
        {"mate contig past the header", patched(2, kMateTid, 9), 2, "out of bound tid"},
        {"contig below -1", patched(0, kTid, -2), 0, "out of bound tid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("case.bam");
        if (c.stream.empty()) {
            hxtest::writeFile(path, "");
        } else {
            writeBgzf(path, c.stream);
        }
        ReadResult r = readAll(path);
        EXPECT_EQ(c.records, r.records);
        if (*c.error) {
            EXPECT_NE(std::string::npos, r.error.find(c.error)) << r.error;
        } else {
            EXPECT_EQ("", r.error);
        }
    }
}

TEST(BamCorrupt, CutCompressedFilesFailWithTheFileName) {
    hxtest::TempDir dir;
    const std::string whole = hxtest::readFile(hxtest::dataPath("sim/SIM001.bam"));
    ReadResult full = readAll(hxtest::dataPath("sim/SIM001.bam"));
    ASSERT_EQ("", full.error);
    // Cuts inside a block's header, inside its data, at a block boundary (no end-of-file
    // block) and inside the end-of-file block.
    for (size_t keep : {size_t(10), whole.size() / 3, whole.size() / 2 + 7, whole.size() - 28,
                        whole.size() - 5}) {
        SCOPED_TRACE(keep);
        std::string path = dir.file("cut.bam");
        hxtest::writeFile(path, whole.substr(0, keep));
        ReadResult r = readAll(path);
        EXPECT_NE("", r.error);
        EXPECT_LE(r.records, full.records);
        if (keep > 1000) {
            EXPECT_NE(std::string::npos, r.error.find("corrupted or truncated")) << r.error;
        }
        // Scanning it for an index names the file.
        try {
            BamIndex index(path, "2");
            ADD_FAILURE() << "indexed a cut file";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("Failed to read " + path))
                << e.what();
        }
    }
}

TEST(BamCorrupt, ValidRecordAgainstTheHeader) {
    std::unique_ptr<BAMHandle> h =
        BAMHandle::open(hxtest::dataPath("sim/SIM001.bam"), nullptr, false);
    ASSERT_NE(nullptr, h->getHeader());  // two contigs
    struct Case {
        const char* name;
        void (*damage)(BamRecord*);
        bool valid;
    };
    const Case cases[] = {
        {"sound", [](BamRecord*) {}, true},
        {"no contig", [](BamRecord* b) { b->tid = b->mtid = -1; }, true},
        {"contig below -1", [](BamRecord* b) { b->tid = -2; }, false},
        {"mate contig past the header", [](BamRecord* b) { b->mtid = 2; }, false},
        {"name cut by an early NUL", [](BamRecord* b) { b->data[1] = 0; }, false},
        {"data shorter than the name", [](BamRecord* b) { b->data_len = 2; }, false},
    };
    for (const Case& c : cases) {
        bamtest::Fields f;
        f.name = "readname";
        bamtest::RecordPtr b = bamtest::makeRecord(f);
        c.damage(b.get());
        EXPECT_EQ(c.valid, h->validRecord(b.get())) << c.name;
    }
}

}  // namespace
