// Start-up and shutdown of a run, driven in-process with an algo that records what the
// driver asks of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "base/Exception.h"
#include "base/SystemInfo.h"
#include "driver/Driver.h"
#include "driver/DriverOptions.h"
#include "readdata/interval/IntervalList.h"
#include "support/TestSupport.h"

namespace {

// Each construct, init, finish, statistics and delete call of every probe algo is appended here,
// in call order, with its tag; runInProcess clears it before each run.
std::vector<std::string> gEvents;

struct SeenAtInit {
    std::string tempDir, commandLine;
    int mode = -1;
    bool tempDirIsPrivateDir = false;
    bool hasPool = false;
    // Each interval is recorded as it appears in ctx.intervals, contig by contig; the single entry
    // "none" means the context had no interval list.
    std::vector<std::string> intervals;  // "contig:start-end" of ctx.intervals; "none" without
} gSeen;

// --algo DriverProbeAlgo [--tag T] [--modes MASK] [--fail_finish]
class DriverProbeAlgo : public Algo {
public:
    // In help mode the constructor returns after printing usage, before parsing or the construct
    // event, so tag_ stays "-" and the help test sees only "delete -".
    DriverProbeAlgo(AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
        static const OptionEntry rows[] = {
            {"tag", required_argument, 0, "Text for the events and statistics"},
            {"modes", required_argument, 0, "Supported-mode mask"},
            {"fail_finish", no_argument, 0, "Throw from finish"},
            {nullptr, 0, 0, nullptr},
        };
        OptionTable table(rows);
        if (ctx.mode == MODE_HELP) {
            fprintf(stderr, "Usage for %s:\n", name.c_str());
            table.printHelp(stderr, "Options for %s:\n", name.c_str());
            return;
        }
        // This default supports only non-traversal mode; --modes replaces the whole mask with the
        // given number, which the init-failure test sets to 1.
        supportedModes = 1u << MODE_NON_TRAVERSAL;
        int index;
        // table.parse returns 0 for a known long option, with index naming it, and -1 at the end;
        // anything else becomes "?" and throws. The driver prints that message behind "Error: "
        // and ends with status 1.
        for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
            std::string opt = c == 0 ? table.name(index) : "?";
            if (opt == "tag")
                tag_ = optarg;
            else if (opt == "modes")
                supportedModes = uint32_t(atoi(optarg));
            else if (opt == "fail_finish")
                failFinish_ = true;
            else
                throw InvalidArgument(formatMessage("%s: unknown option\n", name.c_str()));
        }
        // Recorded only after parsing succeeds, so a constructor that throws leaves no construct
        // event.
        gEvents.push_back("construct " + tag_);
    }
    ~DriverProbeAlgo() override { gEvents.push_back("delete " + tag_); }

    void init() override {
        Algo::init();
        gEvents.push_back("init " + tag_);
        gSeen.tempDir = ctx.tempDir;
        gSeen.commandLine = ctx.commandLine;
        gSeen.mode = ctx.mode;
        gSeen.hasPool = ctx.pool != nullptr;
        if (!ctx.intervals) gSeen.intervals = {"none"};
        // intervals() is indexed by the position of each contig in contigs(), and the loop guard
        // covers a null list.
        for (size_t c = 0; ctx.intervals && c < ctx.intervals->contigs().size(); ++c) {
            for (const IntervalEntry& e : ctx.intervals->intervals()[c]) {
                gSeen.intervals.push_back(std::string(e.contig) + ":" + std::to_string(e.start) +
                                          "-" + std::to_string(e.end));
            }
        }
        // The temporary directory must exist during init as a directory with permission bits
        // exactly 0700.
        struct stat st;
        gSeen.tempDirIsPrivateDir = stat(ctx.tempDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                                    (st.st_mode & 0777) == 0700;
    }
    void finish() override {
        gEvents.push_back("finish " + tag_);
        // The event is recorded before the throw, so the event list still shows that finish was
        // reached.
        if (failFinish_)
            throw RuntimeError(formatMessage("%s: cannot close output\n", name.c_str()));
    }
    void accumulate(const Shard&, std::unique_ptr<Result>) override {}
    Engine* newEngine(AlgoContext&) override { return nullptr; }
    // Every algo appends to the same key, so two probes show up together as "probe tags: a b".
    void statistics(RunStatistics& stats) override {
        gEvents.push_back("statistics " + tag_);
        stats["probe tags"].push_back(tag_);
    }

private:
    std::string tag_ = "-";
    bool failFinish_ = false;
};

TemplateAlgoBuilder<DriverProbeAlgo> gBuilder("DriverProbeAlgo");

struct RunResult {
    int status;
    std::string err;
};

// Resets both globals, because each run of the driver only adds to them.
RunResult runInProcess(std::vector<std::string> words) {
    words.insert(words.begin(), "driver");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    gEvents.clear();
    gSeen = SeenAtInit();
    testing::internal::CaptureStderr();
    int status = runDriver(int(words.size()), argv.data());
    return {status, testing::internal::GetCapturedStderr()};
}

// Restores an environment variable when the test ends.
struct EnvGuard {
    // The current value is saved before the change, and a null value unsets the variable; the
    // destructor restores the saved value or unsets a variable that was absent before.
    EnvGuard(const char* name, const char* value) : name(name) {
        if (const char* old = getenv(name)) saved = old, had = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvGuard() { had ? setenv(name, saved.c_str(), 1) : unsetenv(name); }
    const char* name;
    std::string saved;
    bool had = false;
};

TEST(DriverRunTest, PassthruRunTakesAlgosFromConstructionToDeletion) {
    hxtest::TempDir tmp;
    EnvGuard tag("HALVORIX_JOB_TAG", "nightly-7");
    RunResult r =
        runInProcess({"--passthru", "-t", "2", "--temp_dir", tmp.path(), "--algo",
                      "DriverProbeAlgo", "--tag", "a", "--algo", "DriverProbeAlgo", "--tag", "b"});
    ASSERT_EQ(r.status, 0) << r.err;
    // All algos are constructed, then all inited, then all finished; statistics and deletion then
    // run one algo at a time.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"construct a", "construct b", "init a", "init b",
                                                 "finish a", "finish b", "statistics a", "delete a",
                                                 "statistics b", "delete b"}));

    std::string cmdline = "driver --passthru -t 2 --temp_dir " + tmp.path() +
                          " --algo DriverProbeAlgo --tag a --algo DriverProbeAlgo --tag b";
    // The run's start-up report must open stderr with these lines, in this order.
    std::string startup = "cmdline: " + cmdline + "\n" + "sw version: halvorix-genomics-202112\n" +
                          getSystemInfo() + "threads: 2 max " + std::to_string(hardwareThreads()) +
                          "\n" + "job tag: nightly-7\n" +
                          "algo: DriverProbeAlgo DriverProbeAlgo\n" + "probe tags: a b\n";
    EXPECT_EQ(r.err.compare(0, startup.size(), startup), 0) << r.err;
    EXPECT_NE(r.err.find("\noverall: "), std::string::npos) << r.err;

    EXPECT_EQ(gSeen.mode, MODE_NON_TRAVERSAL);
    EXPECT_TRUE(gSeen.hasPool);
    // The context's command line stops before the first --algo, so it leaves out the algo words
    // and their options.
    EXPECT_EQ(gSeen.commandLine, "driver --passthru -t 2 --temp_dir " + tmp.path());
    // A fresh private directory of the job, removed again once the run has left it empty.
    EXPECT_TRUE(std::regex_match(
        gSeen.tempDir,
        std::regex(tmp.path() + "/job" + std::to_string(getpid()) + "_[A-Za-z0-9]{6}")))
        << gSeen.tempDir;
    EXPECT_TRUE(gSeen.tempDirIsPrivateDir);
    // The private directory no longer exists once the run is over.
    EXPECT_NE(access(gSeen.tempDir.c_str(), F_OK), 0);
}

TEST(DriverRunTest, TempDirComesFromTheEnvironmentAndThreadsDefaultToOneWithoutAWalk) {
    hxtest::TempDir tmp;
    EnvGuard tag("HALVORIX_JOB_TAG", nullptr);
    {
        // Without --temp_dir, the job directory is made under HALVORIX_TMPDIR.
        EnvGuard dir("HALVORIX_TMPDIR", tmp.path().c_str());
        RunResult r = runInProcess({"--algo", "DriverProbeAlgo"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(gSeen.tempDir.compare(0, tmp.path().size() + 4, tmp.path() + "/job"), 0);
        // No input is given, so nothing is walked and the thread count falls to 1; an unset job
        // tag prints no "job tag:" line at all.
        EXPECT_NE(r.err.find("\nthreads: 1 max "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("job tag:"), std::string::npos) << r.err;
    }
    EnvGuard dir("HALVORIX_TMPDIR", nullptr);
    RunResult r = runInProcess({"--algo", "DriverProbeAlgo"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With neither the option nor the variable set, the algos get an empty temporary directory
    // path.
    EXPECT_EQ(gSeen.tempDir, "");
}

TEST(DriverRunTest, StartUpFailuresEndWithStatusOneBeforeAnyInit) {
    hxtest::TempDir tmp;
    std::string missing = tmp.file("missing");
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    const Case cases[] = {
        {{"--algo", "DriverProbeAlgo", "--bogus"}, "Error: DriverProbeAlgo: unknown option\n"},
        {{"--algo", "DriverProbeAlgo", "--algo", "NoSuchAlgo"}, "Unknown algo NoSuchAlgo\n"},
        {{"--temp_dir", missing, "--algo", "DriverProbeAlgo"},
         "Failed to create temporary directory " + missing + "/job" + std::to_string(getpid()) +
             "_XXXXXX: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        RunResult r = runInProcess(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_GE(r.err.size(), c.err.size());
        // Each message must end stderr, so it is checked as a suffix, after the size check keeps
        // the offset in range.
        EXPECT_EQ(r.err.compare(r.err.size() - c.err.size(), std::string::npos, c.err), 0) << r.err;
        for (const std::string& e : gEvents) EXPECT_EQ(e.rfind("init", 0), std::string::npos);
    }
    // A missing parent is not created on the way to the temp directory.
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

// --interval takes files and interval strings alike; the algos see the list padded and merged.
TEST(DriverRunTest, IntervalsArePaddedAndMergedForTheAlgos) {
    hxtest::TempDir tmp;
    std::string bed = tmp.file("targets.bed");
    hxtest::writeFile(bed, "chr2\t100\t200\nchr1\t0\t10\n");
    // Worked example: "chr1:31-40" becomes 30-40 and, padded by 10, 20-50; the BED line "chr1 0
    // 10" pads to 0-20, clamped at 0; the two overlap and merge into 0-50. "chr1:1001-1100"
    // becomes 1000-1100 and pads to 990-1110.
    RunResult r = runInProcess({"--interval", "chr1:31-40,chr1:1001-1100", "--interval", bed,
                                "--interval_padding", "10", "--algo", "DriverProbeAlgo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gSeen.intervals,
              (std::vector<std::string>{"chr1:0-50", "chr1:990-1110", "chr2:90-210"}));

    r = runInProcess({"--algo", "DriverProbeAlgo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gSeen.intervals, std::vector<std::string>{"none"});

    // A bad string or file ends the run with status 1 before any algo is made.
    std::string badBed = tmp.file("bad.bed");
    hxtest::writeFile(badBed, "chr1\t20\t10\n");
    struct Case {
        std::string arg;
        std::string err;
    };
    // A string with start 0 does not parse, a directory cannot be read as a file, and a BED line
    // whose start is above its end is refused. In each case the message is all of stderr and no
    // algo is constructed.
    const Case cases[] = {
        {"chr1:0-10", "Error: Failed to parse interval string chr1:0-10\n"},
        {tmp.path(), "Error: Failed to read file " + tmp.path() + " at line 1: Is a directory\n"},
        {badBed,
         "Error: Failed to load BED file " + badBed + ": chromStart > chromEnd at line 1\n"},
    };
    for (const Case& c : cases) {
        r = runInProcess({"--interval", c.arg, "--algo", "DriverProbeAlgo"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(gEvents.empty());
    }
}

TEST(DriverRunTest, HelpModeBuildsEachAlgoOnlyToPrintItsUsage) {
    // In help mode each algo is built only to print its usage, an unknown name is reported after
    // that, and the run still ends with status 0.
    RunResult r = runInProcess({"-h", "--algo", "DriverProbeAlgo", "--algo", "NoSuchAlgo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Usage for DriverProbeAlgo:\n"
              "Options for DriverProbeAlgo:\n"
              "      --tag             Text for the events and statistics\n"
              "      --modes           Supported-mode mask\n"
              "      --fail_finish     Throw from finish\n"
              "\nUnknown algo NoSuchAlgo\n");
    EXPECT_EQ(gEvents, std::vector<std::string>{"delete -"});  // parsed nothing, never opened
}

TEST(DriverRunTest, FailuresInInitAndFinishEndTheProcessWithStatus255) {
    // The threadsafe death-test style runs the test again in a child process, so the child does
    // not inherit the parent's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exits with whatever status runDriver returns, so EXPECT_EXIT sees the driver's own status.
    auto run = [](std::vector<std::string> words) {
        words.insert(words.begin(), "driver");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        exit(runDriver(int(words.size()), argv.data()));
    };
    // A mask without non-traversal support fails when the passthru run starts the algo, and that
    // failure ends the process with 255.
    EXPECT_EXIT(run({"--passthru", "--algo", "DriverProbeAlgo", "--modes", "1"}),
                testing::ExitedWithCode(255),
                "\nError: Algo DriverProbeAlgo does not support non-traversal mode\n");
    EXPECT_EXIT(run({"--passthru", "--algo", "DriverProbeAlgo", "--fail_finish"}),
                testing::ExitedWithCode(255), "\nError: DriverProbeAlgo: cannot close output\n");
}

}  // namespace
