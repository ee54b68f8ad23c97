#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/AlgoReadFilterChain.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadHeaderTestSupport.h"
#include "support/LogLines.h"

namespace {

// A copy that counts how many copies are alive.
class CountedRead : public BAMRead {
public:
    explicit CountedRead(const BAMRead& r) : BAMRead(&r.bam, r.readGroup, 0) { ++live; }
    ~CountedRead() override { --live; }
    static int live;
};
int CountedRead::live = 0;

// Drops reads named "drop*", replaces reads named "copy*" by a counted copy, passes the
// rest; logs "<filter name>/<read name>" for every read it sees.
class ChainTestTransform : public ReadFilter {
public:
    explicit ChainTestTransform(std::string name) : ReadFilter(std::move(name)) {}
    Read* apply(Read* read) override {
        seen.push_back(name + "/" + read->name);
        if (strncmp(read->name, "drop", 4) == 0) return nullptr;
        if (strncmp(read->name, "copy", 4) == 0)
            return new CountedRead(*static_cast<BAMRead*>(read));
        return read;
    }
    std::unique_ptr<ReadFilter> clone(FAHandle*) const override {
        return std::make_unique<ChainTestTransform>(name);
    }
    static void printHelp(const char*) {}
    static std::vector<std::string> seen;
};
std::vector<std::string> ChainTestTransform::seen;
TemplateReadFilterBuilder<ChainTestTransform> chainTestBuilder("ChainTestTransform", false);

std::string samRead(const std::string& name, int flag, const std::string& contig, int pos, int mapq,
                    int length) {
    return name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos) + "\t" +
           std::to_string(mapq) + "\t" + std::to_string(length) + "M\t*\t0\t0\t" +
           std::string(size_t(length), 'A') + "\t" + std::string(size_t(length), 'I') +
           "\tRG:Z:g\n";
}

std::vector<std::string> names(const std::vector<Read*>& list) {
    std::vector<std::string> out;
    for (const Read* r : list) out.push_back(r->name);
    return out;
}

class AlgoReadFilterChainTest : public testing::Test {
protected:
    void SetUp() override {
        if (!hxtest::haveTool("samtools")) FAIL() << "samtools is not installed";
        // 1-based positions; chr1 reads end at pos + 9 except "short".
        bam_ = headertest::samToIndexedBam(
            dir_, "in",
            "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:1000\n"
            "@RG\tID:g\tSM:s\n" +
                samRead("keep1", 0, "chr1", 11, 60, 10) + samRead("lowq", 0, "chr1", 21, 10, 10) +
                samRead("short", 0, "chr1", 31, 60, 5) + samRead("copy1", 0, "chr1", 46, 60, 10) +
                samRead("drop1", 0, "chr1", 51, 60, 10) + samRead("dup", 1024, "chr1", 61, 60, 10) +
                samRead("span", 0, "chr1", 95, 60, 10) + samRead("far", 0, "chr1", 301, 60, 10) +
                samRead("keep2", 0, "chr2", 51, 60, 10));
        handle_ = BAMHandle::open(bam_, nullptr, true);
        cache_ = std::make_unique<ReadCache>(std::vector<BAMHandle*>{handle_.get()},
                                             std::vector<std::unique_ptr<ReadHeaderModifier>>{});
        ctx_.readCache = cache_.get();
        ChainTestTransform::seen.clear();
    }

    // An engine: its own read cache and its clone of the chain.
    struct Engine {
        Engine(const AlgoReadFilterChain& master, const ReadCache& primary)
            : cache(primary.clone(nullptr)) {
            ctx.readCache = cache.get();
            chain = master.clone(&ctx);
        }
        std::vector<std::string> window(uint32_t start, uint32_t end) {
            cache->advance(start, end);
            std::vector<Read*> list;
            const size_t n = chain->fetch(start, end, list);
            EXPECT_EQ(n, list.size());
            got = list;
            return names(list);
        }
        std::unique_ptr<ReadCache> cache;
        AlgoContext ctx;
        std::unique_ptr<AlgoReadFilterChain> chain;
        std::vector<Read*> got;
    };

    std::unique_ptr<AlgoReadFilterChain> master(bool withFilters) {
        auto chain = std::make_unique<AlgoReadFilterChain>(algoName_, &ctx_, 0x400);
        if (withFilters) {
            EXPECT_TRUE(chain->add("MapQualFilter", "min_map_qual=20"));
            EXPECT_TRUE(chain->add("ReadLengthFilter", "min_read_len=8"));
            EXPECT_TRUE(chain->add("ChainTestTransform", nullptr));
        }
        return chain;
    }

    hxtest::TempDir dir_;
    std::string bam_;
    std::string algoName_ = "TestAlgo";
    std::unique_ptr<BAMHandle> handle_;
    std::unique_ptr<ReadCache> cache_;
    AlgoContext ctx_;
};

}  // namespace

TEST_F(AlgoReadFilterChainTest, OverlappingWindowsFilterEachReadOnce) {
    struct Window {
        uint32_t start, end;
        std::vector<std::string> withFilters;
        std::vector<std::string> withoutFilters;  // what the cache gives for the mask
    };
    const std::vector<Window> windows = {
        {0, 100, {"keep1", "copy1", "span"}, {"keep1", "lowq", "short", "copy1", "drop1", "span"}},
        {50, 150, {"copy1", "span"}, {"copy1", "drop1", "span"}},
        {54, 160, {"copy1", "span"}, {"copy1", "drop1", "span"}},
        {100, 200, {"span"}, {"span"}},
        {300, 400, {"far"}, {"far"}},
    };
    for (bool withFilters : {true, false}) {
        SCOPED_TRACE(withFilters);
        std::unique_ptr<AlgoReadFilterChain> m = master(withFilters);
        Engine e(*m, *cache_);
        e.cache->setContig("chr1");
        Read* copy = nullptr;
        for (const Window& w : windows) {
            SCOPED_TRACE(w.start);
            EXPECT_EQ(withFilters ? w.withFilters : w.withoutFilters, e.window(w.start, w.end));
            if (!withFilters) continue;
            // The copy is the same object in every window, never the cache's read.
            for (Read* r : e.got) {
                if (strcmp(r->name, "copy1") != 0) continue;
                EXPECT_EQ(copy ? copy : r, r);
                copy = r;
                std::vector<Read*> raw;
                e.cache->fetch(w.start, w.end, 0, raw);
                EXPECT_EQ(raw.end(), std::find(raw.begin(), raw.end(), r));
            }
        }
        if (withFilters) {
            // Reads the first filters dropped never reach the last one; the others reach it
            // once however many windows hold them.
            EXPECT_EQ((std::vector<std::string>{
                          "TestAlgo:ChainTestTransform/keep1", "TestAlgo:ChainTestTransform/copy1",
                          "TestAlgo:ChainTestTransform/drop1", "TestAlgo:ChainTestTransform/span",
                          "TestAlgo:ChainTestTransform/far"}),
                      ChainTestTransform::seen);
        }
        // Once the windows have moved past it, the copy is gone.
        EXPECT_EQ(0, CountedRead::live);
    }
}

TEST_F(AlgoReadFilterChainTest, AdvanceForgetsEndedReadsAndDeletesOnlyCopies) {
    std::unique_ptr<AlgoReadFilterChain> m = master(true);
    Engine e(*m, *cache_);
    e.cache->setContig("chr1");
    e.window(0, 100);
    EXPECT_EQ(1, CountedRead::live);
    // Outcomes: keep1, lowq, short, copy1, drop1, span (the masked dup is never fetched).
    EXPECT_EQ(6u, e.chain->outcomeCount());
    struct Step {
        uint32_t position;
        size_t outcomes;
        int liveCopies;
    };
    // copy1 covers [45, 55), drop1 [50, 60), span [94, 104): the walk stops at reads starting at or
    // after the position and keeps those reaching past it.
    for (const Step& s : {Step{45, 3, 1}, Step{55, 2, 0}, Step{100, 1, 0}, Step{104, 0, 0}}) {
        SCOPED_TRACE(s.position);
        e.chain->advance(s.position);
        EXPECT_EQ(s.outcomes, e.chain->outcomeCount());
        EXPECT_EQ(s.liveCopies, CountedRead::live);
    }
    // The cache's reads are untouched: the window still hands them out.
    std::vector<Read*> raw;
    e.cache->fetch(0, 100, 0x400, raw);
    EXPECT_EQ((std::vector<std::string>{"keep1", "lowq", "short", "copy1", "drop1", "span"}),
              names(raw));
    // A read forgotten while still in the window runs through the chain again.
    ChainTestTransform::seen.clear();
    EXPECT_EQ((std::vector<std::string>{"copy1", "span"}), e.window(50, 150));
    EXPECT_EQ((std::vector<std::string>{"TestAlgo:ChainTestTransform/copy1",
                                        "TestAlgo:ChainTestTransform/drop1",
                                        "TestAlgo:ChainTestTransform/span"}),
              ChainTestTransform::seen);
    e.chain.reset();
    EXPECT_EQ(0, CountedRead::live);
}

TEST_F(AlgoReadFilterChainTest, ClonesKeepTheirOwnOutcomesAndCopies) {
    std::unique_ptr<AlgoReadFilterChain> m = master(true);
    Engine a(*m, *cache_), b(*m, *cache_);
    a.cache->setContig("chr1");
    b.cache->setContig("chr1");
    EXPECT_EQ((std::vector<std::string>{"keep1", "copy1", "span"}), a.window(0, 100));
    EXPECT_EQ((std::vector<std::string>{"keep1", "copy1", "span"}), b.window(0, 100));
    // Each clone ran its own filter clones, and made its own copy.
    EXPECT_EQ(8u, ChainTestTransform::seen.size());
    EXPECT_EQ(2, CountedRead::live);
    EXPECT_NE(a.got[1], b.got[1]);
    a.chain.reset();
    EXPECT_EQ(1, CountedRead::live);
    EXPECT_EQ((std::vector<std::string>{"keep1", "copy1", "span"}), b.window(0, 100));
    EXPECT_EQ(8u, ChainTestTransform::seen.size());
}

TEST_F(AlgoReadFilterChainTest, FreedReadsNeverGetTheirOldOutcome) {
    std::unique_ptr<AlgoReadFilterChain> m = master(true);
    Engine e(*m, *cache_);
    // chr1's drop1 and chr2's keep2 cover the same [50, 60). A new contig or a window moved
    // back frees the whole window, and a new read may then take a freed read's address, so
    // that only the read's identity, not its span, told the two apart.
    struct Step {
        const char* contig;
        uint32_t start;
        std::vector<std::string> reads;
        size_t outcomes;  // after the step: the window's reads only
    };
    const std::vector<Step> steps = {
        {"chr1", 50, {"copy1"}, 2},  // drop1 dropped
        {"chr2", 50, {"keep2"}, 1}, {"chr1", 50, {"copy1"}, 2}, {"chr1", 0, {"keep1"}, 1},
        {"chr1", 44, {"copy1"}, 2}, {"chr2", 40, {"keep2"}, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.contig) + ":" + std::to_string(s.start));
        e.cache->setContig(s.contig);
        e.cache->advance(s.start, s.start + 60);
        std::vector<Read*> list;
        e.chain->fetch(s.start, s.start + 20, list);
        EXPECT_EQ(s.reads, names(list));
        for (const Read* r : list) EXPECT_STREQ(s.contig, r->getContigName());
        EXPECT_EQ(s.outcomes, e.chain->outcomeCount());
    }
    e.chain.reset();
    EXPECT_EQ(0, CountedRead::live);
}

TEST_F(AlgoReadFilterChainTest, AddRefusesUnknownAndBadFilters) {
    AlgoReadFilterChain chain(algoName_, &ctx_, 0);
    struct Case {
        const char* name;
        const char* params;
        bool ok;
        const char* printed;
    };
    for (const Case& c : {Case{"NoSuchFilter", nullptr, false, "Unknown ReadFilter NoSuchFilter\n"},
                          Case{"MapQualFilter", "min_map_qual=x", false, "TestAlgo:MapQualFilter"},
                          Case{"ClipPalindromeReadTransform", nullptr, false, ""},
                          Case{"ReadLengthFilter", "max_read_len=50", true, ""}}) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.ok, chain.add(c.name, c.params));
        const std::string printed = hxtest::logMessages(testing::internal::GetCapturedStderr());
        EXPECT_EQ(0u, printed.find(c.printed)) << printed;
    }
    // Only the filter that was created and initialised is in the chain.
    EXPECT_EQ(1u, chain.filterCount());
}
