// The Python algo through the driver: depth against samtools, read attributes against pysam,
// the module's documented cases, and failures at every point of the script protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using hxtest::run;
using hxtest::shellQuote;

// Returns an unquoted path under the test data's python directory, so callers pass it through
// shellQuote before putting it on a command line.
std::string script(const std::string& name) { return hxtest::dataPath("python/" + name); }

// Quoted once here, so each command string built below can begin with it.
std::string driver() { return shellQuote(hxtest::driverPath()); }

// Runs the driver on the simulated slice.
hxtest::CommandResult runOnSim(const std::string& options, const std::string& algo) {
    // Everything before "--algo Python" is a driver option. The algo string comes after it and
    // carries the script path, the class name and the script's own arguments.
    return run(driver() + " -r " + shellQuote(hxtest::dataPath("sim/ref.fa")) + " -i " +
               shellQuote(hxtest::dataPath("sim/SIM001.bam")) + " " + options + " --algo Python " +
               algo);
}

// A 300-base contig c1 and a few reads covering the corners of the read attributes.
constexpr const char* kSam =
    "@HD\tVN:1.6\tSO:coordinate\n"
    "@SQ\tSN:c1\tLN:300\n"
    "@RG\tID:g1\tSM:s1\tLB:l1\tPL:ILLUMINA\n"
    "r1\t0\tc1\t11\t60\t10M5D10M\t*\t0\t0\tACGTACGTACGTACGTACGT\tIIIIIIIIIIIIIIIIIIII\tRG:Z:g1\t"
    "NM:i:5\tXA:A:x\tXc:i:-5\tXC:i:200\tXs:i:-300\tXS:i:60000\tXi:i:-70000\tXI:i:4000000000\t"
    "Xf:f:1.5\tXZ:Z:hello world\tXH:H:1AE3\tXB:B:S,1,2,3\tXb:B:c,-1,2\tXF:B:f,1.5,2.5\t"
    "xi:B:i,-5\txI:B:I,4000000000\txC:B:C,255\txs:B:s,-2\n"
    "r2\t99\tc1\t21\t30\t5S10M2I8M2H\t=\t101\t100\tTTTTTACGTACGTACGTACGTACGT\t"
    "ABCDEFGHIJKLMNOPQRSTUVWXY\tRG:Z:g1\n"
    "r3\t1024\tc1\t31\t20\t20M\t*\t0\t0\tACGTACGTACGTACGTACGT\t*\tRG:Z:g1\n"
    "r4\t256\tc1\t41\t0\t20M\t*\t0\t0\t*\t*\tRG:Z:g1\n"
    "r5\t512\tc1\t51\t10\t3M1N4M2P3=2X\t*\t0\t0\tACGTACGTACGT\t#########$$$\tRG:Z:g1\n"
    "r6\t4\tc1\t61\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:g1\n"
    "r7\t147\tc1\t101\t30\t20M\t=\t21\t-100\tACGTACGTACGTACGTACGT\tIIIIIIIIIIIIIIIIIIII\tRG:Z:g1\n";

std::string contigBases() {
    std::string bases;
    uint32_t x = 12345;
    for (int i = 0; i < 300; ++i) {
        // uint32_t arithmetic wraps modulo 2^32, so the sequence is the same on every platform.
        x = x * 1103515245u + 12345u;
        bases += "ACGT"[(x >> 16) & 3];
    }
    return bases;
}

// Writes ref.fa (indexed) and in.bam (indexed) made by samtools from the SAM text above.
void writeHandMade(const hxtest::TempDir& dir) {
    // A single-line FASTA whose contig name c1 matches the SAM header.
    hxtest::writeFile(dir.file("ref.fa"), ">c1\n" + contigBases() + "\n");
    hxtest::writeFile(dir.file("in.sam"), kSam);
    // The cd makes the relative names land in the temp directory. The && chain makes any failing
    // samtools step give a nonzero status.
    auto made = run("cd " + shellQuote(dir.path()) +
                    " && samtools faidx ref.fa && samtools view -b -o in.bam in.sam"
                    " && samtools index in.bam");
    ASSERT_EQ(made.status, 0) << made.err;
}

// Ends in "--algo Python " with a trailing space, so callers append the script, the class and the
// script arguments directly.
std::string onHandMade(const hxtest::TempDir& dir, const std::string& options) {
    return driver() + " -r " + shellQuote(dir.file("ref.fa")) + " -i " +
           shellQuote(dir.file("in.bam")) + " " + options + " --algo Python ";
}

// The depth script's file must equal samtools depth byte for byte, whatever the thread count and
// traverse_param. The way positions are split across threads and steps must therefore change
// neither the values nor their order.
TEST(PythonAlgoTest, DepthScriptEqualsSamtoolsDepthForAnyThreadsAndShards) {
    hxtest::TempDir dir;
    // Two stretches, one per contig, keep the run short.
    const std::string bam = shellQuote(hxtest::dataPath("sim/SIM001.bam"));
    // samtools regions are 1-based and inclusive, and -a prints zero-depth positions too. That
    // gives 50000 lines for 150001-200000 and 30000 for 1-30000.
    auto expected = run("samtools depth -a -r chr20_30M:150001-200000 " + bam +
                        " && samtools depth -a -r chr20_55M:1-30000 " + bam);
    ASSERT_EQ(expected.status, 0) << expected.err;
    // One line per position, 80000 in all, so the comparison covers every base of both stretches.
    ASSERT_EQ(std::count(expected.out.begin(), expected.out.end(), '\n'), 80000);
    for (const char* options : {"-t 1", "-t 8", "-t 8 --traverse_param 30000/700",
                                "-t 3 --traverse_param 100000/10000"}) {
        SCOPED_TRACE(options);
        const std::string out = dir.file("depth.txt");
        auto r = runOnSim(std::string(options) +
                              " --interval chr20_30M:150001-200000,chr20_55M:1-30000",
                          shellQuote(script("depth.py")) + " Depth " + shellQuote(out));
        ASSERT_EQ(r.status, 0) << r.err;
        // EXPECT_TRUE on == is used so a mismatch does not print both 80000-line strings.
        EXPECT_TRUE(hxtest::readFile(out) == expected.out);
    }
}

// pysam_dump.py, run under the system python3, is the oracle. The driver runs dump_reads.py in
// passthru mode with the contig and its length as "c1:300". The two dumps must match exactly.
TEST(PythonAlgoTest, ReadAttributesMatchPysam) {
    hxtest::TempDir dir;
    writeHandMade(dir);
    auto oracle = run("/usr/bin/python3 " + shellQuote(script("pysam_dump.py")) + " " +
                      shellQuote(dir.file("in.bam")));
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    auto r = run(onHandMade(dir, "--passthru") + shellQuote(script("dump_reads.py")) + " Dump " +
                 shellQuote(dir.file("ours.txt")) + " c1:300");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hxtest::readFile(dir.file("ours.txt")), oracle.out);
    // Seven lines, one per SAM record, shows the oracle kept the unmapped, secondary, duplicate
    // and QC-failed reads as well.
    EXPECT_EQ(std::count(oracle.out.begin(), oracle.out.end(), '\n'), 7);
}

TEST(PythonAlgoTest, ModuleCases) {
    hxtest::TempDir dir;
    writeHandMade(dir);
    const std::string out = dir.file("cases.txt");
    // --temp_dir is given this directory, which must exist before the run.
    hxtest::run("mkdir " + shellQuote(dir.file("tmp")));
    auto r = run(onHandMade(dir, "-t 1 --traverse_param 50/50 --temp_dir " +
                                     shellQuote(dir.file("tmp"))) +
                 shellQuote(script("cases.py")) + " Cases " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> got;
    std::istringstream lines(hxtest::readFile(out));
    // cases.py writes one "name<TAB>value" line per case. The whole map is then compared, so an
    // extra or a missing case fails as well as a wrong value.
    for (std::string line; std::getline(lines, line);) {
        // On a line without a tab, find returns npos and npos + 1 wraps to 0. The whole line then
        // becomes both key and value, and it shows up in the map difference.
        const size_t tab = line.find('\t');
        got[line.substr(0, tab)] = line.substr(tab + 1);
    }
    // r1 = 10M5D10M at 10: covered on 10-19 and 25-34; asked for 8 to 37.
    std::string depth = "(0, 0";
    // Worked trace: positions 8 and 9 come before r1 (SAM POS 11 is 0-based 10), and 10M covers
    // 10-19. 5D covers 20-24 without depth, 10M covers 25-34, and 35-36 are empty again. That
    // makes 29 values for 8..36, with the end 37 exclusive.
    for (int p = 10; p < 37; ++p) depth += (p < 20 || (p >= 25 && p < 35)) ? ", 1" : ", 0";
    depth += ")";
    // 4294967295 is 2^32 - 1. This one message is expected for negative and over-32-bit positions
    // and for the same two extension values.
    const std::string range = "OverflowError: the value is outside the range 0 to 4294967295";
    // fetch_ref expectations are the first 10 bases and, with substr(295), the last 5 of the 300.
    const std::string bases = contigBases();
    // "default mask" drops exactly r3, r4, r5 and r6, whose flags are 1024, 256, 512 and 4, while
    // "mask 0" keeps all seven. "aux B:S" is type, count, then values from XB:B:S,1,2,3. "no
    // sequence" is r4 with SEQ and QUAL both "*", "no cigar" is r6, and "mate without contig" has
    // RNEXT "*".
    const std::map<std::string, std::string> expected = {
        {"default mask", "['r1', 'r2', 'r7']"},
        {"mask 0", "['r1', 'r2', 'r3', 'r4', 'r5', 'r6', 'r7']"},
        {"10M5D10M depth", depth},
        {"read twice", "(2, 0)"},
        {"empty range", "()"},
        {"not a read", "TypeError: Element 0 is not a Read object"},
        {"not a sequence", "TypeError: The third argument is not a sequence"},
        {"end before start", "ValueError: The end 5 is before the start 9"},
        {"negative position", range},
        {"position over 32 bits", range},
        {"no reads", "[]"},
        {"aux absent", "None"},
        {"aux B:S", "('S', 3, 1, 2, 3)"},
        {"no sequence", "(None, None)"},
        {"no cigar", "''"},
        {"mate without contig", "None"},
        {"cigar_blocks cached", "True"},
        {"group is read_groups item", "True"},
        {"fetch_ref", "'" + bases.substr(0, 10) + "'"},
        {"fetch_ref at contig end", "'" + bases.substr(295) + "'"},
        {"fetch_ref empty", "''"},
        {"fetch_ref end before start", "ValueError: The end 0 is before the start 10"},
        {"extension (10, 20)", "(10, 20)"},
        {"extension one item", "TypeError: The extension attribute value must be a tuple of size 2"},
        {"extension list", "TypeError: The extension attribute value must be a tuple of size 2"},
        {"extension float", "TypeError: The extension attribute values must be integers"},
        {"extension negative", range},
        {"extension over 32 bits", range},
        {"extension delete", "TypeError: Cannot delete the extension attribute"},
        {"fragment", "('c1', 0, 50)"},
        {"contig", "('c1', 0, 300)"},
        {"mode", "'unsharded'"},
        {"tempfile", "True"},
        {"tempfile suffix too long",
         "ValueError: The suffix length 5 is outside 0 to 4 for the file name 'a.txt'"},
        {"tempfile negative suffix",
         "ValueError: The suffix length -1 is outside 0 to 4 for the file name 'a.txt'"},
        {"tempfile in a missing directory", "'OSError naming the directory'"},
        {"purged read", "RuntimeError: The read has been purged"},
        {"purged in coverage", "RuntimeError: The read has been purged"},
    };
    // Comparing whole maps makes gtest print the differing entries.
    EXPECT_EQ(got, expected);
}

// Every point of the protocol, failing by an exception or by sys.exit: the run fails with the
// algo's message, and the output written at "close" is never there.
TEST(PythonAlgoTest, FailuresAnywhereEndTheRunWithTheirMessage) {
    hxtest::TempDir dir;
    writeHandMade(dir);
    const std::string out = dir.file("out.txt");
    // where names the protocol method fail.py makes fail. options chooses the run mode that
    // reaches it: -t 8 for the engine methods, --passthru for run.
    struct Case {
        const char* where;
        const char* options;
        const char* message;
    };
    // A failure inside the script's constructor is reported as a loading error, while every later
    // point reports an execution error.
    const Case cases[] = {
        {"init", "", "Error: Python: Error loading script file"},
        {"open", "", "Error: Python: python execution error"},
        {"engine", "-t 8", "Error: Python: python execution error"},
        {"start", "-t 8", "Error: Python: python execution error"},
        {"step", "-t 8", "Error: Python: python execution error"},
        {"stop", "-t 8", "Error: Python: python execution error"},
        {"accumulate", "-t 8", "Error: Python: python execution error"},
        {"run", "--passthru", "Error: Python: python execution error"},
        {"close", "", "Error: Python: python execution error"},
    };
    for (const Case& c : cases) {
        // Each point fails three ways: by raising, by sys.exit(0) and by sys.exit(3).
        for (const char* how : {"raise", "exit0", "exit3"}) {
            SCOPED_TRACE(std::string(c.where) + " " + how);
            auto r = run(onHandMade(dir, std::string(c.options) + " --traverse_param 100/30") +
                         shellQuote(script("fail.py")) + " Fail " + c.where + " " + how + " " +
                         shellQuote(out));
            // Even sys.exit(0) must make the driver exit nonzero.
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            if (std::string(how) == "raise") {
                EXPECT_NE(r.err.find("ValueError: planned failure in " + std::string(c.where)),
                          std::string::npos);
            } else {
                // how + 4 skips "exit", leaving "0" or "3". For example, "exit3" expects "sys.exit
                // with status 3".
                EXPECT_NE(r.err.find("sys.exit with status " + std::string(how + 4)),
                          std::string::npos);
                // A sys.exit is reported by its status alone, with no Python traceback.
                EXPECT_EQ(r.err.find("Traceback"), std::string::npos);
            }
            // Only close writes the output file, and no case reaches a completed close, so the
            // file must be absent after every failure.
            EXPECT_FALSE(std::ifstream(out).good());
        }
    }
}

TEST(PythonAlgoTest, CorruptInputUnderFetchReadsNamesTheCause) {
    hxtest::TempDir dir;
    const std::string bam = dir.file("cut.bam");
    // Keeps the first 900000 bytes of the BAM but copies the full file's index, so the index
    // describes data that is no longer all there.
    auto cut = run("head -c 900000 " + shellQuote(hxtest::dataPath("sim/SIM001.bam")) + " > " +
                   shellQuote(bam) + " && cp " + shellQuote(hxtest::dataPath("sim/SIM001.bam.bai")) +
                   " " + shellQuote(bam + ".bai"));
    ASSERT_EQ(cut.status, 0);
    const std::string out = dir.file("reads.txt");
    auto r = run(driver() + " -r " + shellQuote(hxtest::dataPath("sim/ref.fa")) + " -i " +
                 shellQuote(bam) + " --passthru --algo Python " + shellQuote(script("dump_reads.py")) +
                 " Dump " + shellQuote(out) + " chr20_30M:300000 chr20_55M:200000");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Error: Python: python execution error: Cannot fetch reads of "
                         "chr20_30M:0-300000: Failed to read " + bam),
              std::string::npos)
        << r.err;
    // No partial output may be left behind.
    EXPECT_FALSE(std::ifstream(out).good());
}

TEST(PythonAlgoTest, BadCommandLinesAndScriptsAreRefused) {
    hxtest::TempDir dir;
    // The scripts cover four refusals: a syntax error, a class with run but no engine, one with
    // engine but no run, and an Algo that is not callable.
    hxtest::writeFile(dir.file("syntax.py"), "class Algo(:\n");
    hxtest::writeFile(dir.file("runonly.py"),
                      "class Algo:\n    def __init__(self, ctx): pass\n    def run(self): pass\n");
    hxtest::writeFile(dir.file("engineonly.py"),
                      "class Algo:\n    def __init__(self, ctx): pass\n"
                      "    def engine(self, ctx): pass\n");
    hxtest::writeFile(dir.file("notcallable.py"), "Algo = 5\n");
    // Trailing slash so script names can be appended directly.
    const std::string d = dir.path() + "/";
    struct Case {
        std::string words;
        std::string options;
        std::string message;
    };
    // When no class name is given, Algo is used, as the messages for notcallable.py and runonly.py
    // show. Options in front of the script or after the class name are refused. A missing engine()
    // fails both the default traversal and --shard, and a missing run() fails --passthru.
    const Case cases[] = {
        {"", "", "Error: Python: missing script file"},
        {"-x " + d + "runonly.py", "", "Error: Python: unknown option"},
        {d + "runonly.py Algo --flag", "", "Error: Python: unknown option"},
        {d + "missing.py", "",
         "Error: Python: Error loading script file: Failed to open script file " + d +
             "missing.py, No such file or directory"},
        {d + "syntax.py", "", "Error: Python: Error loading script file"},
        {d + "notcallable.py", "", "Error: Python: Error loading script file: Algo is not callable"},
        {d + "runonly.py Missing", "", "Error: Python: Error loading script file"},
        {d + "runonly.py", "",
         "Error: Algo does not support traversal mode, Algo.engine() method is not defined"},
        {d + "runonly.py", "--shard c1",
         "Error: Algo does not support sharded traversal mode, Algo.engine() method is not defined"},
        {d + "engineonly.py", "--passthru",
         "Error: Algo does not support non-traversal mode, Algo.run() method is not defined"},
    };
    writeHandMade(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words + " " + c.options);
        auto r = run(onHandMade(dir, c.options) + c.words);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Runs syntax.py again to check that Python's SyntaxError text also reaches stderr next to the
    // loading message.
    auto syntax = run(onHandMade(dir, "") + d + "syntax.py");
    EXPECT_NE(syntax.err.find("SyntaxError"), std::string::npos) << syntax.err;
}

TEST(PythonAlgoTest, TwoScriptsKeepTheirGlobalsApartAndNumpyRuns) {
    hxtest::TempDir dir;
    // Both scripts set a module-level WHO from their own constructor. If the two loaded scripts
    // shared globals, both files would name the last one. Each step sums coverage over the fetched
    // reads with numpy, stop returns the step total, and accumulate adds the totals into a numpy
    // array.
    const std::string body =
        "import numpy\nimport halvorix\nWHO = None\n"
        "class Algo:\n"
        "    def __init__(self, ctx, who, out):\n"
        "        global WHO\n"
        "        WHO, self.out, self.total = who, out, numpy.zeros(1, dtype=numpy.int64)\n"
        "    def open(self): pass\n"
        "    def engine(self, ctx): return Engine(ctx)\n"
        "    def accumulate(self, n): self.total += n\n"
        "    def close(self):\n"
        "        with open(self.out, 'w') as f: f.write('%s %d\\n' % (WHO, self.total[0]))\n"
        "class Engine:\n"
        "    def __init__(self, ctx): self.ctx = ctx\n"
        "    def start(self): self.n = numpy.int64(0)\n"
        "    def step(self, s, e):\n"
        "        self.n += numpy.asarray(self.ctx.coverage(s, e, self.ctx.fetch_reads(s, e))).sum()\n"
        "    def stop(self): return int(self.n)\n";
    hxtest::writeFile(dir.file("a.py"), body);
    hxtest::writeFile(dir.file("b.py"), body);
    // The second "--algo Python" inside the algo string adds a second script to the same run.
    auto r = runOnSim("-t 8", shellQuote(dir.file("a.py")) + " Algo first " +
                                  shellQuote(dir.file("a.txt")) + " --algo Python " +
                                  shellQuote(dir.file("b.py")) + " Algo second " +
                                  shellQuote(dir.file("b.txt")));
    ASSERT_EQ(r.status, 0) << r.err;
    // Aligned bases counted by samtools depth: the total of its depth column.
    auto depth = run("samtools depth -a " + shellQuote(hxtest::dataPath("sim/SIM001.bam")) +
                     " | awk '{s += $3} END {print s}'");
    ASSERT_EQ(depth.status, 0);
    // awk prints one number, so the first line without its newline is the total.
    const std::string total = depth.out.substr(0, depth.out.find('\n'));
    EXPECT_EQ(hxtest::readFile(dir.file("a.txt")), "first " + total + "\n");
    EXPECT_EQ(hxtest::readFile(dir.file("b.txt")), "second " + total + "\n");
}

}  // namespace
