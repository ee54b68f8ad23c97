// Whole driver runs over a copy of the simulated reads with one record damaged after the
// file was indexed: each run must stop with an error naming the file and the read, at one
// thread and at eight, and leave no output that looks finished.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BamFileTestSupport.h"

using namespace bamfile;

namespace {

uint16_t get16(const std::string& s, size_t at) {
    uint16_t v;
    memcpy(&v, &s[at], 2);
    return v;
}

// Edits one record of a BAM written without compression (samtools view -u) in place and
// fixes the CRC of its block; every offset, and so the index, stays as it was.
void editRecord(const std::string& path, const std::string& readName,
                const std::function<void(char* record)>& edit) {
    std::string file = hxtest::readFile(path);
    const size_t name = file.find(readName + '\0');
    ASSERT_NE(std::string::npos, name);
    size_t block = 0, size = 0;
    for (; block < file.size(); block += size) {
        size = size_t(get16(file, block + 16)) + 1;  // BSIZE
        if (name < block + size) break;
    }
    // One stored deflate block: 18 header bytes, 5 of stored-block header, the data.
    const size_t data = block + 18 + 5, dataLen = get16(file, block + 19);
    ASSERT_EQ(file[block + 18], 1) << "not one final stored block";
    ASSERT_EQ(dataLen, size - 18 - 5 - 8) << "not one stored block";
    ASSERT_GE(name, data + 36) << "record starts in an earlier block";
    ASSERT_LE(name + readName.size() + 16, data + dataLen) << "record runs into the next block";
    edit(&file[name - 36]);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(&file[data]), uInt(dataLen));
    const uint32_t crc32le = uint32_t(crc);
    memcpy(&file[block + size - 8], &crc32le, 4);
    hxtest::writeFile(path, file);
}

void put32(char* at, int32_t v) { memcpy(at, &v, 4); }

// The first CIGAR word of a record, after the core and the read name.
char* cigarWord(char* record) { return record + 36 + uint8_t(record[12]); }

TEST(BamBadRecordRun, DamagedRecordsStopTheRunWithTheirName) {
    REQUIRE_SAMTOOLS();
    hxtest::TempDir dir;
    const std::string sim = hxtest::dataPath("sim/SIM001.bam");
    const std::string sound = dir.file("sound.bam");
    sh("samtools view -u -o " + q(sound) + " " + q(sim) + " && samtools index " + q(sound));
    // A read in the middle of the first contig (length 300000), the first record of its
    // name (edits find the name's first record), and the read after it.
    std::istringstream view(sh("samtools view " + q(sound) + " | cut -f1,4"));
    std::vector<std::pair<std::string, std::string>> reads;  // name, POS
    for (std::string line; std::getline(view, line);)
        reads.emplace_back(line.substr(0, line.find('\t')), line.substr(line.find('\t') + 1));
    std::set<std::string> seen;
    size_t at = 0;
    for (; at + 1 < reads.size() && (at < 2000 || seen.count(reads[at].first)); ++at)
        seen.insert(reads[at].first);
    ASSERT_LT(at + 1, reads.size());
    const std::string victim = reads[at].first;
    const std::string next = reads[at + 1].first, nextPos = reads[at + 1].second;

    struct Case {
        const char* name;
        std::function<void(char*)> edit;
        std::string error;
        std::string read;  // the read the message names
    };
    const Case cases[] = {
        {"position past the contig's end", [](char* r) { put32(r + 8, 300100); },
         "position 300101 is outside contig chr20_30M of length 300000", victim},
        {"read ahead of the ones after it", [](char* r) { put32(r + 8, 200000); },
         "not sorted by coordinate: chr20_30M:" + nextPos + " comes after chr20_30M:200001", next},
        {"CIGAR operation code 14",
         [](char* r) { *cigarWord(r) = char((*cigarWord(r) & 0xF0) | 14); },
         "CIGAR operation 1 has code 14", victim},
        {"CIGAR query length off by one",
         [](char* r) {
             uint32_t w;
             memcpy(&w, cigarWord(r), 4);
             w -= 1 << 4;
             memcpy(cigarWord(r), &w, 4);
         },
         "differs from sequence length", victim},
    };
    for (const Case& c : cases) {
        const std::string bad = dir.file("bad.bam");
        sh("cp " + q(sound) + " " + q(bad) + " && cp " + q(sound + ".bai") + " " + q(bad + ".bai"));
        editRecord(bad, victim, c.edit);
        for (const char* threads : {"1", "8"}) {
            SCOPED_TRACE(std::string(c.name) + ", -t " + threads);
            const std::string out = dir.file(std::string("out") + threads + ".bam");
            const hxtest::CommandResult r =
                hxtest::run(q(hxtest::driverPath()) + " -r " + q(hxtest::dataPath("sim/ref.fa")) +
                            " -i " + q(bad) + " -t " + threads + " --temp_dir " + q(dir.path()) +
                            " --algo ReadWriter " + q(out) + " </dev/null");
            EXPECT_EQ(255, r.status) << r.err;
            for (const std::string& part :
                 {c.error, "Failed to read " + bad + ": ", "(read " + c.read + ", record at "}) {
                EXPECT_NE(std::string::npos, r.err.find(part)) << r.err << "\nwanted: " << part;
            }
            EXPECT_NE(0, hxtest::run("samtools quickcheck " + q(out)).status);
            EXPECT_NE(0, hxtest::run("test -e " + q(out + ".bai")).status);
        }
    }
}

}  // namespace
