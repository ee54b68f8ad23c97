// The shared reference cache: span requests reuse cached bases, whole contigs load once for
// every thread, and a reference that cannot deliver (short file, zero-length contig) answers
// null or empty instead of ending the process or leaving waiters hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "readdata/cram/CramRef.h"
#include "readdata/fasta/FAHandle.h"
#include "support/TestSupport.h"

namespace {

// A FASTA of known bases: contig "a" of 50000 pseudo-random bases, "empty" of none, "b" of 70.
struct Fasta {
    hxtest::TempDir dir;
    std::string path = dir.file("ref.fa");
    std::string a, b;
    explicit Fasta(bool lieInIndex = false) {
        uint32_t x = 12345;
        for (int i = 0; i < 50000; ++i) {
            x = x * 1103515245u + 12345u;
            a += "ACGT"[(x >> 16) & 3];
        }
        b = std::string(70, 'G');
        std::string text = ">a\n";
        for (size_t i = 0; i < a.size(); i += 60) text += a.substr(i, 60) + "\n";
        text += ">empty\n>b\n" + b.substr(0, 60) + "\n" + b.substr(60) + "\n";
        hxtest::writeFile(path, text);
        hxtest::CommandResult r = hxtest::run("samtools faidx " + path);
        EXPECT_EQ(r.status, 0) << r.err;
        // samtools leaves zero-length contigs out of the index; ours reads them.
        const size_t emptyAt = text.find(">empty\n") + 7;
        hxtest::writeFile(path + ".fai", hxtest::readFile(path + ".fai") + "empty\t0\t" +
                                             std::to_string(emptyAt) + "\t60\t61\n");
        if (lieInIndex) {
            // The index promises more bases of "b" than the file holds.
            std::string fai = hxtest::readFile(path + ".fai");
            size_t at = fai.find("b\t70\t");
            fai.replace(at, 5, "b\t9000\t");
            hxtest::writeFile(path + ".fai", fai);
        }
    }
};

TEST(CramRef, SpanRequestsReuseCachedBases) {
    Fasta f;
    FAHandle fa(f.path);
    CramRef* root = CramRef::getForReference(&fa);
    EXPECT_EQ(root, CramRef::getForReference(&fa));

    const char* p = root->fetchRegion("a", 100, 200, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 100), f.a.substr(100, 100));
    const int64_t reads = root->counters().reads;
    // Inside the cached span (at least 16384 bases were read): same bases, no read.
    const char* q = root->fetchRegion("a", 150, 300, false);
    EXPECT_EQ(q, p + 50);
    EXPECT_EQ(root->counters().reads, reads);
    // Extending past it reads only the tail; the bases still match.
    const char* r = root->fetchRegion("a", 16000, 40000, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r, 24000), f.a.substr(16000, 24000));
    EXPECT_EQ(root->counters().readLength, 16384 + 40000 - 16484);
    // Clamped at the contig end.
    int64_t avail = 0;
    const char* t = root->fetchRegion("a", 49990, 60000, false, &avail);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(avail, 50000);
    EXPECT_EQ(std::string(t, 10), f.a.substr(49990));
    for (const char* x : {p, q, r, t}) root->release(x);
    root->release(p);  // a second release finds nothing
    EXPECT_THROW(root->fetchRegion("nope", 0, 10, false), RuntimeError);

    // Whole-contig requests, also of a zero-length contig, switch the root to whole mode.
    const char* w = root->fetchRegion("empty", 0, 0, true, &avail);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(avail, 0);
    const char* wb = root->fetchRegion("b", 0, 70, false, &avail);
    ASSERT_NE(wb, nullptr);
    EXPECT_EQ(std::string(wb, 70), f.b);

    // Destroying the cache enters its counters in the statistics table under its path.
    const CramRef::Counters c = root->counters();
    CramRef::releaseForReference(&fa);
    const std::string want = "CramRef stat: total " + std::to_string(c.gets) + "/" +
                             std::to_string(c.getLength) + " gets/len " + std::to_string(c.reads) +
                             "/" + std::to_string(c.readLength) + " reads/len " +
                             std::to_string(c.purges) + " purges, " + f.path;
    int found = 0;
    for (const std::string& line : cramRefStatLines()) found += line == want;
    EXPECT_EQ(found, 1) << want;
    EXPECT_GT(c.gets, 0);
}

// Eight threads, on the root and on children, read both contigs whole and in spans; a cache
// destroyed while loads are pending cancels them.
TEST(CramRef, ThreadsShareWholeContigs) {
    Fasta f;
    FAHandle fa(f.path);
    CramRef* root = CramRef::getForReference(&fa);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            CramRef* cache = t % 2 ? CramRef::cloneForThread(root) : root;
            for (int i = 0; i < 50; ++i) {
                const int64_t start = (i * 997 + t * 131) % 49000;
                const bool whole = (i + t) % 3 == 0;
                const char* p = cache->fetchRegion("a", start, start + 1000, whole);
                if (!p || std::string(p, 1000) != f.a.substr(size_t(start), 1000)) ++wrong;
                cache->release(p);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Closing the handle drops its root cache and the children with it.
    CramRef::releaseForReference(&fa);
    CramRef* fresh = CramRef::getForReference(&fa);
    EXPECT_EQ(fresh->counters().gets, 0);
}

TEST(CramRef, IndexPromisingMoreBasesFailsWithoutHanging) {
    Fasta f(true);
    FAHandle fa(f.path);
    CramRef* root = CramRef::getForReference(&fa);
    EXPECT_EQ(root->fetchRegion("b", 0, 100, false), nullptr);
    // Every waiter of a failed whole-contig load wakes with null, in any thread.
    std::vector<std::thread> threads;
    std::atomic<int> nulls{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            if (!root->fetchRegion("b", 0, 9000, true)) ++nulls;
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(nulls.load(), 4);
    // Contigs the file does hold still load.
    const char* a = root->fetchRegion("a", 0, 50000, true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a, 50000), f.a);
}

}  // namespace
