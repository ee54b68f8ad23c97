// BAM files written by samtools, read and rewritten by us: samtools must see the same header
// and records, and accept the file.
#include <gtest/gtest.h>

#include "base/ThreadCoop.h"
#include "readdata/bam/BamFileTestSupport.h"

using namespace bamfile;

namespace {

// Every auxiliary type, unmapped reads placed by their mates, reads without coordinates,
// no qualities, no sequence, a long deletion and a spliced read.
const char* const kTinySam =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:c1\tLN:50000\n"
    "@SQ\tSN:c2\tLN:2000\n"
    "@SQ\tSN:empty\tLN:100\n"
    "@RG\tID:g1\tSM:s1\n"
    "@CO\tfree text\n"
    "r1\t99\tc1\t100\t60\t10M\t=\t300\t210\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g1\tNM:i:0\tXa:A:x\t"
    "Xc:i:-5\tXs:i:-300\tXi:i:70000\tXf:f:1.5\tXh:H:1AE301\tXb:B:c,-1,2\tXB:B:S,1,65535\t"
    "XI:B:i,-7,8\tXF:B:f,0.5,2.25\n"
    "r2\t0\tc1\t150\t0\t3S4M2000D3M\t*\t0\t0\tACGTACGTAC\t*\n"
    "r3\t0\tc1\t16384\t30\t5M100N5M\t*\t0\t0\tAAAAACCCCC\tFFFFFFFFFF\n"
    "r1\t147\tc1\t300\t60\t10M\t=\t100\t-210\tTTTTTTTTTT\t##########\n"
    "u1\t69\tc1\t300\t0\t*\t=\t300\t0\tACGT\tIIII\n"
    "r4\t16\tc2\t1\t10\t4M\t*\t0\t0\t*\t*\n"
    "n1\t4\t*\t0\t0\t*\t*\t0\t0\tACGTN\tIIIII\n"
    "n2\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n";

TEST(BamRoundTrip, RewrittenFilesMatchSamtools) {
    REQUIRE_SAMTOOLS();
    hxtest::TempDir dir;
    thread_coop pool;
    for (int i = 0; i < 3; ++i) pool.addWorker([](int) {});
    const std::string inputs[] = {samToBam(dir, "tiny", kTinySam),
                                  hxtest::dataPath("sim/SIM001.bam")};
    for (const std::string& in : inputs) {
        for (thread_coop* p : {static_cast<thread_coop*>(nullptr), &pool}) {
            SCOPED_TRACE(in + (p ? " pooled" : " direct"));
            std::string out = dir.file(p ? "pooled.bam" : "direct.bam");
            rewrite(in, out, p);
            EXPECT_EQ(sh("samtools view --no-PG -H " + q(in)),
                      sh("samtools view --no-PG -H " + q(out)));
            EXPECT_EQ(sh("samtools view --no-PG " + q(in)), sh("samtools view --no-PG " + q(out)));
            EXPECT_EQ(0, hxtest::run("samtools quickcheck " + q(out)).status);
        }
        // The index written with the file answers regions as samtools does on the input.
        std::unique_ptr<BAMHandle> h = BAMHandle::open(dir.file("pooled.bam"), nullptr, true);
        ASSERT_NE(nullptr, h->getHeader());
        std::vector<Region> regions = randomRegions(h->getHeader(), 100, 3);
        std::string got;
        for (const std::string& block : ourRegions(*h, regions)) got += block;
        EXPECT_EQ(samtoolsRegionsJoined(in, h->getHeader(), regions), got);
        // Compression moved to the pool changes nothing in the file or its index.
        EXPECT_EQ(hxtest::readFile(dir.file("direct.bam")),
                  hxtest::readFile(dir.file("pooled.bam")));
        EXPECT_EQ(hxtest::readFile(dir.file("direct.bam.bai")),
                  hxtest::readFile(dir.file("pooled.bam.bai")));
    }
    pool.join();
}

TEST(BamRoundTrip, HeaderWithoutContigsOrText) {
    REQUIRE_SAMTOOLS();
    hxtest::TempDir dir;
    BamHeader* empty = bam_header_alloc();
    std::string out = dir.file("empty.bam");
    {
        BamWriter writer(out, {});
        writer.open(nullptr, empty, true, false);
        ASSERT_EQ(0, writer.done());
    }
    std::unique_ptr<BAMHandle> in = BAMHandle::open(out, nullptr, false);
    BamHeader* h = in->getHeader();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, h->n_targets);
    EXPECT_EQ(0u, h->l_text);
    EXPECT_STREQ("", h->text);
    EXPECT_EQ(0, bam_header_cmp(h, empty));
    // The header ends its own block: the first record starts a new one.
    {
        BAMImpl raw(dir.file("raw.bam"));
        raw.open("w");
        raw.setHeader(h);
        ASSERT_EQ(0, raw.writeHeader());
        EXPECT_EQ(int64_t(hxtest::readFile(out).size() - 28) << 16, raw.tell());
    }
    // -u: a file without contigs is valid only as unmapped input.
    EXPECT_EQ(0, hxtest::run("samtools quickcheck -u " + q(out)).status);
    bam_header_destroy(empty);
}

}  // namespace
