// The BAI file: loading beside its BAM, saving, damaged files, and region queries on
// hand-made bins.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/Exception.h"
#include "readdata/bam/BamFileTestSupport.h"
#include "readdata/bam/BamIndex.h"

using namespace bamfile;

namespace {

const std::string kBam = hxtest::dataPath("sim/SIM001.bam");

TEST(BamIndex, SaveWritesBackWhatWasLoaded) {
    hxtest::TempDir dir;
    BamIndex index(kBam, "0");
    EXPECT_EQ(17678u, index.indexedReadCount());
    EXPECT_EQ(72u, index.noCoorCount());
    // Bins are saved in bin order (samtools keeps its own order), so compare the contents,
    // then the bytes of a second save.
    index.save(dir.file("x.bam.bai"));
    BamIndex reloaded(dir.file("x.bam"), "0");
    EXPECT_TRUE(index.compare(reloaded, stderr));
    reloaded.save(dir.file("again.bai"));
    EXPECT_EQ(hxtest::readFile(dir.file("x.bam.bai")), hxtest::readFile(dir.file("again.bai")));
    EXPECT_EQ(hxtest::readFile(kBam + ".bai").size(),
              hxtest::readFile(dir.file("again.bai")).size());
}

TEST(BamIndex, LoadsBesideTheBamAndRefusesDamagedFiles) {
    hxtest::TempDir dir;
    const std::string bai = hxtest::readFile(kBam + ".bai");
    std::string bam = dir.file("x.bam");
    hxtest::writeFile(bam, hxtest::readFile(kBam));

    // x.bai serves x.bam when x.bam.bai is missing.
    hxtest::writeFile(dir.file("x.bai"), bai);
    EXPECT_EQ(17678u, BamIndex(bam, "0").indexedReadCount());

    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // empty: loads
        uint64_t reads;
    };
    std::string hugeBins = bai.substr(0, 8) + std::string("\xff\xff\xff\x0f", 4) + bai.substr(12);
    const Case cases[] = {
        {"no trailing count", bai.substr(0, bai.size() - 8), "", 17678u - 72u},
        {"cut in a chunk list", bai.substr(0, 100), "corrupted/truncated file", 0},
        {"cut in the magic", bai.substr(0, 3), "Incorrect bam index file format", 0},
        {"foreign file", "TBI\1" + bai.substr(4), "Incorrect bam index file format", 0},
        {"bin count beyond the file", hugeBins, "corrupted/truncated file", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hxtest::writeFile(bam + ".bai", c.bytes);
        try {
            BamIndex index(bam, "0");
            EXPECT_EQ("", c.error);
            EXPECT_EQ(c.reads, index.indexedReadCount());
        } catch (const Exception& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.error)) << e.what();
            EXPECT_NE(std::string::npos, std::string(e.what()).find(bam + ".bai")) << e.what();
        }
    }
}

TEST(BamIndex, QueryJoinsAndDropsChunks) {
    BamIndex index("unused.bai", 2);
    BamBinMap& bins = index.bins()[0];
    // Bin 4681 (window 0) and bin 0; a chunk inside another and two that touch.
    bins[4681] = {{100, 200}, {200, 300}, {900, 1000}};
    bins[0] = {{120, 150}, {5000, 6000}};
    bins[kBaiMetaBin] = {{100, 6000}, {5, 0}};
    index.linear()[0] = {0, 950};
    BamChunkList chunks;
    EXPECT_EQ(0, index.queryChunks(0, 0, 100, chunks));
    using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
    Pairs got;
    for (const BamChunk& c : chunks) got.emplace_back(c.beg, c.end);
    EXPECT_EQ((Pairs{{100, 300}, {900, 1000}, {5000, 6000}}), got);
    // Past the linear list: its last entry (950) is the least offset, so chunks ending
    // before it are left out.
    chunks.clear();
    EXPECT_EQ(0, index.queryChunks(0, 100000, 100010, chunks));
    ASSERT_EQ(1u, chunks.size());
    EXPECT_EQ(5000u, chunks[0].beg);
    // A contig without bins, a contig the index does not have, no contig, a reversed range.
    chunks.clear();
    EXPECT_EQ(0, index.queryChunks(1, 0, 100, chunks));
    EXPECT_EQ(0, index.queryChunks(7, 0, 100, chunks));
    EXPECT_TRUE(chunks.empty());
    EXPECT_EQ(1, index.queryChunks(-1, 0, 100, chunks));
    EXPECT_EQ(1, index.queryChunks(0, 100, 50, chunks));
    EXPECT_EQ(5u, index.indexedReadCount());
}

TEST(BamIndex, FileWhoseReadsAllLackCoordinates) {
    REQUIRE_SAMTOOLS();
    hxtest::TempDir dir;
    std::string bam = samToBam(dir, "unplaced",
                               "@SQ\tSN:a\tLN:1000\nn1\t4\t*\t0\t0\t*\t*\t0\t0\tAC\tII\n"
                               "n2\t4\t*\t0\t0\t*\t*\t0\t0\tGT\tII\n");
    BamIndex built(bam, "2");
    EXPECT_TRUE(built.bins()[0].empty());
    EXPECT_EQ(2u, built.noCoorCount());
    EXPECT_EQ(-1, built.lastOffset().first);

    std::unique_ptr<BAMHandle> h = BAMHandle::open(bam, nullptr, true);
    ASSERT_NE(nullptr, h->getHeader());
    auto state = h->newFetchState();
    state->setRegion(-1, 0, 0, 0);
    std::string names;
    for (; state->cur; state->next()) names += bam_qname(state->cur);
    EXPECT_EQ("n1n2", names);
}

TEST(BamIndex, PrintsWhenAsked) {
    BamIndex index(kBam, "0");
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    index.print(out);  // not asked: nothing
    setenv("bam_index_print", "1", 1);
    index.print(out);
    unsetenv("bam_index_print");
    fclose(out);
    std::string printed(text, size);
    free(text);
    EXPECT_EQ(0u, printed.find("n = 2\ni = 0\n    imap[0].size = "));
    EXPECT_NE(std::string::npos, printed.find("        key = 37450 value = \n"));
    EXPECT_NE(std::string::npos, printed.find("    lmap[1].size() = "));
}

}  // namespace
