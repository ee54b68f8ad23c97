// Runs of the driver over real read inputs: the inputs are opened and merged into one stream,
// checked against the reference, rewritten by --replace_rg and filtered by --read_filter, and
// every walker's engines see each read once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "algo/AlgoRegistry.h"
#include "base/Exception.h"
#include "driver/Driver.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "support/TestSupport.h"

namespace {

// What the engines saw, over all walkers.
struct Seen {
    // Engines of different walkers can merge into this concurrently through end(), and
    // runInProcess resets it under the same lock.
    std::mutex mutex;
    uint64_t placed = 0, unplaced = 0;
    // Cleared as soon as any engine sees a position go back within one window.
    bool ordered = true;
    // Keyed by input index and read-group id, or "-" for a read without a group, so the same group
    // from two inputs is counted apart.
    std::map<std::string, uint64_t> byGroup;  // "input:group"
} gSeen;

// --algo ReadProbe: counts every read once (placed reads in the window holding their start).
class ReadProbeAlgo : public Algo {
public:
    ReadProbeAlgo(AlgoContext& ctx, int, char** argv) : Algo(ctx, argv[0]) {}

    class ProbeEngine : public Engine {
    public:
        using Engine::Engine;
        // Each window is fetched afresh into list_; reads starting before start are skipped, so a
        // read overlapping several windows is counted only in the window that holds its start.
        void exec(uint32_t start, uint32_t end) override {
            list_.clear();
            ctx.readCache->fetch(start, end, 0, list_);
            // Order is checked only within one window, because last is reset on every call.
            int32_t last = -1;
            for (const Read* r : list_) {
                if (uint32_t(r->pos) < start) continue;
                if (r->pos < last) ordered_ = false;
                last = r->pos;
                ++placed_;
                count(r);
            }
            needStart = end;
        }
        // Reads without coordinates are collected in one batch, and they count toward both the
        // unplaced total and the per-group map.
        void exec_no_coor() override {
            list_.clear();
            ctx.readCache->collectReads(0, list_);
            unplaced_ += list_.size();
            for (const Read* r : list_) count(r);
        }
        // Merges this engine's counts into gSeen and then zeroes them, so a later end() on the
        // same engine adds nothing twice.
        std::unique_ptr<Result> end() override {
            std::lock_guard<std::mutex> lock(gSeen.mutex);
            gSeen.placed += placed_;
            gSeen.unplaced += unplaced_;
            gSeen.ordered = gSeen.ordered && ordered_;
            for (const auto& [k, v] : groups_) gSeen.byGroup[k] += v;
            placed_ = unplaced_ = 0;
            groups_.clear();
            return std::make_unique<Result>();
        }

    private:
        void count(const Read* r) {
            ++groups_[std::to_string(r->inputIndex) + ":" +
                      (r->readGroup ? r->readGroup->id : "-")];
        }
        std::vector<Read*> list_;
        uint64_t placed_ = 0, unplaced_ = 0;
        bool ordered_ = true;
        std::map<std::string, uint64_t> groups_;
    };

    void accumulate(const Shard&, std::unique_ptr<Result>) override {}
    Engine* newEngine(AlgoContext& walkerCtx) override { return new ProbeEngine(walkerCtx, *this); }
    // Returning false keeps reads without coordinates in the walk, so the totals below can include
    // them.
    bool ignoreNoCoor() const override { return false; }
};
TemplateAlgoBuilder<ReadProbeAlgo> gProbeBuilder("ReadProbe");

// Keeps only unmapped reads; with fail=1 its init fails.
class ProbeFilter : public ReadFilter {
public:
    explicit ProbeFilter(std::string name) : ReadFilter(std::move(name)) {}
    static void printHelp(const char*) {}
    // Only the exact parameter text "fail=1" makes init fail; any other text, or none, gives a
    // working filter.
    bool parse(const char* params) override {
        fail_ = params && std::string(params) == "fail=1";
        return true;
    }
    bool init(const ReadHeader* header, FAHandle*, thread_coop*) override {
        if (fail_) fprintf(stderr, "%s: refused\n", name.c_str());
        // Init fails for a missing header as well as on request, and the refusal is printed first
        // so the test can see each failing filter.
        return header && !fail_;
    }
    // Flag bit 4 marks an unmapped read in SAM; every other read gets nullptr instead of itself.
    Read* apply(Read* read) override { return (read->flag & 4) ? read : nullptr; }
    // A clone is made from the name only, so fail_ is not carried over to the copy.
    std::unique_ptr<ReadFilter> clone(FAHandle*) const override {
        return std::make_unique<ProbeFilter>(name);
    }

private:
    bool fail_ = false;
};
TemplateReadFilterBuilder<ProbeFilter> gFilterBuilder("ProbeFilter", false);

struct RunResult {
    int status;
    std::string err;
};

// The program name is prepended and argv ends in nullptr, as a main-style argv does; gSeen is
// global and keeps accumulating, so it is reset before each run.
RunResult runInProcess(std::vector<std::string> words) {
    words.insert(words.begin(), "driver");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    {
        std::lock_guard<std::mutex> lock(gSeen.mutex);
        gSeen.placed = gSeen.unplaced = 0;
        gSeen.ordered = true;
        gSeen.byGroup.clear();
    }
    testing::internal::CaptureStderr();
    int status = runDriver(int(words.size()), argv.data());
    return {status, testing::internal::GetCapturedStderr()};
}

// A failing command only adds a non-fatal failure, and its stdout is still returned so the rest of
// the test runs on.
std::string sh(const std::string& command) {
    hxtest::CommandResult r = hxtest::run(command);
    if (r.status != 0) ADD_FAILURE() << command << ": " << r.err;
    return r.out;
}

// The simulated BAM with its contigs renamed (and the length of the second set).
std::string renamed(const hxtest::TempDir& dir, const std::string& name, const std::string& first,
                    const std::string& second, const std::string& secondLength) {
    // Two @SQ lines are rewritten with sed: the first contig gets a new name and keeps length
    // 300000, the second gets a new name and secondLength. The header is then put back with
    // reheader and the result indexed, so runs can reach each contig by region.
    const std::string sim = hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam"));
    const std::string bam = dir.file(name + ".bam");
    const std::string h = hxtest::shellQuote(bam + ".h");
    sh("samtools view -H " + sim + " | sed -e 's/SN:chr20_30M\\tLN:300000/SN:" + first +
       "\\tLN:300000/' -e 's/SN:chr20_55M\\tLN:200000/SN:" + second + "\\tLN:" + secondLength +
       "/' > " + h + " && samtools reheader -P " + h + " " + sim + " > " + hxtest::shellQuote(bam) +
       " && samtools index " + hxtest::shellQuote(bam));
    return bam;
}

class DriverReadsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("samtools")) << "no samtools";
    }
    hxtest::TempDir dir_;
};

}  // namespace

TEST_F(DriverReadsTest, TwoInputsWalkedByEveryThreadCountAndShardSize) {
    // Both inputs give chr2 a length of 300000, so they merge into three contigs: chr1, chr2 and
    // chr3.
    const std::string a = renamed(dir_, "a", "chr1", "chr2", "300000");
    const std::string b = renamed(dir_, "b", "chr2", "chr3", "200000");
    const uint64_t total = std::stoull(sh("samtools view -c " + hxtest::shellQuote(a))) +
                           std::stoull(sh("samtools view -c " + hxtest::shellQuote(b)));
    // Reads without coordinates are counted through the '*' region of a alone and then doubled,
    // because b is the same reads under other contig names.
    const uint64_t unplaced =
        2 * std::stoull(sh("samtools view -c " + hxtest::shellQuote(a) + " '*'"));
    for (const char* threads : {"1", "3"}) {
        // With a shard of 50000, a 300000-long contig is walked as six shards, so reads must not
        // be lost or doubled at shard and window edges.
        for (const char* traverse : {"1000000/1000", "50000/700"}) {
            SCOPED_TRACE(std::string(threads) + " " + traverse);
            RunResult r = runInProcess({"-t", threads, "--traverse_param", traverse, "-i", a, "-i",
                                        b, "--algo", "ReadProbe"});
            ASSERT_EQ(0, r.status) << r.err;
            EXPECT_EQ(total, gSeen.placed + gSeen.unplaced);
            EXPECT_EQ(unplaced, gSeen.unplaced);
            EXPECT_TRUE(gSeen.ordered);
            // The driver's own read total must match the sum from samtools.
            EXPECT_NE(std::string::npos, r.err.find("reads: " + std::to_string(total) + "\n"))
                << r.err;
        }
    }
}

TEST_F(DriverReadsTest, ReplaceRgAppliesToTheNextInputOnly) {
    const std::string sim = hxtest::dataPath("sim/SIM001.bam");
    // The rule follows the first -i and precedes the second, so only input 1 has its SIM001.L1
    // group replaced by a group with ID x.
    RunResult r = runInProcess({"-t", "2", "-i", sim, "--replace_rg", "SIM001.L1=ID:x\\tSM:y", "-i",
                                sim, "--algo", "ReadProbe"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, gSeen.byGroup.count("1:SIM001.L1"));
    // Both inputs are the same file, so the renamed group must keep exactly the reads of the
    // original L1, and L2 must match across the two inputs.
    EXPECT_EQ(gSeen.byGroup["0:SIM001.L1"], gSeen.byGroup["1:x"]);
    EXPECT_EQ(gSeen.byGroup["0:SIM001.L2"], gSeen.byGroup["1:SIM001.L2"]);
    EXPECT_GT(gSeen.byGroup["1:x"], 0u);
}

TEST_F(DriverReadsTest, ReadFiltersSeeEveryReadOrStopTheRun) {
    const std::string sim = hxtest::dataPath("sim/SIM001.bam");
    RunResult r =
        runInProcess({"-t", "2", "-i", sim, "--read_filter", "ProbeFilter", "--algo", "ReadProbe"});
    ASSERT_EQ(0, r.status) << r.err;
    const uint64_t unmapped = std::stoull(sh("samtools view -c -f 4 " + hxtest::shellQuote(sim)));
    // The filter drops every mapped read, so the engines see exactly the reads samtools counts
    // with -f 4.
    EXPECT_EQ(unmapped, gSeen.placed + gSeen.unplaced);

    r = runInProcess({"-i", sim, "--read_filter", "ProbeFilter,fail=1", "--read_filter",
                      "ProbeFilter,fail=1", "--algo", "ReadProbe"});
    EXPECT_EQ(1, r.status);
    // Both refusals come before the summary line, so every filter is initialised before the run
    // gives up, and no read is walked.
    EXPECT_NE(std::string::npos, r.err.find("ProbeFilter: refused\nProbeFilter: refused\n"
                                            "Failed to initialize some read filters\n"))
        << r.err;
    EXPECT_EQ(0u, gSeen.placed + gSeen.unplaced);
}

TEST_F(DriverReadsTest, InputsThatCannotBeMergedOrReadStopTheRun) {
    const std::string a = renamed(dir_, "a", "chr1", "chr2", "300000");
    const std::string b = renamed(dir_, "b", "chr2", "chr3", "200000");
    // Here chr2 gets length 200000 against 300000 in a, which is the conflict named by the first
    // case.
    const std::string shorter = renamed(dir_, "c", "chr3", "chr2", "200000");
    const std::string sim = hxtest::dataPath("sim/SIM001.bam");
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> printed;
    };
    const std::vector<Case> cases = {
        {{"-i", a, "-i", shorter},
         {"Error: Incompatible contig length (chr2) among input BAM files: " + shorter + "\n",
          "Error: Invalid input BAM files\n"}},
        {{"-r", hxtest::dataPath("sim/ref.fa"), "-i", a, "-i", b},
         {"Error: Contig chr1 from the bam files is not present in the reference: " + a + "\n"}},
        {{"-i", hxtest::dataPath("sim/SIM001.cram")},
         {"SIM001.cram needs the reference it was made against: give it with -r\n"}},
        {{"-i", dir_.file("missing.bam")}, {"missing.bam"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed[0]);
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"--algo", "ReadProbe"});
        RunResult r = runInProcess(words);
        EXPECT_EQ(1, r.status);
        for (const std::string& p : c.printed) EXPECT_NE(std::string::npos, r.err.find(p)) << r.err;
        EXPECT_EQ(0u, gSeen.placed + gSeen.unplaced);
    }
    // With the reference the contigs follow it and every read is walked.
    RunResult r =
        runInProcess({"-r", hxtest::dataPath("sim/ref.fa"), "-i", sim, "--algo", "ReadProbe"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::stoull(sh("samtools view -c " + hxtest::shellQuote(sim))),
              gSeen.placed + gSeen.unplaced);
}
