// Whole Realigner runs on the bundled simulated reads, checked with samtools and against
// Picard FixMateInformation on reads moved the way realignment moves them.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// Both helpers resolve paths under the test data directory: sim/ holds the simulated reads and
// reference, and realign/ holds the helper scripts.
std::string sim(const std::string& name) { return hxtest::dataPath("sim/" + name); }
std::string script(const std::string& name) { return hxtest::dataPath("realign/" + name); }

class RealignerRunTest : public testing::Test {
protected:
    // Every test in this suite shells out to samtools, so a missing tool stops each test at once.
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
    }

    // Builds one shell command from these parts in order: env assignments such as dbglevel=0, the
    // driver, the reference, the input, the temp dir, the driver options, the algo, then the algo
    // options. The result is returned unchecked so that failing runs can be inspected.
    hxtest::CommandResult driver(const std::string& driverArgs, const std::string& algoArgs,
                                 const std::string& input = sim("SIM001.bam"),
                                 const std::string& env = "") {
        // stdin comes from /dev/null, so the run can never block waiting for input.
        return hxtest::run(env + " " + shellQuote(hxtest::driverPath()) + " -r " +
                           shellQuote(sim("ref.fa")) + " -i " + shellQuote(input) +
                           " --temp_dir " + shellQuote(tmp.path()) + " " + driverArgs +
                           " --algo Realigner " + algoArgs + " </dev/null");
    }

    // The output of a run that must succeed.
    std::string written(const std::string& driverArgs, const std::string& algoArgs = "",
                        const std::string& input = sim("SIM001.bam")) {
        // The runs counter gives each call its own file (out0.bam, out1.bam, and so on), so
        // several runs in one test never overwrite each other.
        const std::string out = tmp.file("out" + std::to_string(runs++) + ".bam");
        hxtest::CommandResult r = driver(driverArgs, algoArgs + " " + shellQuote(out), input);
        EXPECT_EQ(r.status, 0) << r.err;
        // quickcheck catches a truncated or malformed BAM even when the driver exits 0.
        EXPECT_EQ(hxtest::run("samtools quickcheck " + shellQuote(out)).status, 0);
        return out;
    }

    // Runs a command that must succeed and returns its stdout. On failure the command and its
    // stderr go into the failure message.
    std::string sh(const std::string& command) {
        hxtest::CommandResult r = hxtest::run(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        return r.out;
    }

    std::string records(const std::string& path) { return sh("samtools view " + shellQuote(path)); }

    hxtest::TempDir tmp;
    int runs = 0;
};

TEST_F(RealignerRunTest, WithoutMateFixingTheReadsPassLessTheirPGTags) {
    // This test's name treats a mate-fix limit of 0 as no mate fixing.
    const std::string out = written("-t 8", "--max_isize_for_matefix 0");
    // Realigned reads carry OC; every other read passes unchanged (reads of one target are
    // written in read order, which may differ from the input's order at one position).
    const std::string moved = tmp.file("moved.txt");
    sh("samtools view " + shellQuote(out) + " | grep -P '\\tOC:Z:' | cut -f 1,2 > " +
       shellQuote(moved));
    // At least one realigned read must exist, or the comparison below would prove nothing.
    EXPECT_GT(std::stoi(sh("wc -l < " + shellQuote(moved))), 0);
    // This is the two-file awk idiom. While reading moved.txt (NR == FNR) it stores each
    // name-plus-flag key. For stdin it then prints only the records whose key was not stored. The
    // byte-wise sort removes any order difference among reads at one position.
    const std::string skip = " | awk -F '\\t' 'NR == FNR { s[$1 FS $2] = 1; next } !(($1 FS $2) in s)' " +
                             shellQuote(moved) + " - | LC_ALL=C sort";
    // The input's PG tags are stripped with sed before comparing, since output records lack them.
    EXPECT_EQ(sh("samtools view " + shellQuote(out) + skip),
              sh("samtools view " + shellQuote(sim("SIM001.bam")) +
                 " | sed -E 's/\\tPG:Z:[^\\t]*//'" + skip));
}

TEST_F(RealignerRunTest, KeepsEveryReadSortedWhateverThreadsAndShards) {
    // The 8-thread run is the reference for the other thread and shard settings.
    const std::string first = written("-t 8");
    // samtools index refuses an unsorted file.
    sh("samtools index " + shellQuote(first));
    // Sorted name-and-flag pairs compare the two sets of reads regardless of their order.
    const std::string names = " | cut -f 1,2 | LC_ALL=C sort";
    EXPECT_EQ(sh("samtools view " + shellQuote(first) + names),
              sh("samtools view " + shellQuote(sim("SIM001.bam")) + names));
    const std::string expected = records(first);
    // Other thread counts and traverse parameters must give the same records, byte for byte.
    for (const char* args : {"-t 1 --traverse_param 7919/101", "-t 3 --traverse_param 50000/1000"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(records(written(args)), expected);
    }
}

TEST_F(RealignerRunTest, MateFieldsOfMovedReadsMatchPicard) {
    ASSERT_TRUE(hxtest::haveTool("PicardCommandLine")) << "picard-tools is not installed";
    // The moved reads come from the first 100000 bases of chr20_30M. They are sorted again after
    // the script, because the moved records need not stay in coordinate order.
    const std::string moved = tmp.file("moved.bam");
    // One stretch keeps the JVM's share of the test's time small.
    sh("samtools view -h " + shellQuote(sim("SIM001.bam")) + " chr20_30M:1-100000 | /usr/bin/python3 " +
       shellQuote(script("move_reads.py")) + " | samtools sort -o " + shellQuote(moved) + " -");
    sh("samtools index " + shellQuote(moved));
    const std::string picard = tmp.file("picard.bam");
    sh("PicardCommandLine FixMateInformation I=" + shellQuote(moved) + " O=" + shellQuote(picard) +
       " VALIDATION_STRINGENCY=SILENT QUIET=true 2>&1");
    const std::string fields = "/usr/bin/python3 " + shellQuote(script("mate_fields.py")) + " " +
                               shellQuote(moved) + " ";
    const std::string expected = sh(fields + shellQuote(picard) + " 3000");
    // The moved reads left many stale fields that Picard corrects.
    ASSERT_NE(sh(fields + shellQuote(moved) + " 3000"), expected);
    // Realignment moves reads of its own: Picard's fixing of our output is the reference.
    const std::string ours = written("-t 8", "", moved);
    const std::string fixedOurs = tmp.file("picard-ours.bam");
    sh("PicardCommandLine FixMateInformation I=" + shellQuote(ours) + " O=" + shellQuote(fixedOurs) +
       " VALIDATION_STRINGENCY=SILENT QUIET=true 2>&1");
    // If Picard changes none of these fields in our output, our mate fields already agree with it.
    EXPECT_EQ(sh(fields + shellQuote(ours) + " 3000"), sh(fields + shellQuote(fixedOurs) + " 3000"));
    // A sharded run on the moved input must write the same records as the 8-thread run.
    EXPECT_EQ(records(written("-t 2 --traverse_param 20000/700", "", moved)), records(ours));
}

TEST_F(RealignerRunTest, BadOptionsStopTheRunBeforeTheWalk) {
    struct Case {
        std::string driverArgs, algoArgs, env, message;
    };
    // No run below may create this file, which the final check confirms.
    const std::string out = shellQuote(tmp.file("never.bam"));
    const Case cases[] = {
        {"", "--no_such_option " + out, "", "Realigner: unknown option"},
        {"", "", "", "Realigner: missing output file"},
        {"", out + " " + out, "", "Realigner: extra argument after output"},
        {"", "--max_isize_for_matefix -1 " + out, "", "invalid max_isize_for_matefix -1"},
        {"", "--max_isize_for_matefix 30x " + out, "", "invalid max_isize_for_matefix 30x"},
        {"", "--chunk_size ten " + out, "", "invalid chunk_size ten"},
        {"--interval chr20_30M:1-1000", out, "", "Realigner: interval is not supported"},
        {"--interval chr20_30M:1-1000", out, "dbglevel=0", "Realigner: interval is not supported"},
        {"", out, "dbglevel=4x", "invalid value \"4x\" of the environment variable dbglevel"},
        {"", "--interval_list " + shellQuote(tmp.file("missing.bed")) + " " + out, "",
         "Realigner: Failed to load interval list"},
    };
    // Every bad option must end with status 1 and its own message on stderr.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algoArgs + " " + c.driverArgs + " " + c.env);
        hxtest::CommandResult r = driver(c.driverArgs, c.algoArgs, sim("SIM001.bam"), c.env);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // This run has no -r, so the reference is missing.
    hxtest::CommandResult r = hxtest::run(shellQuote(hxtest::driverPath()) + " -i " +
                                          shellQuote(sim("SIM001.bam")) + " --algo Realigner " +
                                          out + " </dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Realigner: Missing reference"), std::string::npos) << r.err;
    // The output file must not exist after any of these failing runs.
    EXPECT_FALSE(hxtest::run("test -e " + out).status == 0);
}

TEST_F(RealignerRunTest, AWriteFailureEndsWithStatus255) {
    // Writes to /dev/full fail with no space left. The run must end with 255 and name the path.
    hxtest::CommandResult r = driver("-t 2", "/dev/full");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
}

}  // namespace
