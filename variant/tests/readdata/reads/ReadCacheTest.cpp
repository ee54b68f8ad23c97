/*
 * Checks ReadCache over several indexed BAM inputs: how their headers merge into one contig list,
 * how a contig is chosen with setContig, filled with advance and read with fetch, and how unplaced
 * reads come in batches through fetchUnmapped and collectReads. Inputs are made with samtools,
 * either from the simulated BAM with renamed contigs or from small SAM texts. Expected reads come
 * from samtools view of the same files. Clones, read transforms, read-group rewriting, missing
 * read groups and bad fill settings in the environment are covered too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/filter/ReadGroupModifier.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadHeaderTestSupport.h"

using headertest::samToIndexedBam;

namespace {

// samtools comes with the test dependencies: without it these tests fail.
#define REQUIRE_SAMTOOLS()                                                        \
    do {                                                                          \
        if (!hxtest::haveTool("samtools")) FAIL() << "samtools is not installed"; \
    } while (0)

// Returns the standard output even when the command fails; the failure is recorded with its stderr
// without stopping the test.
std::string sh(const std::string& command) {
    hxtest::CommandResult r = hxtest::run(command);
    if (r.status != 0) ADD_FAILURE() << command << ": " << r.err;
    return r.out;
}

std::string q(const std::string& s) { return hxtest::shellQuote(s); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::string describe(const Read* r) {
    // Read positions are 0-based, so one is added to match the 1-based POS that samtools prints.
    return std::string(r->name) + " " + std::to_string(r->flag) + " " + std::to_string(r->pos + 1);
}

// "name flag pos" of the reads samtools gives for a region.
std::vector<std::string> samtoolsReads(const std::string& bam, const std::string& region) {
    // Keeps the name, flag and POS columns, joined by spaces the way describe joins them.
    return lines(sh("samtools view " + q(bam) + " " + q(region) + " | cut -f1,2,4 | tr '\\t' ' '"));
}

// Opened inputs with their indexes.
struct Inputs {
    explicit Inputs(const std::vector<std::string>& paths) {
        // The handles stay owned here and the cache gets only raw pointers from list(), so each
        // test keeps Inputs alive as long as its caches.
        for (const std::string& p : paths) handles.push_back(BAMHandle::open(p, nullptr, true));
    }
    std::vector<BAMHandle*> list() const {
        std::vector<BAMHandle*> out;
        for (const auto& h : handles) out.push_back(h.get());
        return out;
    }
    std::vector<std::unique_ptr<BAMHandle>> handles;
};

// Two inputs made from the simulated BAM by renaming its contigs: the first has chr1 and
// chr2, the second chr2 and chr3 (the shared contig with one length in both headers).
class SimPairTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without samtools nothing is built and the pointers stay null; SetUp then fails each test
        // before it touches them.
        if (!hxtest::haveTool("samtools")) return;
        dir_ = new hxtest::TempDir;
        const std::string sim = q(hxtest::dataPath("sim/SIM001.bam"));
        auto make = [&](const std::string& name, const std::string& first,
                        const std::string& second, const std::string& secondLength) {
            std::string bam = dir_->file(name + ".bam");
            // The simulated header is edited with sed to rename its two contigs and set the second
            // one's length, put back on the records with reheader, and the result is indexed.
            sh("samtools view -H " + sim + " | sed -e 's/SN:chr20_30M\\tLN:300000/SN:" + first +
               "\\tLN:300000/' -e 's/SN:chr20_55M\\tLN:200000/SN:" + second +
               "\\tLN:" + secondLength + "/' > " + q(bam + ".h") + " && samtools reheader -P " +
               q(bam + ".h") + " " + sim + " > " + q(bam) + " && samtools index " + q(bam));
            return bam;
        };
        // The first input's chr2 gets LN 300000, the length chr2 keeps in the second input, so
        // both headers agree on it.
        first_ = new std::string(make("a", "chr1", "chr2", "300000"));
        second_ = new std::string(make("b", "chr2", "chr3", "200000"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete first_;
        delete second_;
    }
    void SetUp() override { REQUIRE_SAMTOOLS(); }

    static hxtest::TempDir* dir_;
    static std::string* first_;
    static std::string* second_;
};
hxtest::TempDir* SimPairTest::dir_ = nullptr;
std::string* SimPairTest::first_ = nullptr;
std::string* SimPairTest::second_ = nullptr;

}  // namespace

TEST_F(SimPairTest, MergedContigsOrderAndCounts) {
    Inputs in({*first_, *second_});
    ReadCache cache(in.list(), {});
    const ReadHeader& h = cache.header();
    ASSERT_EQ(3u, h.contigs.size());
    EXPECT_STREQ("chr1", h.contigs[0].name);
    EXPECT_STREQ("chr3", h.contigs[2].name);
    // inputTidOfContig[1] gives, for each merged contig, the second input's tid: chr1 is absent
    // there (-1), chr2 is its tid 0 and chr3 its tid 1.
    EXPECT_EQ((std::vector<int32_t>{-1, 0, 1}), h.inputTidOfContig[1]);
    const int64_t expectedTotal = std::stoll(sh("samtools view -c " + q(*first_))) +
                                  std::stoll(sh("samtools view -c " + q(*second_)));
    EXPECT_EQ(expectedTotal, cache.countIndexedReads());

    // The whole of chr2 in one window: each input's reads in file order, interleaved in
    // coordinate order.
    ASSERT_NE(nullptr, cache.setContig("chr2"));
    cache.advance(0, 300000);
    std::vector<Read*> reads;
    cache.fetch(0, 300000, 0, reads);
    std::vector<std::string> byInput[2];
    for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(1, reads[i]->tid);
        if (i > 0) {
            ASSERT_LE(reads[i - 1]->pos, reads[i]->pos) << i;
        }
        // inputIndex tells which input a read came from, so splitting by it restores each file's
        // order for comparison with samtools.
        byInput[reads[i]->inputIndex].push_back(describe(reads[i]));
    }
    EXPECT_EQ(samtoolsReads(*first_, "chr2"), byInput[0]);
    EXPECT_EQ(samtoolsReads(*second_, "chr2"), byInput[1]);

    // Every contig in walker steps, then the unplaced reads in batches: every record once.
    ReadCache walk(in.list(), {});
    uint64_t seen = 0;
    for (const Contig& c : h.contigs) {
        ASSERT_NE(nullptr, walk.setContig(c.name));
        for (uint32_t s = 0; s < c.length; s += 1000) {
            walk.advance(s, s + 1000);
            std::vector<Read*> list;
            walk.fetch(s, s + 1000, 0, list);
            for (const Read* r : list) {
                // fetch also returns reads that began before s and overlap the step, so each read
                // is counted only in the step holding its start.
                if (uint32_t(r->pos) >= s) ++seen;
                EXPECT_EQ(walk.tid(), r->tid);
                if (r->mtid >= 0) {
                    // In this data every placed mate lies on its read's own contig, so both names
                    // come from the same merged contig.
                    EXPECT_STREQ(r->getContigName(), r->getMateContigName());
                }
            }
        }
    }
    // "NO_COOR" is not a contig, so setContig returns nullptr, yet the cache then serves the
    // unplaced reads through fetchUnmapped.
    EXPECT_EQ(nullptr, walk.setContig("NO_COOR"));
    // Each batch takes up to 50 records, and with no transforms collectReads hands over as many as
    // the batch reported.
    for (size_t n; (n = walk.fetchUnmapped(50)) > 0;) {
        std::vector<Read*> list;
        EXPECT_EQ(n, walk.collectReads(0, list));
        for (const Read* r : list) EXPECT_EQ(-1, r->tid);
        seen += n;
    }
    EXPECT_EQ(uint64_t(expectedTotal), seen);
    EXPECT_EQ(uint64_t(expectedTotal), walk.readCount());
}

TEST_F(SimPairTest, NearWindowsReadOnFarWindowsQueryTheIndex) {
    struct Case {
        uint32_t gap;  // from the previous fill end to the new window start
        bool readsOn;
    };
    // A fresh cache and handle per case start the counters anew: a 5000-base gap is read through,
    // skipping records without a new seek, while a 10000-base gap seeks through the index.
    for (const Case& c : {Case{5000, true}, Case{10000, false}}) {
        SCOPED_TRACE(c.gap);
        Inputs in({*first_});
        ReadCache cache(in.list(), {});
        BAMHandle::Counters& counters = in.handles[0]->counters();
        cache.setContig("chr1");
        cache.advance(20000, 21000);
        const uint64_t skipped = counters.skipped, seeks = counters.seeks;
        const uint32_t start = 21000 + c.gap;
        cache.advance(start, start + 1000);
        std::vector<Read*> list;
        cache.fetch(start, start + 1000, 0, list);
        std::vector<std::string> got;
        for (const Read* r : list) got.push_back(describe(r));
        // One is added to the start to turn the half-open 0-based window into samtools' 1-based
        // inclusive region.
        EXPECT_EQ(samtoolsReads(*first_, "chr1:" + std::to_string(start + 1) + "-" +
                                             std::to_string(start + 1000)),
                  got);
        EXPECT_EQ(c.readsOn, counters.seeks == seeks);
        if (c.readsOn) {
            EXPECT_GT(counters.skipped, skipped);
        }

        // A window start below the current one empties the window and starts again.
        cache.advance(20000, 21000);
        list.clear();
        cache.fetch(20000, 21000, 0, list);
        EXPECT_EQ(samtoolsReads(*first_, "chr1:20001-21000").size(), list.size());
    }
}

TEST_F(SimPairTest, ClonesShareTheHeaderAndReadAlone) {
    Inputs in({*first_, *second_});
    ReadCache cache(in.list(), {});
    std::unique_ptr<ReadCache> clone = cache.clone(nullptr);
    EXPECT_EQ(&cache.header(), &clone->header());
    clone->setContig("chr3");
    clone->advance(0, 200000);
    std::vector<Read*> list;
    clone->fetch(0, 200000, 0, list);
    EXPECT_EQ(samtoolsReads(*second_, "chr3").size(), list.size());
    // The clone read through handles of its own.
    EXPECT_EQ(0u, in.handles[1]->counters().fetched);
    EXPECT_EQ(0u, in.handles[1]->counters().records);
}

namespace {

// Ten bases, a tab and ten qualities fill both SEQ and QUAL, so every record gets the same 10-base
// sequence.
const char* kSeq = "ACGTACGTAC\tIIIIIIIIII";

std::string samLine(const std::string& name, int flag, const std::string& contig, int pos,
                    const std::string& cigar, const std::string& mate, int matePos,
                    const std::string& tags) {
    // MAPQ is fixed at 60 and TLEN at 0; tags follow a tab only when given.
    std::string line = name + "\t" + std::to_string(flag) + "\t" + contig + "\t" +
                       std::to_string(pos) + "\t60\t" + cigar + "\t" + mate + "\t" +
                       std::to_string(matePos) + "\t0\t" + kSeq;
    return line + (tags.empty() ? "" : "\t" + tags) + "\n";
}

// Small inputs: A (chr1, chr2; group ga), B (chr2, chr3; group gb), C (chr2, no groups).
class SmallInputsTest : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SAMTOOLS();
        const std::string hd = "@HD\tVN:1.6\tSO:coordinate\n";
        a_ = samToIndexedBam(
            dir_, "a",
            hd + "@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:1000\n@RG\tID:ga\tSM:s\n" +
                samLine("r1", 0, "chr1", 11, "10M", "*", 0, "RG:Z:ga") +
                samLine("clip", 0, "chr1", 101, "10S", "*", 0, "RG:Z:ga") +
                samLine("dup", 0, "chr2", 101, "10M", "*", 0, "RG:Z:ga") +
                samLine("u1", 4, "*", 0, "*", "*", 0, "RG:Z:ga"));
        b_ = samToIndexedBam(
            dir_, "b",
            hd + "@SQ\tSN:chr2\tLN:1000\n@SQ\tSN:chr3\tLN:1000\n@RG\tID:gb\tSM:s\n" +
                samLine("dup", 0, "chr2", 101, "10M", "*", 0, "RG:Z:gb") +
                samLine("m1", 1, "chr2", 201, "10M", "chr3", 301, "RG:Z:gb") +
                samLine("m2", 1, "chr2", 251, "10M", "=", 261, "RG:Z:gb") +
                samLine("c3", 0, "chr3", 301, "10M", "*", 0, "RG:Z:gb") +
                samLine("u2", 4, "*", 0, "*", "*", 0, "RG:Z:gb"));
        c_ = samToIndexedBam(
            dir_, "c",
            hd + "@SQ\tSN:chr2\tLN:1000\n" + samLine("n1", 0, "chr2", 51, "10M", "*", 0, ""));
    }

    // name:inputIndex of every read of a contig.
    static std::vector<std::string> contigReads(ReadCache& cache, const char* contig) {
        std::vector<std::string> out;
        cache.setContig(contig);
        cache.advance(0, 1000);
        std::vector<Read*> list;
        cache.fetch(0, 1000, 0, list);
        for (const Read* r : list) out.push_back(r->name + (":" + std::to_string(r->inputIndex)));
        return out;
    }

    hxtest::TempDir dir_;
    std::string a_, b_, c_;
};

// Drops reads whose name ends in '1', replaces the others by a copy, and asks for room.
class TestTransform : public ReadFilter {
public:
    TestTransform() : ReadFilter("TestTransform") {}
    Read* apply(Read* read) override {
        // Names ending in '1' (r1, u1, m1 and n1 here) are dropped by returning nullptr.
        if (read->name[strlen(read->name) - 1] == '1') return nullptr;
        auto* r = static_cast<BAMRead*>(read);
        // The record's buffer must hold at least the 32 bytes extraSpace asks for beyond the sum
        // checked.
        EXPECT_GE(size_t(r->bam.m_data), size_t(r->bam.data_len + r->len) + 32);
        // Returning a new read replaces the original in the cache.
        return new BAMRead(&r->bam, r->readGroup, 0);
    }
    size_t extraSpace(const ReadGroupRecord*, const BamRecord*) const override { return 32; }
    std::unique_ptr<ReadFilter> clone(FAHandle*) const override {
        // Each clone of the cache gets a fresh transform of its own through this.
        return std::make_unique<TestTransform>();
    }
};

}  // namespace

TEST_F(SmallInputsTest, MergeTiesMatesAndShortReads) {
    Inputs in({a_, b_});
    ReadCache cache(in.list(), {});
    // The record both inputs hold comes from the first input first.
    EXPECT_EQ((std::vector<std::string>{"dup:0", "dup:1", "m1:1", "m2:1"}),
              contigReads(cache, "chr2"));
    std::vector<Read*> list;
    // The window from 200 to 300 holds m1 at 200 and m2 at 250; m1's mate is on chr3, and m2's "="
    // mate becomes merged tid 1 for chr2, though chr2 is tid 0 in input B.
    cache.fetch(200, 300, 0, list);
    ASSERT_EQ(2u, list.size());
    EXPECT_STREQ("chr3", list[0]->getMateContigName());
    EXPECT_EQ(1, list[1]->mtid);
    // setContig returns a pointer into the merged contig list, here at index 1.
    EXPECT_EQ(1, cache.setContig("chr2") - cache.header().contigs.data());

    // A read covering no reference counts as covering its first position.
    cache.setContig("chr1");
    cache.advance(100, 200);
    struct Range {
        uint32_t start, end;
        size_t reads;
    };
    // "clip" is all soft clip at 0-based 100, so it counts as covering only position 100: the
    // range 100 to 101 finds it, 101 to 200 and 0 to 100 do not.
    for (const Range& r : {Range{100, 101, 1}, Range{101, 200, 0}, Range{0, 100, 0}}) {
        list.clear();
        cache.fetch(r.start, r.end, 0, list);
        EXPECT_EQ(r.reads, list.size()) << r.start;
    }
    // A range wholly before the window leaves the list alone.
    list.assign(1, nullptr);
    // fetch adds nothing and returns 0, so the list keeps its one entry.
    EXPECT_EQ(0u, cache.fetch(0, 50, 0, list));
    EXPECT_EQ(1u, list.size());

    // The same contig keeps the window; an unknown one empties it.
    EXPECT_NE(nullptr, cache.setContig("chr1"));
    list.clear();
    // Selecting chr1 again keeps the window filled above, whose only read is the clip read.
    EXPECT_EQ(1u, cache.collectReads(0, list));
    EXPECT_EQ(nullptr, cache.setContig("chrZ"));
    list.clear();
    EXPECT_EQ(0u, cache.collectReads(0, list));
}

TEST_F(SmallInputsTest, TransformsDropReplaceAndAskForRoom) {
    Inputs in({a_, b_});
    ReadCache primary(in.list(), {});
    std::vector<std::unique_ptr<ReadFilter>> transforms;
    transforms.push_back(std::make_unique<TestTransform>());
    // The transforms go to the primary, and the clone below has them too, since it drops m1.
    primary.setReadTransforms(std::move(transforms));
    std::unique_ptr<ReadCache> cache = primary.clone(nullptr);
    // m1 is dropped; dup:0, dup:1 and m2 are the copies the transform returned.
    EXPECT_EQ((std::vector<std::string>{"dup:0", "dup:1", "m2:1"}), contigReads(*cache, "chr2"));
    // readCount counts all four chr2 records read, the dropped m1 too.
    EXPECT_EQ(4u, cache->readCount());
    // Batches count the records taken, the dropped ones too.
    cache->setContig("NO_COOR");
    EXPECT_EQ(2u, cache->fetchUnmapped(10));
    std::vector<Read*> list;
    // u1 from input A is dropped, so of the two records taken only u2 is left.
    EXPECT_EQ(1u, cache->collectReads(0, list));
    EXPECT_STREQ("u2", list[0]->name);
    EXPECT_EQ(0u, cache->fetchUnmapped(10));
}

TEST_F(SmallInputsTest, ReplaceReadGroupThroughTheStream) {
    struct Case {
        const char* option;
        int boundTo;      // the input the option applies to
        bool withC;       // inputs A and C instead of A and B
        std::string rgA;  // read group of A's chr2 read afterwards
        std::string rgB;  // of the second input's chr2 reads
    };
    // Each "\\t" puts a backslash and a t, not a tab, into the option string ReadGroupModifier
    // receives.
    const std::vector<Case> cases = {
        {"ga=ID:new\\tSM:s", 0, false, "new", "gb"},
        {"gb=ID:zz\\tSM:s", 0, false, "ga", "gb"},  // input A has no gb: nothing changes
        {"ga=ID:ga\\tSM:s\\tLB:z", 0, false, "ga", "gb"},
        {"=ID:added\\tSM:c", 1, true, "ga", "added"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // With withC the second input is C, whose read has no group until the modifier adds one.
        Inputs in({a_, c.withC ? c_ : b_});
        std::vector<std::unique_ptr<ReadHeaderModifier>> mods;
        mods.push_back(std::make_unique<ReadGroupModifier>(c.option, c.boundTo));
        ReadCache cache(in.list(), std::move(mods));
        cache.setContig("chr2");
        cache.advance(0, 1000);
        std::vector<Read*> list;
        cache.fetch(0, 1000, 0, list);
        ASSERT_FALSE(list.empty());
        for (const Read* r : list) {
            const std::string& want = r->inputIndex == 0 ? c.rgA : c.rgB;
            ASSERT_NE(nullptr, r->readGroup);
            EXPECT_EQ(want, r->readGroup->id) << r->name;
            const auto* bam = static_cast<const BAMRead*>(r);
            // Both the read's group record and the RG tag inside the BAM record must carry the new
            // id.
            EXPECT_EQ(want, bam_aux_as_string(bam_aux_find(&bam->bam, "RG"))) << r->name;
        }
        if (std::string(c.option).find("LB:z") != std::string::npos) {
            // Keeping the id ga but adding LB:z changes only the library of that group in the
            // merged header.
            EXPECT_STREQ("z", cache.header().readGroups[0].library);
        }
    }
}

TEST_F(SmallInputsTest, ReadsWithoutAKnownGroupFail) {
    const std::string d =
        samToIndexedBam(dir_, "d",
                        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr2\tLN:1000\n@RG\tID:gd\tSM:s\n" +
                            samLine("n1", 0, "chr2", 51, "10M", "*", 0, ""));
    Inputs in({a_, d});
    ReadCache cache(in.list(), {});
    cache.setContig("chr2");
    try {
        cache.advance(0, 1000);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ("Error: Read n1 from " + d + " has no readgroup\n", std::string(e.what()));
    }
}

TEST_F(SmallInputsTest, HeaderFaultsStopBeforeAnyRead) {
    // Input C has no read group: reported with its path, and the cache is never built.
    Inputs in({a_, c_, c_});
    std::string what;
    try {
        ReadCache cache(in.list(), {});
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        what = e.what();
    }
    EXPECT_NE(std::string::npos,
              what.find("Error: There is no readgroup (@RG) in BAM file " + c_ + "\n"))
        << what;
    // The constructor threw before any reading, so no handle has a record counted.
    for (const auto& h : in.handles) EXPECT_EQ(0u, h->counters().records);
}

// The fill settings are read once per process, so a bad value is tried on a whole run.
TEST(ReadCacheSettingsTest, BadFillSettingsStopTheRunNamingTheVariable) {
    hxtest::TempDir dir;
    struct Case {
        const char* variable;
        const char* value;
        bool ok;
    };
    // Values must be whole integers from 0 to 4294967295: trailing text, letters and a minus sign
    // fail, as does 5000000000, while 3000000000 passes.
    const Case cases[] = {
        {"MIN_SKIP_DIST", "4096", true},        {"MIN_SKIP_DIST", "150x", false},
        {"MIN_SKIP_DIST", "abc", false},        {"MIN_SKIP_DIST", "-5", false},
        {"MIN_FILL_SIZE", "5000000000", false}, {"MIN_FILL_SIZE", "3000000000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // Each case runs the driver in its own shell with the variable set for that command only.
        hxtest::CommandResult r =
            hxtest::run(std::string(c.variable) + "=" + hxtest::shellQuote(c.value) + " " +
                        hxtest::shellQuote(hxtest::driverPath()) + " -i " +
                        hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam")) +
                        " --algo ReadWriter " + hxtest::shellQuote(dir.file("out.bam")));
        const std::string message = std::string("Error: Invalid value '") + c.value +
                                    "' of the environment variable " + c.variable +
                                    ": expected an integer from 0 to 4294967295\n";
        // A rejected value ends the run with status 1 and the message on stderr; a good one ends
        // with status 0 and no such message.
        EXPECT_EQ(r.status, c.ok ? 0 : 1) << r.err;
        EXPECT_EQ(r.err.find(message) != std::string::npos, !c.ok) << r.err;
    }
}
