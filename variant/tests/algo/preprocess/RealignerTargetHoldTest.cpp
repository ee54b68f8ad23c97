// The realigner engine's hold-back of reads behind pending targets, driven by injected
// targets: every read still reaches the output once, the engine hands them on in position
// order, and the needed start never falls back. Also the platform flags the algo derives
// from the read groups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/AlgoRegistry.h"
#include "algo/preprocess/Realigner.h"
#include "driver/Driver.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

std::string sim(const std::string& name) { return hxtest::dataPath("sim/" + name); }

// The driver creates the engines and the algo itself, so these globals are the only channel from
// them back to the test. runInProcess resets them before each run.
struct ProbeLog {
    int injected = 0;
    int needStartDrops = 0;
    int pendingAtShardEnd = 0;
    bool allSkip = false, anySkip = false;
} gLog;

// Injects, window after window, a target whose reads may still grow past the window, one
// of 600 bases (never cleaned), and none.
class ProbeEngine : public Realigner::Engine {
public:
    using Realigner::Engine::Engine;
    // Takes the needStart left by the base begin() as the baseline for the checks in exec.
    void begin() override {
        Realigner::Engine::begin();
        lastNeed_ = needStart;
    }
    // After each window it counts any drop of needStart below its previous value. It also counts
    // windows that reach the shard end with targets still pending.
    void exec(uint32_t start, uint32_t end) override {
        Realigner::Engine::exec(start, end);
        if (needStart < lastNeed_) ++gLog.needStartDrops;
        lastNeed_ = needStart;
        if (end == ctx.shard.end && !pending.empty()) ++gLog.pendingAtShardEnd;
    }

protected:
    // Replaces target detection with a cycle over windows. The first kind is a 10-base event whose
    // reads may reach 1500 bases past the window. The second is a 600-base event reaching 1000
    // past. The third adds nothing. For example, a window with from=0 and to=1000 gives locus 100,
    // event 100–110 and farestPos 2500.
    void createTargets(uint32_t from, uint32_t to) override {
        TargetEvent t;
        switch (windows_++ % 3) {
        case 0:
            t.locusStart = t.eventStart = int32_t(from + 100);
            t.eventStop = t.eventStart + 10;
            t.farestPos = int32_t(to + 1500);
            break;
        case 1:
            t.locusStart = t.eventStart = int32_t(from + 50);
            t.eventStop = t.eventStart + 600;
            t.farestPos = int32_t(to + 1000);
            break;
        default:
            return;
        }
        pending.push_back(t);
        ++gLog.injected;
    }

private:
    uint32_t lastNeed_ = 0;
    // Counts the windows this engine instance has seen; its value mod 3 picks the kind of target.
    int windows_ = 0;
};

class ProbeRealigner : public Realigner {
public:
    // Records the platform flags once, when the driver builds the algo from the input's read
    // groups.
    ProbeRealigner(AlgoContext& ctx, int argc, char** argv) : Realigner(ctx, argc, argv) {
        gLog.allSkip = allSkipPlatform();
        gLog.anySkip = anySkipPlatform();
    }
    // Makes the walker use the probe engine in place of the standard one.
    Algo::Engine* newEngine(AlgoContext& walkerCtx) override {
        return new ProbeEngine(walkerCtx, *this);
    }
};

// This static object registers the probe under "RealignerTargetProbe", so runDriver can select it
// with --algo.
TemplateAlgoBuilder<ProbeRealigner> gBuilder("RealignerTargetProbe", false);

// Sets an environment variable for one scope. On exit it restores the earlier value, or unsets the
// variable if it had none.
struct EnvGuard {
    EnvGuard(const char* name, const char* value) : name(name) {
        if (const char* old = getenv(name)) saved = old, had = true;
        setenv(name, value, 1);
    }
    ~EnvGuard() { had ? setenv(name, saved.c_str(), 1) : unsetenv(name); }
    const char* name;
    std::string saved;
    bool had = false;
};

// Runs the driver inside this process so that gLog stays visible. The argv pointers point into the
// local words copy and end with a null entry; the first word stands in as the program name. Stderr
// is captured so the debug lines can be parsed.
int runInProcess(std::vector<std::string> words, std::string* err = nullptr) {
    words.insert(words.begin(), "driver");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    gLog = ProbeLog();
    testing::internal::CaptureStderr();
    const int status = runDriver(int(words.size()), argv.data());
    const std::string captured = testing::internal::GetCapturedStderr();
    if (err) *err = captured;
    return status;
}

std::string records(const std::string& path) {
    // Sorted name and flag of each record, so order is ignored.
    return hxtest::run("samtools view " + shellQuote(path) + " | cut -f 1,2 | LC_ALL=C sort").out;
}

TEST(RealignerTargetHoldTest, HeldReadsReachTheOutputOnceAndInOrder) {
    ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
    hxtest::TempDir tmp;
    const std::string plain = tmp.file("plain.bam"), probed = tmp.file("probed.bam");
    // A plain Realigner run, made as a separate process, gives the set of reads the probed run
    // must match.
    ASSERT_EQ(hxtest::run(shellQuote(hxtest::driverPath()) + " -t 1 -r " +
                          shellQuote(sim("ref.fa")) + " -i " + shellQuote(sim("SIM001.bam")) +
                          " --algo Realigner " + shellQuote(plain))
                  .status,
              0);
    std::string err;
    {
        // One shard per contig, so that every read is handed on exactly once.
        EnvGuard debug("dbglevel", "1");
        ASSERT_EQ(runInProcess({"-t", "1", "--traverse_param", "1000000/1000", "-r",
                                sim("ref.fa"), "-i", sim("SIM001.bam"), "--algo",
                                "RealignerTargetProbe", probed},
                               &err),
                  0)
            << err;
    }
    // More than 100 injected targets make sure the hold-back path really ran.
    EXPECT_GT(gLog.injected, 100);
    EXPECT_EQ(gLog.needStartDrops, 0);
    EXPECT_EQ(gLog.pendingAtShardEnd, 0);
    // The injected targets realign other reads than the found ones; the reads are the same.
    EXPECT_EQ(records(probed), records(plain));

    // The "emit" lines: name, flag, contig id, 1-based position.
    std::map<std::string, int> seen;
    std::map<int, int> lastPos;
    int lines = 0, backwards = 0;
    std::istringstream in(err);
    // Only lines starting with "emit " count. lastPos defaults to 0 for each new contig id, and a
    // position lower than the last one for its contig counts as backwards.
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("emit ", 0) != 0) continue;
        std::istringstream f(line.substr(5));
        std::string name;
        int flag, tid, pos;
        f >> name >> flag >> tid >> pos;
        ++lines;
        ++seen[name + "/" + std::to_string(flag)];
        if (pos < lastPos[tid]) ++backwards;
        lastPos[tid] = pos;
    }
    // Every placed read; unplaced ones go straight to the writer.
    const int placed = std::stoi(hxtest::run("samtools view -c " + shellQuote(sim("SIM001.bam")) +
                                             " chr20_30M chr20_55M")
                                     .out);
    EXPECT_EQ(lines, placed);
    // With as many lines as placed reads, an equal number of distinct name/flag keys means no read
    // was emitted twice.
    EXPECT_EQ(seen.size(), size_t(placed));
    EXPECT_EQ(backwards, 0);
}

TEST(RealignerTargetHoldTest, PlatformFlagsNeedReadGroupsThatAllSkip) {
    ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
    hxtest::TempDir tmp;
    struct Case {
        // One read group each; "" has no PL. (The driver refuses inputs without read groups.)
        std::vector<std::string> platforms;
        bool all, any;
    };
    // allSkip holds only when every read group's PL is a skipping platform. A group without PL
    // breaks it, but the other groups still set anySkip. Matching is case-sensitive: "ls454"
    // counts as neither.
    const Case cases[] = {
        {{"ILLUMINA"}, false, false},
        {{"IONTORRENT", "LS454", "454"}, true, true},
        {{"ILLUMINA", "IONTORRENT"}, false, true},
        {{"ls454"}, false, false},
        {{"454", ""}, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr20_30M\tLN:300000\n";
        for (size_t i = 0; i < c.platforms.size(); ++i) {
            sam += "@RG\tID:g" + std::to_string(i) + "\tSM:s";
            if (!c.platforms[i].empty()) sam += "\tPL:" + c.platforms[i];
            sam += "\n";
        }
        // Only the single read names g0; the other read groups appear in the header alone.
        sam += "r1\t0\tchr20_30M\t101\t60\t4M\t*\t0\t0\tACGT\tIIII";
        sam += "\tRG:Z:g0\n";
        const std::string in = tmp.file("in" + std::to_string(n) + ".sam");
        const std::string bam = tmp.file("in" + std::to_string(n) + ".bam");
        hxtest::writeFile(in, sam);
        ASSERT_EQ(hxtest::run("samtools view -b -o " + shellQuote(bam) + " " + shellQuote(in) +
                              " && samtools index " + shellQuote(bam))
                      .status,
                  0);
        std::string err;
        // Each case writes to its own output file. The flags are read from gLog after the run.
        EXPECT_EQ(runInProcess({"-r", sim("ref.fa"), "-i", bam, "--algo", "RealignerTargetProbe",
                                tmp.file("out" + std::to_string(n++) + ".bam")},
                               &err),
                  0)
            << err;
        EXPECT_EQ(gLog.allSkip, c.all) << sam;
        EXPECT_EQ(gLog.anySkip, c.any) << sam;
    }
}

}  // namespace
