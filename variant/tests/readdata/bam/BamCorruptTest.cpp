// Damaged BAM files: every kind of damage gives a clear error naming the problem, never a
// crash, a read past the data or a silently short result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamFileTestSupport.h"
#include "readdata/bam/BamRecordCodec.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/bgzf/BGZFHandle.h"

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

// Reads read0, read1, ... of ten bases at 101, 102, ... on c1, each with the given fields.
RawBam makeRaw(int reads = 3,
               const std::vector<uint8_t>& aux =
                   bamtest::Aux().num<int32_t>("NM", 'i', 1).str("RG", 'Z', "g").data()) {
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
    f.aux = aux;
    for (int i = 0; i < reads; ++i) {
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

void writeBgzf(const std::string& path, const Bytes& data, int level = -1) {
    BGZFHandle out(IOHandle::open(path, "w"), level);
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

// Reads of contig c1 (length 1000) at 101, 102, 103 and 104, each with an integer, a byte
// array and a string field; stored without compression, so that a record edited in place
// keeps every offset and the index made of the sound file stays right.
struct IndexedRaw {
    RawBam raw;
    std::string bai;  // the index bytes of the sound file
};

IndexedRaw makeIndexedRaw(const hxtest::TempDir& dir) {
    IndexedRaw out;
    out.raw = makeRaw(4, bamtest::Aux()
                             .num<int32_t>("NM", 'i', 1)
                             .array<int8_t>("XB", 'c', {1, 2})
                             .str("RG", 'Z', "g")
                             .data());
    const std::string path = dir.file("sound.bam");
    writeBgzf(path, out.raw.all(), 0);
    BamIndex index(path, "2");  // builds and saves sound.bam.bai
    out.bai = hxtest::readFile(path + ".bai");
    return out;
}

// Every read of [0, end) on c1 through a fetch state; the error text, or "" at the end.
std::string fetchError(const std::string& path, int end) {
    try {
        std::unique_ptr<BAMHandle> in = BAMHandle::open(path, nullptr, true);
        auto state = in->newFetchState();
        for (state->setRegion(0, 0, end, 0); state->cur; state->next()) {
        }
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

void put32At(Bytes& record, size_t at, int32_t v) { memcpy(&record[at], &v, 4); }

TEST(BamCorrupt, BadRecordsNameTheFileTheReadAndTheOffset) {
    hxtest::TempDir dir;
    const IndexedRaw sound = makeIndexedRaw(dir);
    const size_t len = sound.raw.records[0].size();
    const size_t cigarAt = 36 + 6;  // after the core and "readN\0"
    // Aux from the end: NM:i:1 (7 bytes), XB:B:c,1,2 (10), RG:Z:g (5).
    const size_t arrayCountAt = len - 11, stringTypeAt = len - 3, stringNulAt = len - 1;
    struct Case {
        const char* name;
        int record;  // the record edited
        std::function<void(Bytes&)> edit;
        int regionEnd;
        int namedRead;  // the read the message names
        const char* error;
    };
    const Case cases[] = {
        {"contig past the header", 1, [](Bytes& r) { put32At(r, kTid, 5); }, 1000, 1,
         "out of bound tid: contig 5 is not one of the header's 2 contigs"},
        {"mate contig past the header", 1, [](Bytes& r) { put32At(r, kMateTid, 9); }, 1000, 1,
         "out of bound tid: mate contig 9"},
        {"position past the contig's end", 1, [](Bytes& r) { put32At(r, 8, 1000); }, 1000, 1,
         "position 1001 is outside contig c1 of length 1000"},
        {"position below -1", 1, [](Bytes& r) { put32At(r, 8, -3); }, 1000, 1,
         "position -2 is outside contig c1"},
        {"mate position below -1", 1, [](Bytes& r) { put32At(r, 28, -5); }, 1000, 1,
         "mate position -4 is not a position"},
        {"read before the one it follows", 2, [](Bytes& r) { put32At(r, 8, 50); }, 1000, 2,
         "not sorted by coordinate: c1:51 comes after c1:102"},
        // The misplaced read ends the region; the read behind it must still be looked at.
        {"read far ahead of the ones after it", 1, [](Bytes& r) { put32At(r, 8, 900); }, 500, 2,
         "not sorted by coordinate: c1:103 comes after c1:901"},
        {"CIGAR operation code 14", 1, [&](Bytes& r) { r[cigarAt] = char((10 << 4 | 14) & 0xFF); },
         1000, 1, "CIGAR operation 1 has code 14"},
        {"CIGAR back operation", 1, [&](Bytes& r) { r[cigarAt] = char((10 << 4 | 9) & 0xFF); },
         1000, 1, "CIGAR operation 1 has code 9"},
        {"CIGAR reading 9 of 10 bases", 1, [&](Bytes& r) { r[cigarAt] = char(9 << 4); }, 1000, 1,
         "CIGAR query length 9 differs from sequence length 10"},
        {"array count past the record", 1, [&](Bytes& r) { put32At(r, arrayCountAt, 1000); }, 1000,
         1, "auxiliary array XB of 1000 elements runs past the end of the record"},
        {"unknown auxiliary type", 1, [&](Bytes& r) { r[stringTypeAt] = 'q'; }, 1000, 1,
         "auxiliary field RG has unknown type 'q'"},
        {"string without its NUL", 1, [&](Bytes& r) { r[stringNulAt] = 'x'; }, 1000, 1,
         "auxiliary field RG of type Z has no terminating NUL"},
    };
    const std::string path = dir.file("bad.bam");
    hxtest::writeFile(path + ".bai", sound.bai);
    writeBgzf(path, sound.raw.all(), 0);
    ASSERT_EQ("", fetchError(path, 1000));
    {
        // A mate past its contig's end is data as samtools reads it (contigs cut short).
        RawBam raw = sound.raw;
        put32At(raw.records[1], kMateTid, 1);
        put32At(raw.records[1], 28, 5000);
        writeBgzf(path, raw.all(), 0);
        EXPECT_EQ("", fetchError(path, 1000));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawBam raw = sound.raw;
        c.edit(raw.records[size_t(c.record)]);
        writeBgzf(path, raw.all(), 0);
        const std::string error = fetchError(path, c.regionEnd);
        // One uncompressed block: the record's offset is its byte in the stream.
        const size_t at = raw.header.size() + size_t(c.namedRead) * len;
        for (const std::string& part : {std::string(c.error), "Failed to read " + path + ": ",
                                        "(read read" + std::to_string(c.namedRead) +
                                            ", record at compressed offset 0, byte " +
                                            std::to_string(at) + " of its block)"}) {
            EXPECT_NE(std::string::npos, error.find(part)) << error << "\nwanted: " << part;
        }
    }
}

TEST(BamCorrupt, UnusableInputsAndIndexesAreNamed) {
    hxtest::TempDir dir;
    const IndexedRaw sound = makeIndexedRaw(dir);
    // The same reads behind a longer header text: every offset of the old index is off.
    RawBam moved = sound.raw;
    const std::string text = "@CO\tmoved\n@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:1000\n";
    moved.header = "BAM\1";
    put32(moved.header, int32_t(text.size()));
    int32_t oldText;
    memcpy(&oldText, &sound.raw.header[4], 4);
    moved.header += text + sound.raw.header.substr(8 + size_t(oldText));
    const std::string stale = dir.file("stale.bam");
    writeBgzf(stale, moved.all(), 0);
    hxtest::writeFile(stale + ".bai", sound.bai);
    // An index listing one contig for a file of two.
    const std::string foreign = dir.file("foreign.bam");
    writeBgzf(foreign, sound.raw.all(), 0);
    BamIndex(foreign + ".bai", 1).finish();
    const std::string fifo = dir.file("fifo.bam");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

    struct Case {
        std::string path;
        std::vector<std::string> error;
    };
    const Case cases[] = {
        {stale,
         {"BAM index " + stale + ".bai does not match BAM file " + stale,
          "no readable record at compressed offset 0, byte " +
              std::to_string(sound.raw.header.size()) + " of its block, where the index points"}},
        {foreign,
         {"BAM index " + foreign + ".bai does not match BAM file " + foreign,
          "it lists 1 contigs, the header 2"}},
        {"/dev/null", {"Input /dev/null is not a regular BAM file"}},
        {fifo, {"Input " + fifo + " is not a regular BAM file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string error = fetchError(c.path, 1000);
        for (const std::string& part : c.error)
            EXPECT_NE(std::string::npos, error.find(part)) << error << "\nwanted: " << part;
    }
}

}  // namespace
