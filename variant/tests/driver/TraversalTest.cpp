// The walk of a whole run, driven in-process over a small reference with an algo whose
// engines record the shards and windows they see and whose results are merged in order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "base/Exception.h"
#include "base/TemporaryFiles.h"
#include "driver/Driver.h"
#include "driver/DriverOptions.h"
#include "support/TestSupport.h"

namespace {

// What the engines saw, by output name.
struct SeenShard {
    int32_t index;
    std::string contig;
    uint32_t start, end;
};
std::mutex gSeenMutex;
std::map<std::string, std::vector<SeenShard>> gSeen;
std::atomic<int> gEnginesMade{0};
std::atomic<int> gEnginesReleased{0};

// --algo ShardRecorderAlgo --output FILE [--take_no_coor] [--fail_exec POS]
//     [--crash_exec POS] [--fail_accumulate INDEX]
// Each engine writes one line per window; the algo appends each shard's lines in merge order
// and writes them to the output only when it is finished.
class ShardRecorderAlgo : public Algo {
public:
    // Parses this algo's own arguments; argv[0] becomes its name. Only a return of 0 from the
    // table names a known long option, so any other code falls through to "?" and throws
    // InvalidArgument. Each --fail_* or --crash_* option stays at -1 unless given.
    ShardRecorderAlgo(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
        static const OptionEntry rows[] = {
            {"output", required_argument, 0, "Output file"},
            {"take_no_coor", no_argument, 0, "Take the unplaced reads"},
            {"fail_exec", required_argument, 0, "Throw in the window holding this position"},
            {"crash_exec", required_argument, 0, "Throw a non-system exception there"},
            {"fail_accumulate", required_argument, 0, "Throw when merging this shard"},
            {nullptr, 0, 0, nullptr},
        };
        OptionTable table(rows);
        // Bit set of the walk modes this algo accepts, one bit per mode: both the traversal and
        // the sharded modes.
        supportedModes = (1u << MODE_TRAVERSAL) | (1u << MODE_SHARDED);
        int index;
        for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
            std::string opt = c == 0 ? table.name(index) : "?";
            if (opt == "output")
                output_ = optarg;
            else if (opt == "take_no_coor")
                takeNoCoor_ = true;
            else if (opt == "fail_exec")
                failExec_ = atol(optarg);
            else if (opt == "crash_exec")
                crashExec_ = atol(optarg);
            else if (opt == "fail_accumulate")
                failAccumulate_ = atoi(optarg);
            else
                throw InvalidArgument(formatMessage("%s: unknown option\n", name.c_str()));
        }
    }

    // Carries the shard index alongside the text, so accumulate can check that each result is
    // merged against the shard it came from.
    class Result : public Algo::Result {
    public:
        Result(int32_t index, std::string text) : index(index), text(std::move(text)) {}
        int32_t index;
        std::string text;
    };

    // One engine per walker. The driver calls begin, then exec for each window, then end for each
    // shard. Every broken expectation about that order throws RuntimeError through check.
    class Engine : public Algo::Engine {
    public:
        Engine(AlgoContext& ctx, ShardRecorderAlgo& algo) : Algo::Engine(ctx, algo), owner_(algo) {}

        // Checks that the shard lies inside its region and that the walker's context matches it.
        // It then resets the window cursor to the shard start and records the shard under the
        // lock, because walkers on different threads call begin at the same time.
        void begin() override {
            Algo::Engine::begin();
            const Shard& s = ctx.shard;
            check(!inShard_, "begin inside a shard");
            check(ctx.contig && ctx.contig->contig == s.contig, "context contig");
            check(s.region && s.region->contig == s.contig && s.region->start <= s.start &&
                      s.end <= s.region->end,
                  "shard outside its region");
            check(ctx.reference != nullptr, "walker reference copy");
            inShard_ = true;
            nextWindow_ = s.start;
            text_.clear();
            std::lock_guard<std::mutex> lock(gSeenMutex);
            // Keyed by the output path, so the two instances of this algo in one walk are recorded
            // apart.
            gSeen[owner_.output_].push_back({s.index, s.contig, s.start, s.end});
        }
        // Windows must come back to back, each non-empty and none past the shard end. For
        // c1:1000-2000 with a step of 250, the windows are 1000-1250 through 1750-2000.
        // --fail_exec throws the driver's RuntimeError, while --crash_exec throws a plain library
        // exception.
        void exec(uint32_t start, uint32_t end) override {
            const Shard& s = ctx.shard;
            check(inShard_ && start == nextWindow_ && start < end && end <= s.end, "window");
            nextWindow_ = end;
            if (start <= owner_.failExec_ && owner_.failExec_ < end)
                throw RuntimeError(formatMessage("%s: failed in window %s:%u-%u\n",
                                                 algo.name.c_str(), s.contig, start, end));
            if (start <= owner_.crashExec_ && owner_.crashExec_ < end)
                throw std::logic_error("window refused");
            text_ += std::string(s.contig) + ":" + std::to_string(start) + "-" +
                     std::to_string(end) + "\n";
        }
        // The unplaced shard NO_COOR:0-0 gets no exec, so the cursor stays at its start of 0 and
        // max(0, 0) matches. Its text is then set to the contig name alone, which gives the
        // "NO_COOR" line of the expected output.
        std::unique_ptr<Algo::Result> end() override {
            check(inShard_ && nextWindow_ == std::max(ctx.shard.start, ctx.shard.end), "end");
            inShard_ = false;
            if (ctx.shard.end == 0) text_ = std::string(ctx.shard.contig) + "\n";
            return std::make_unique<Result>(ctx.shard.index, text_);
        }

    private:
        // Puts the algo name, what failed and the shard index into the message, for example "bad
        // window at shard 3".
        void check(bool ok, const char* what) {
            if (!ok)
                throw RuntimeError(formatMessage("%s: bad %s at shard %d\n", algo.name.c_str(),
                                                 what, ctx.shard.index));
        }
        // Gives engines the algo's options and its output path, which serves as the key into
        // gSeen.
        ShardRecorderAlgo& owner_;
        bool inShard_ = false;
        uint32_t nextWindow_ = 0;
        std::string text_;
    };

    // Text is appended in call order, so the output matches expectedOutput only when the driver
    // merges shards in walk order. The static_cast relies on every result having come from this
    // algo's own engines.
    void accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) override {
        auto* r = static_cast<Result*>(result.get());
        if (r->index != shard.index || shard.index == failAccumulate_)
            throw RuntimeError(
                formatMessage("%s: failed to merge shard %d\n", name.c_str(), shard.index));
        merged_ += r->text;
    }
    // Counted so the test can check that one engine per walker is made for each algo.
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override {
        ++gEnginesMade;
        return new Engine(walkerCtx, *this);
    }
    // Counted before handing the engine back to the base class; the test expects this count to
    // equal gEnginesMade.
    void releaseEngine(Algo::Engine* engine) override {
        ++gEnginesReleased;
        Algo::releaseEngine(engine);
    }
    // Without --take_no_coor the algo asks to skip the unplaced shard, which is why outB is one
    // shard short of outA.
    bool ignoreNoCoor() const override { return !takeNoCoor_; }
    // The output is written only here, so a run that fails before finishing leaves no file behind.
    void finish() override { hxtest::writeFile(output_, merged_); }

private:
    std::string output_;
    bool takeNoCoor_ = false;
    // -1 means the option was not given.
    long failExec_ = -1;
    long crashExec_ = -1;
    int32_t failAccumulate_ = -1;
    std::string merged_;
};

// Unlisted: the "algo" help topic of the executable, which lacks it, stays comparable.
TemplateAlgoBuilder<ShardRecorderAlgo> gBuilder("ShardRecorderAlgo", false);

// Both lengths are multiples of 250, so every window is a full step. Their sum of 30750 is the
// base count the driver reports.
const uint32_t kLengths[] = {23500, 7250};
// Matches the window size after the slash in every --traverse_param used below.
const uint32_t kStep = 250;

// A two-contig FASTA with its index, 60 bases a line.
std::string writeReference(const hxtest::TempDir& dir) {
    // Each .fai row holds the name, the length, the byte offset of the first base, 60 bases a line
    // and 61 bytes a line. The offset is fasta.size() taken just after the header is appended.
    std::string fasta, fai;
    for (int c = 0; c < 2; ++c) {
        std::string name = "c" + std::to_string(c + 1);
        fasta += ">" + name + "\n";
        fai += name + "\t" + std::to_string(kLengths[c]) + "\t" + std::to_string(fasta.size()) +
               "\t60\t61\n";
        for (uint32_t i = 0; i < kLengths[c]; ++i) {
            fasta += "ACGT"[(i * 7 + uint32_t(c)) % 4];
            // A newline follows every 60th base and also the last base of a contig.
            if (i % 60 == 59 || i + 1 == kLengths[c]) fasta += '\n';
        }
    }
    hxtest::writeFile(dir.file("ref.fa"), fasta);
    hxtest::writeFile(dir.file("ref.fa.fai"), fai);
    return dir.file("ref.fa");
}

// Every window of the step over both contigs, then the unplaced shard when taken.
std::string expectedOutput(bool withNoCoor) {
    // c1 gives 94 lines (0-250 through 23250-23500) and c2 gives 29 lines.
    std::string text;
    for (int c = 0; c < 2; ++c)
        for (uint32_t s = 0; s < kLengths[c]; s += kStep)
            text += "c" + std::to_string(c + 1) + ":" + std::to_string(s) + "-" +
                    std::to_string(std::min(s + kStep, kLengths[c])) + "\n";
    // The unplaced shard's line comes after every contig window, although the first test expects
    // that shard to carry index 0.
    return withNoCoor ? text + "NO_COOR\n" : text;
}

// Splits on whitespace only, so no argument built from it may contain a space.
std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

struct RunResult {
    int status;
    std::string err;
};

// Prepends a program name and ends argv with a null entry. The vector of words must outlive
// runDriver, because argv points into those strings. The shared records are cleared first, so each
// run's checks see only that run's shards and engines.
RunResult runInProcess(const std::string& args) {
    std::vector<std::string> words = splitWords(args);
    words.insert(words.begin(), "driver");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    {
        std::lock_guard<std::mutex> lock(gSeenMutex);
        gSeen.clear();
    }
    gEnginesMade = gEnginesReleased = 0;
    testing::internal::CaptureStderr();
    int status = runDriver(int(words.size()), argv.data());
    return {status, testing::internal::GetCapturedStderr()};
}

// Each test gets its own scratch directory with the reference written into it. dir is declared
// before ref, outA and outB because their initializers use it.
class TraversalTest : public testing::Test {
protected:
    // Sets the global progressLevel back to 1, so a level changed during one test does not carry
    // into the next.
    void TearDown() override { progressLevel = 1; }
    hxtest::TempDir dir;
    std::string ref = writeReference(dir);
    std::string outA = dir.file("a.txt");
    std::string outB = dir.file("b.txt");
    // Two algos in one walk: one takes the unplaced reads, the other does not.
    std::string algos = " --algo ShardRecorderAlgo --output " + outA + " --take_no_coor" +
                        " --algo ShardRecorderAlgo --output " + outB;
};

// The thread count, shard size, grouping, steal policies and scheduler limits all vary, yet both
// outputs and the shard bookkeeping must come out identical.
TEST_F(TraversalTest, OutputIsTheSameForAnyThreadCountShardSizeAndSchedule) {
    const char* const configs[] = {
        "-t 1 --traverse_param 1000000/250",
        "-t 3 --traverse_param 1000/250",
        "-t 8 --traverse_param 2500/250 --traverse_group_ref_len 6000 "
        "--intra_traverse_group_steal_policy random --inter_traverse_group_steal_policy most",
        "-t 5 --traverse_param 250/250 --traverse_group_ref_len 1000 --traverse_group_ref_gap 0 "
        "--intra_traverse_group_steal_policy first --inter_traverse_group_steal_policy least",
        // Every walker ahead of the merge is held back.
        "-t 8 --traverse_param 750/250 --scheduler_capacity 0 --scheduler_memory_capacity 1",
    };
    for (const char* config : configs) {
        SCOPED_TRACE(config);
        RunResult r = runInProcess(std::string(config) + " --progress 0 -r " + ref + algos);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(hxtest::readFile(outA), expectedOutput(true));
        EXPECT_EQ(hxtest::readFile(outB), expectedOutput(false));
        // Three intervals: c1, c2 and the empty unplaced region. 23500 + 7250 + 0 = 30750 bases.
        EXPECT_NE(r.err.find("\ncontig: 3 intervals 30750 bases\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nreads: 0\n"), std::string::npos) << r.err;

        // One engine per algo and walker, all returned; each shard walked once, by both algos
        // but the unplaced one (index 0, cut first) only by the algo that takes it.
        int threads = atoi(config + 3);
        // atoi(config + 3) reads the number after "-t ", so "-t 8" expects 2 × 8 = 16 engines made
        // and 16 released.
        EXPECT_EQ(gEnginesMade.load(), 2 * threads);
        EXPECT_EQ(gEnginesReleased.load(), 2 * threads);
        std::vector<SeenShard> a = gSeen[outA], b = gSeen[outB];
        auto byIndex = [](const SeenShard& x, const SeenShard& y) { return x.index < y.index; };
        std::sort(a.begin(), a.end(), byIndex);
        std::sort(b.begin(), b.end(), byIndex);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a[0].contig, "NO_COOR");
        // The algo that skips unplaced reads sees exactly one shard fewer: the one at index 0.
        ASSERT_EQ(b.size() + 1, a.size());
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].index, int32_t(i));
        for (size_t i = 0; i < b.size(); ++i) {
            // Shard i of b is shard i + 1 of a, with the same start.
            EXPECT_EQ(b[i].index, a[i + 1].index);
            EXPECT_EQ(b[i].start, a[i + 1].start);
        }
    }
}

// --skip_no_coor removes the unplaced shard even for the algo that asks to take it.
TEST_F(TraversalTest, SkippedUnplacedReadsReachNoEngineButTheWalkGoesOn) {
    RunResult r = runInProcess("-t 2 --progress 0 --skip_no_coor --traverse_param 5000/250 -r " +
                               ref + algos);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hxtest::readFile(outA), expectedOutput(false));
    EXPECT_EQ(hxtest::readFile(outB), expectedOutput(false));
    for (const SeenShard& s : gSeen[outA]) EXPECT_NE(s.contig, "NO_COOR");
    // With shards of 5000: c1 is cut at 0, 5000, 10000, 15000 and 20000, and c2 (7250 bases) at 0
    // and 5000.
    EXPECT_EQ(gSeen[outA].size(), 7u);  // 5 shards of c1, 2 of c2
}

// With shards of 10000, c1 splits into three shards and c2 fits in one, with the unplaced shard
// first. Each shard must get its own report line.
TEST_F(TraversalTest, ProgressLevelTwoReportsEveryShard) {
    RunResult r = runInProcess("-t 2 --progress 2 --traverse_param 10000/250 -r " + ref + algos);
    ASSERT_EQ(r.status, 0) << r.err;
    const char* const shards[] = {"0: NO_COOR:0-0", "1: c1:0-10000", "2: c1:10000-20000",
                                  "3: c1:20000-23500", "4: c2:0-7250"};
    for (const char* shard : shards) {
        SCOPED_TRACE(shard);
        std::regex line(std::string("\n") + shard +
                        " rcv'd at [0-9.]+ s, finished in [0-9.]+ s, 0 reads, mem = [0-9]+M, "
                        "timestamp [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"
                        "\n");
        EXPECT_TRUE(std::regex_search(r.err, line)) << r.err;
    }
    EXPECT_NE(r.err.find("\nprogress 100% @"), std::string::npos) << r.err;

    // At level 0, neither shard lines nor the progress line may appear.
    r = runInProcess("-t 2 --progress 0 --traverse_param 10000/250 -r " + ref + algos);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("rcv'd"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\nprogress "), std::string::npos) << r.err;
}

// The padded and merged --interval list is what the walk covers; the unplaced reads only
// when the list names them.
TEST_F(TraversalTest, IntervalsAreTheRegionsOfTheWalk) {
    // c1:1001-1500 is [1000,1500), padded to [900,1600). c1:1301-1600 pads to [1200,1700), and the
    // two merge to [900,1700). c2:7001- pads to [6900,7250], clipped at the contig end. That is
    // 800 + 350 = 1150 bases in two intervals, walked in windows that start at the region start.
    RunResult r = runInProcess(
        "-t 3 --progress 0 --traverse_param 1000/250 --interval c1:1001-1500,c2:7001-"
        " --interval c1:1301-1600 --interval_padding 100 -r " +
        ref + algos);
    ASSERT_EQ(r.status, 0) << r.err;
    // The list does not name the unplaced reads, so the algo that takes them sees the same shards
    // as the other one.
    EXPECT_EQ(hxtest::readFile(outA), hxtest::readFile(outB));
    // c1: [1000,1500) and [1300,1600) padded and merged; c2: from 7000 to its end, padded.
    EXPECT_EQ(hxtest::readFile(outA),
              "c1:900-1150\nc1:1150-1400\nc1:1400-1650\nc1:1650-1700\nc2:6900-7150\n"
              "c2:7150-7250\n");
    EXPECT_NE(r.err.find("\ncontig: 2 intervals 1150 bases\n"), std::string::npos) << r.err;

    std::string picard = dir.file("c1.interval_list");
    // An interval list whose header gives c1 a length of 100 instead of 23500.
    hxtest::writeFile(picard, "@HD\tVN:1.6\n@SQ\tSN:c1\tLN:100\n");
    struct Case {
        std::string interval;
        std::string cause;
    };
    const Case cases[] = {
        {"c3:1-10", "Unknown contig c3 in interval string c3:1-10"},
        {picard, "Contig c1 from the interval list has an unexpected size 100 != 23500 in "
                 "interval file " + picard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        r = runInProcess("--interval " + c.interval + " -r " + ref + algos);
        EXPECT_EQ(r.status, 1);
        std::string tail =
            "Error: The contigs in the interval list don't match the reference: " + c.cause + "\n";
        // Guards the substr below when stderr is shorter than the expected tail.
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
        // The run must stop before any algo is set up.
        EXPECT_EQ(r.err.find("\nalgo:"), std::string::npos) << r.err;  // before any algo
    }
}

TEST_F(TraversalTest, AFailureInAWalkerOrTheMergeEndsTheRunWithoutFinishingTheAlgos) {
    // In threadsafe style, the child is a fresh run of this test binary rather than a fork, which
    // matters once the driver has started walker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs the driver in the death-test child and exits with its status, so EXPECT_EXIT can check
    // the code and the stderr text.
    auto run = [&](const std::string& args) {
        std::vector<std::string> words = splitWords(args);
        words.insert(words.begin(), "driver");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // The death-test child set this fixture up again; the run's own cleanup removes its
        // scratch files however the run ends.
        for (const char* name : {"ref.fa", "ref.fa.fai"}) registerTemporaryPath(dir.file(name));
        registerTemporaryPath(dir.path(), true);
        int status = runDriver(int(words.size()), argv.data());
        // Scratch files are removed before exit, because exit skips the fixture's destructor.
        removeTemporaryPaths();
        exit(status);
    };
    const std::string walk = "-t 4 --progress 0 --traverse_param 1000/250 -r " + ref + algos;
    // 12345 falls in the window 12250-12500, since 12345 / 250 rounds down to 49 and 49 × 250 =
    // 12250.
    EXPECT_EXIT(run(walk + " --fail_exec 12345"), testing::ExitedWithCode(255),
                "\nError: ShardRecorderAlgo: failed in window c1:12250-12500\n");
    EXPECT_EXIT(run(walk + " --fail_accumulate 7"), testing::ExitedWithCode(255),
                "\nError: ShardRecorderAlgo: failed to merge shard 7\n");
    // A library exception ends the run the same way; it must not be left in a future while the
    // other walkers wait.
    EXPECT_EXIT(run(walk + " --crash_exec 12345"), testing::ExitedWithCode(255),
                "\nError: window refused\n");
    // Neither output was finished.
    EXPECT_NE(access(outA.c_str(), F_OK), 0);
    EXPECT_NE(access(outB.c_str(), F_OK), 0);
}

}  // namespace

namespace {

// The first two --shard pieces join into c1 [20000,23500), which reaches the end of c1. c2 then
// starts at 0, so the stretch is unbroken. Only outB is checked, since the stretch contains no
// unplaced shard.
TEST_F(TraversalTest, ShardOptionsLimitTheWalkToOneUnbrokenStretch) {
    // The end of c1 and the start of c2, given in two pieces that merge.
    RunResult r = runInProcess("-t 2 --progress 0 --traverse_param 1000/250 -r " + ref +
                               " --shard c1:20001-22000 --shard c1:22001-23500 --shard c2:1-1000" +
                               algos);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (uint32_t s = 20000; s < kLengths[0]; s += kStep)
        expected += "c1:" + std::to_string(s) + "-" + std::to_string(s + kStep) + "\n";
    for (uint32_t s = 0; s < 1000; s += kStep)
        expected += "c2:" + std::to_string(s) + "-" + std::to_string(s + kStep) + "\n";
    EXPECT_EQ(hxtest::readFile(outB), expected);

    // c1 stops at 1000 and does not reach its end, so jumping to c2 breaks the stretch and the run
    // is refused.
    r = runInProcess("-t 2 --progress 0 -r " + ref + " --shard c1:1-1000 --shard c2:1-1000" +
                     algos);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Discontinuity between shard c1:1-1000 and c2:1-1000"), std::string::npos)
        << r.err;
}

}  // namespace
