// Errors of damaged or foreign compressed files name the file and the block: flipped deflate
// data and a bad CRC in a BAM that samtools wrote, a plain gzip file where BGZF is needed,
// an unknown bgzf_codec value.
#include <gtest/gtest.h>

#include <string>

#include "base/Exception.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/bgzf/BgzfTestData.h"
#include "readdata/io/IOHandle.h"
#include "support/TestSupport.h"

namespace {

using bgzftest::blocksOf;
using hxtest::shellQuote;

// Reads the file through BGZF to its end: the error text, empty when it read cleanly.
std::string bgzfReadError(const std::string& path) {
    auto h = std::make_unique<BGZFHandle>(IOHandle::open(path, "r"), -1);
    int64_t status;
    bgzftest::readAll(*h, &status);
    return status < 0 ? h->errorText() : "";
}

// Reads the BAM header and every record: the first error text, empty when none.
std::string bamReadError(const std::string& path) {
    std::unique_ptr<BAMHandle> in = BAMHandle::open(path, nullptr, false);
    if (in->readHeader() != 0) return in->errorText();
    BamRecord* b = bam_alloc();
    int64_t n;
    while ((n = in->readRecord(&b)) > 0) {
    }
    bam_free(b);
    return n < 0 ? in->errorText() : "";
}

TEST(BgzfErrorPlace, DamagedBlocksNameTheFileAndTheBlockOffset) {
    hxtest::TempDir dir;
    const std::string good = hxtest::readFile(hxtest::dataPath("sim/SIM001.bam"));
    const auto blocks = blocksOf(good);
    ASSERT_GT(blocks.size(), 6u);
    // Well past the BAM header, so that the damage shows while reading records.
    const bgzftest::RawBlock& hit = blocks[5];
    const std::string offset = std::to_string(hit.offset);
    const size_t deflateByte = hit.offset + 18;
    const size_t crcByte = hit.offset + size_t(hit.size) - 8;
    struct Case {
        const char* name;
        size_t at;
        char value;
        std::string text;  // "%s" stands for the path
    } cases[] = {
        // A reserved deflate block type: no codec can inflate it.
        {"deflate data", deflateByte, char(good[deflateByte] | 0x06),
         "zlib error in %s at block offset " + offset},
        {"CRC-32", crcByte, char(good[crcByte] ^ 0x10),
         "CRC-32 mismatch in the block at offset " + offset + " in %s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.value, good[c.at]);
        std::string path = dir.file(std::string(c.name) == "CRC-32" ? "crc.bam" : "flip.bam");
        std::string bad = good;
        bad[c.at] = c.value;
        hxtest::writeFile(path, bad);
        std::string want = c.text;
        want.replace(want.find("%s"), 2, path);
        EXPECT_EQ(bgzfReadError(path), want);
        EXPECT_EQ(bamReadError(path), "corrupted or truncated: " + want);
    }
    // Undamaged, the file reads to its end both ways.
    std::string whole = dir.file("good.bam");
    hxtest::writeFile(whole, good);
    EXPECT_EQ(bgzfReadError(whole), "");
    EXPECT_EQ(bamReadError(whole), "");
    // The same damage in the first block of a ".gz" file, read through the opener that
    // picks BGZF by the name.
    std::string gz = dir.file("first.vcf.gz");
    std::string bad = good;
    bad[18] = char(good[18] | 0x06);
    ASSERT_NE(bad[18], good[18]);
    hxtest::writeFile(gz, bad);
    auto in = IOHandle::openDecompressed(gz, "r");
    ASSERT_TRUE(in) << IOHandle::openErrorText(gz);
    char c;
    EXPECT_EQ(in->read(&c, 1), -1);
    EXPECT_EQ(in->errorText(), "zlib error in " + gz + " at block offset 0");
}

TEST(BgzfErrorPlace, PlainGzipIsNamedWhereBgzfIsNeeded) {
    ASSERT_TRUE(hxtest::haveTool("gzip")) << "gzip not installed";
    ASSERT_TRUE(hxtest::haveTool("bgzip")) << "bgzip not installed (scripts/install-deps)";
    hxtest::TempDir dir;
    const std::string text = "chr1\t100\t200\nchr2\t300\t400\n";
    hxtest::writeFile(dir.file("a.bed"), text);
    const std::string bed = dir.file("a.bed.gz");
    const std::string bam = dir.file("a.bam");
    const std::string bgzipped = dir.file("b.bed.gz");
    const std::string src = shellQuote(dir.file("a.bed"));
    auto made = hxtest::run("gzip -c " + src + " > " + shellQuote(bed) + " && gzip -c " + src +
                            " > " + shellQuote(bam) + " && bgzip -c " + src + " > " +
                            shellQuote(bgzipped));
    ASSERT_EQ(made.status, 0) << made.err;
    auto plain = [](const std::string& path) {
        return "corrupted or invalid header (not BGZF: plain gzip) in " + path +
               " at block offset 0";
    };

    // Opened by its name as BGZF, it fails at the first read.
    auto gz = IOHandle::openDecompressed(bed, "r");
    ASSERT_TRUE(gz) << IOHandle::openErrorText(bed);
    char c;
    EXPECT_EQ(gz->read(&c, 1), -1);
    EXPECT_EQ(gz->errorText(), plain(bed));

    EXPECT_EQ(bgzfReadError(bed), plain(bed));
    EXPECT_EQ(bamReadError(bam), "Invalid BAM header (" + plain(bam) + ")");

    // What bgzip writes is BGZF and reads back as written.
    auto in = IOHandle::openDecompressed(bgzipped, "r");
    ASSERT_TRUE(in) << IOHandle::openErrorText(bgzipped);
    std::string got(100, '\0');
    ASSERT_EQ(in->read(&got[0], got.size()), int64_t(text.size()));
    EXPECT_EQ(got.substr(0, text.size()), text);
}

TEST(BgzfCodecName, UnknownValuesAreRefused) {
    struct {
        const char* name;
        BgzfCodec codec;
    } known[] = {{nullptr, BgzfCodec::kLibdeflate},
                 {"libdeflate", BgzfCodec::kLibdeflate},
                 {"zlib", BgzfCodec::kZlib}};
    for (const auto& k : known) {
        EXPECT_EQ(bgzfCodecFromName(k.name), k.codec) << (k.name ? k.name : "(unset)");
    }
    for (const char* bad : {"", "ZLIB", "gzip", "libdeflate "}) {
        try {
            bgzfCodecFromName(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const InvalidArgument& e) {
            std::string what = e.what();
            EXPECT_NE(what.find("bgzf_codec"), std::string::npos) << what;
            EXPECT_NE(what.find("'" + std::string(bad) + "'"), std::string::npos) << what;
            EXPECT_NE(what.find("zlib or libdeflate"), std::string::npos) << what;
        }
    }
    // The driver stops at its first compressed file with that message.
    hxtest::TempDir dir;
    auto r = hxtest::run("bgzf_codec=bogus " + shellQuote(hxtest::driverPath()) + " -r " +
                         shellQuote(hxtest::dataPath("sim/ref.fa")) + " -i " +
                         shellQuote(hxtest::dataPath("sim/SIM001.bam")) + " --temp_dir " +
                         shellQuote(dir.path()) + " --algo ReadWriter " +
                         shellQuote(dir.file("out.bam")) + " </dev/null");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Unknown value 'bogus' of the environment variable bgzf_codec: use zlib "
                         "or libdeflate"),
              std::string::npos)
        << r.err;
}

}  // namespace
