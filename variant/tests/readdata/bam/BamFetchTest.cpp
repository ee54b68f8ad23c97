// Region fetches through the BAI index against samtools, on an index made by samtools and on
// one made by us, and the fetch state's walking of adjacent windows and unplaced reads.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/Exception.h"
#include "readdata/bam/BamFileTestSupport.h"
#include "readdata/bam/CramProbe.h"

using namespace bamfile;

namespace {

std::string copyInto(const hxtest::TempDir& dir, const std::string& from, const std::string& name) {
    std::string to = dir.file(name);
    hxtest::writeFile(to, hxtest::readFile(from));
    return to;
}

TEST(BamFetch, RandomRegionsMatchSamtoolsWithBothIndexes) {
    REQUIRE_SAMTOOLS();
    hxtest::TempDir dir;
    std::string theirs = copyInto(dir, hxtest::dataPath("sim/SIM001.bam"), "theirs.bam");
    std::string ours = copyInto(dir, theirs, "ours.bam");
    sh("samtools index " + q(theirs));
    {
        BamIndex built(ours, "2");  // scans the file and saves ours.bam.bai
        EXPECT_EQ(17678u, built.indexedReadCount());
    }
    std::unique_ptr<BAMHandle> ref = BAMHandle::open(theirs, nullptr, true);
    const BamHeader* header = ref->getHeader();
    ASSERT_NE(nullptr, header);
    std::vector<Region> regions = randomRegions(header, 200, 17);
    std::string expected = samtoolsRegionsJoined(theirs, header, regions);
    ASSERT_NE("", expected);

    for (const std::string& path : {theirs, ours}) {
        SCOPED_TRACE(path);
        std::unique_ptr<BAMHandle> h = BAMHandle::open(path, nullptr, true);
        ASSERT_NE(nullptr, h->getHeader());
        EXPECT_EQ(17678, h->indexedReadCount());
        std::vector<std::string> got = ourRegions(*h, regions);
        std::string joined;
        for (const std::string& block : got) joined += block;
        if (joined == expected) continue;
        // Find the regions that differ.
        std::vector<std::string> each = samtoolsRegions(theirs, header, regions);
        for (size_t i = 0; i < regions.size(); ++i) {
            EXPECT_EQ(each[i], got[i]) << regionText(header, regions[i]);
        }
    }
    // samtools reads our index as it reads its own.
    EXPECT_EQ(sh("samtools idxstats " + q(theirs)), sh("samtools idxstats " + q(ours)));
}

TEST(BamFetch, TinyFileRegions) {
    REQUIRE_SAMTOOLS();
    hxtest::TempDir dir;
    std::string sam = "@SQ\tSN:a\tLN:100000\n@SQ\tSN:b\tLN:100000\n";
    // Reads around window edges, a deletion spanning windows, reads ending where a region
    // begins, a zero-length alignment, unmapped reads placed by their mates (one with a
    // CIGAR, which still covers one base).
    const char* reads[] = {
        "e1\t0\ta\t16375\t60\t10M\t*\t0\t0\tACGTACGTAC\t*",
        "e2\t0\ta\t16385\t60\t2M40000D2M\t*\t0\t0\tACGT\t*",
        "e3\t0\ta\t990\t60\t10M\t*\t0\t0\tACGTACGTAC\t*",
        "z1\t0\ta\t1000\t60\t4I\t*\t0\t0\tACGT\t*",
        "u1\t73\ta\t1500\t60\t4M\t=\t1500\t0\tACGT\t*",
        "u2\t133\ta\t1500\t0\t*\t=\t1500\t0\tACGT\t*",
        "u3\t4\ta\t3000\t0\t10M\t*\t0\t0\tACGTACGTAC\t*",
        "b1\t0\tb\t1\t60\t4M\t*\t0\t0\tACGT\t*",
    };
    for (const char* r : reads) sam += std::string(r) + "\n";
    std::string bam = samToBam(dir, "edges", sam);
    std::unique_ptr<BAMHandle> h = BAMHandle::open(bam, nullptr, true);
    const BamHeader* header = h->getHeader();
    const std::vector<Region> regions = {
        {0, 999, 1000},    {0, 1000, 1001},   {0, 998, 999},     {0, 16383, 16385},
        {0, 16384, 16385}, {0, 40000, 40001}, {0, 56386, 56388}, {0, 1499, 1500},
        {0, 0, 100000},    {1, 0, 1},         {1, 4, 5},         {0, 90000, 100000},
        {0, 2999, 3000},   {0, 3005, 3006},
    };
    std::vector<std::string> got = ourRegions(*h, regions);
    std::string joined;
    for (const std::string& block : got) joined += block;
    if (joined == samtoolsRegionsJoined(bam, header, regions)) return;
    std::vector<std::string> expected = samtoolsRegions(bam, header, regions);
    for (size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(expected[i], got[i]) << regionText(header, regions[i]);
    }
}

// Every read of a contig once, in file order, through adjacent windows that continue one
// another: after the first window no index query and no seek is needed.
TEST(BamFetch, AdjacentWindowsContinueWithoutSeeking) {
    REQUIRE_SAMTOOLS();
    std::string path = hxtest::dataPath("sim/SIM001.bam");
    std::unique_ptr<BAMHandle> h = BAMHandle::open(path, nullptr, true);
    ASSERT_NE(nullptr, h->getHeader());
    const int tid = 1;
    const int len = int(h->getHeader()->target_len[tid]);
    std::string expected = sh("samtools view " + q(path) + " " + h->getHeader()->target_name[tid] +
                              " | cut -f1,2,4 | tr '\\t' ' '");

    auto state = h->newFetchState();
    std::string got;
    int windows = 0;
    for (int beg = 0; beg < len; beg += 1000, ++windows) {
        state->setRegion(tid, beg, beg + 1000, beg);
        for (; state->cur; state->next()) {
            EXPECT_GE(state->cur->pos, beg);
            got += readLine(state->cur);
        }
    }
    EXPECT_EQ(expected, got);
    const BAMHandle::Counters& c = h->counters();
    EXPECT_EQ(uint64_t(windows), c.fills);
    EXPECT_LE(c.seeks, 1u);  // only the first window seeks
    EXPECT_EQ(0u, c.skipped);

    // The same windows with minStart after every read of the window: nothing, all skipped.
    state = h->newFetchState();
    state->setRegion(tid, 0, 60000, 60000);
    EXPECT_EQ(nullptr, state->cur);
    EXPECT_GT(h->counters().skipped, 0u);
}

TEST(BamFetch, ReadsWithoutCoordinatesAfterAContig) {
    REQUIRE_SAMTOOLS();
    std::string path = hxtest::dataPath("sim/SIM001.bam");
    std::string expected = sh("samtools view " + q(path) + " '*' | cut -f1,2,4 | tr '\\t' ' '");
    // With the contigs' metadata the index knows where these reads begin; without it, the
    // last chunk end is a lower bound to walk on from.
    for (bool metadata : {true, false}) {
        SCOPED_TRACE(metadata);
        std::unique_ptr<BAMHandle> h = BAMHandle::open(path, nullptr, false);
        auto* index = new BamIndex(path, "0");
        if (!metadata) {
            for (BamBinMap& bins : index->bins()) bins.erase(kBaiMetaBin);
        }
        h->setIndex(index);
        ASSERT_NE(nullptr, h->getHeader());
        auto state = h->newFetchState();
        state->setRegion(0, 1000, 2000, 0);
        for (int i = 0; state->cur && i < 3; ++i) state->next();
        std::string got;
        state->setRegion(-1, 0, 0, 0);
        for (; state->cur; state->next()) {
            EXPECT_EQ(-1, state->cur->tid);
            got += readLine(state->cur);
        }
        EXPECT_EQ(expected, got);
        // Asking again does not start over.
        state->setRegion(-1, 0, 0, 0);
        EXPECT_EQ(nullptr, state->cur);
    }
}

TEST(BamFetch, OpenErrors) {
    hxtest::TempDir dir;
    std::string noIndex = copyInto(dir, hxtest::dataPath("sim/SIM001.bam"), "plain.bam");
    struct Case {
        std::string path;
        bool index;
        std::string error;
    };
    const Case cases[] = {
        {dir.file("missing.bam"), false, "Failed to open " + dir.file("missing.bam")},
        {noIndex, true, "Failed to load index file " + dir.file("plain.bai")},
        {hxtest::dataPath("sim/SIM001.cram"), true, "needs the reference"},
    };
    for (const Case& c : cases) {
        try {
            BAMHandle::open(c.path, nullptr, c.index);
            ADD_FAILURE() << c.path << " opened";
        } catch (const Exception& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.error)) << e.what();
        }
    }
    std::unique_ptr<BAMHandle> h = BAMHandle::open(noIndex, nullptr, false);
    auto state = h->newFetchState();
    EXPECT_THROW(state->setRegion(0, 0, 10, 0), RuntimeError);
}

TEST(BamFetch, ClonesReadOnTheirOwn) {
    std::string path = hxtest::dataPath("sim/SIM001.bam");
    std::unique_ptr<BAMHandle> h = BAMHandle::open(path, nullptr, true);
    ASSERT_NE(nullptr, h->getHeader());
    const std::vector<Region> regions = {{0, 5000, 9000}, {1, 100, 20000}, {0, 250000, 250010}};
    std::vector<std::string> expected = ourRegions(*h, regions);
    {
        std::unique_ptr<BAMHandle> clone = h->clone();
        ASSERT_NE(nullptr, clone);
        EXPECT_EQ(expected, ourRegions(*clone, regions));
        EXPECT_EQ(h->index(), clone->index());
    }
    // Over an already open handle, the format chosen by name.
    std::unique_ptr<BAMHandle> over =
        BAMHandle::open(IOHandle::open(path, "r"), path, "bam", nullptr, true);
    ASSERT_NE(nullptr, over->getHeader());
    EXPECT_EQ(expected, ourRegions(*over, regions));
    // A BAM file named CRAM is read as CRAM, and refused as one.
    EXPECT_THROW(BAMHandle::open(IOHandle::open(path, "r"), path, "Cram", nullptr, false),
                 RuntimeError);
}

TEST(BamFetch, CramProbe) {
    hxtest::TempDir dir;
    const std::string version("CRAM\3\0", 6);
    hxtest::writeFile(dir.file("short"), version + std::string(19, 'x'));
    hxtest::writeFile(dir.file("definition"), version + std::string(20, 'x'));
    EXPECT_TRUE(cram_file_probe(hxtest::dataPath("sim/SIM001.cram").c_str()));
    EXPECT_TRUE(cram_file_probe(dir.file("definition").c_str()));
    EXPECT_FALSE(cram_file_probe(dir.file("short").c_str()));
    EXPECT_FALSE(cram_file_probe(dir.file("missing").c_str()));
    EXPECT_FALSE(cram_file_probe(hxtest::dataPath("sim/SIM001.bam").c_str()));
}

}  // namespace
