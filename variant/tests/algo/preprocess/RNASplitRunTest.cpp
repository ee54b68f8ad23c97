// Whole RNASplitReadsAtJunction runs: the records against a reference written from the
// definition (rnasplit/rna_split_reference.py) on hand-made spliced reads and on reads
// simulated from a two-exon transcript and aligned with minimap2; samtools reads and
// indexes every output; histogram files; option and input errors.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

std::string sim(const std::string& name) { return hxtest::dataPath("sim/" + name); }
std::string rna(const std::string& name) { return hxtest::dataPath("rnasplit/" + name); }

class RNASplitRunTest : public testing::Test {
protected:
    // Each test builds its own spliced BAM: a Python script writes SAM from the reference, which
    // samtools converts and indexes.
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
        spliced = tmp.file("spliced.bam");
        sh("/usr/bin/python3 " + shellQuote(rna("make_spliced_sam.py")) + " " +
           shellQuote(sim("ref.fa")) + " | samtools view -b -o " + shellQuote(spliced) +
           " - && samtools index " + shellQuote(spliced));
    }

    hxtest::CommandResult driver(const std::string& driverArgs, const std::string& algoArgs,
                                 const std::string& input, const std::string& ref = sim("ref.fa")) {
        // The reference defaults to sim/ref.fa. Stdin is /dev/null and temporary files go to the
        // test's directory.
        return hxtest::run(shellQuote(hxtest::driverPath()) + " -r " + shellQuote(ref) + " -i " +
                           shellQuote(input) + " --temp_dir " + shellQuote(tmp.path()) + " " +
                           driverArgs + " --algo RNASplitReadsAtJunction " + algoArgs +
                           " </dev/null");
    }

    // The output's records, sorted, of a run that must succeed; samtools must read and
    // index the output (an unsorted file or a CIGAR that does not fit its bases fails).
    std::string sortedRecords(const std::string& driverArgs, const std::string& algoArgs,
                              const std::string& input, std::string* err = nullptr) {
        // The run counter keeps outputs apart, e.g. out0.bam, out1.bam.
        const std::string out = tmp.file("out" + std::to_string(runs++) + ".bam");
        hxtest::CommandResult r = driver(driverArgs, algoArgs + " " + shellQuote(out), input);
        EXPECT_EQ(r.status, 0) << r.err;
        if (err) *err = r.err;
        // samtools index refuses unsorted input, so this also checks coordinate order.
        sh("samtools quickcheck " + shellQuote(out) + " && samtools index " + shellQuote(out));
        // LC_ALL=C sorts by bytes, the same order used for the reference output.
        return sh("samtools view " + shellQuote(out) + " | LC_ALL=C sort");
    }

    // Returns stdout; a failing command is recorded but its output is still returned.
    std::string sh(const std::string& command) {
        hxtest::CommandResult r = hxtest::run(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        return r.out;
    }

    hxtest::TempDir tmp;
    std::string spliced;
    int runs = 0;
};

TEST_F(RNASplitRunTest, PiecesMatchTheReferenceDefinition) {
    // step becomes the second part of --traverse_param 1000000/step. A mapq of -1 means no
    // --reassign_mapq option, and the reference is given -1 too; ignore is passed to it as 0 or 1.
    struct Case {
        std::string input;
        int step, readahead, maxBases, maxMismatches, mapqFrom, mapqTo;
        bool ignore;
    };
    const Case cases[] = {
        {"spliced", 1000, 300, 40, 1, 255, 60, false},
        {"spliced", 333, 50, 20, 2, -1, -1, false},
        {"spliced", 1000, 300, 40, 1, -1, -1, true},
        {"minimap2", 700, 300, 40, 1, 60, 20, false},
    };
    for (const Case& c : cases) {
        // The minimap2 case uses the prebuilt aligned transcript BAM.
        const std::string input = c.input == "spliced" ? spliced : rna("tx_minimap2.bam");
        std::ostringstream algo, ref;
        algo << "--readahead " << c.readahead << " --overhang_max_bases " << c.maxBases
             << " --overhang_max_mismatches " << c.maxMismatches;
        if (c.mapqFrom >= 0) algo << " --reassign_mapq " << c.mapqFrom << ":" << c.mapqTo;
        if (c.ignore) algo << " --ignore_overhang";
        ref << "/usr/bin/python3 " << shellQuote(rna("rna_split_reference.py")) << " "
            << shellQuote(input) << " " << shellQuote(sim("ref.fa")) << " " << c.step << " "
            << c.readahead << " " << c.maxBases << " " << c.maxMismatches << " " << c.mapqFrom
            << " " << c.mapqTo << " " << int(c.ignore) << " | LC_ALL=C sort";
        SCOPED_TRACE(c.input + " " + algo.str());
        const std::string expected = sh(ref.str());
        EXPECT_EQ(sortedRecords("-t 4 --traverse_param 1000000/" + std::to_string(c.step),
                                algo.str(), input),
                  expected);
    }
}

TEST_F(RNASplitRunTest, OutputDoesNotDependOnThreadsOrShards) {
    const std::string expected = sortedRecords("-t 1", "--reassign_mapq 255:60", spliced);
    // A field starting with 1050H, a 1050-base hard clip, shows that reads were split.
    EXPECT_NE(expected.find("\t1050H"), std::string::npos);  // the input was split
    for (const char* args : {"-t 8", "-t 8 --traverse_param 5000/1000", "-t 3 --traverse_param 3000/500"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(sortedRecords(args, "--reassign_mapq 255:60", spliced), expected);
    }
}

// Bucket width: (largest + 10) / 20 with its leading digit rounded to 1, 2, 5 or 10.
long widthFor(long largest) {
    // For example, largest 250 gives w0 13, scaled to 1 × 10, so width 10. Largest 70 gives w0 4,
    // which rounds up to 5. Largest 1000 gives w0 50, so width 5 × 10 = 50. Anything under 10
    // gives width 1.
    long w0 = (largest + 10) / 20, scale = 1;
    if (w0 < 1) return 1;
    while (w0 >= 10) w0 /= 10, scale *= 10;
    // A leading digit of 1 or 2 stays, 3 to 5 becomes 5, and 6 to 9 becomes 10.
    return (w0 <= 2 ? w0 : w0 <= 5 ? 5 : 10) * scale;
}

TEST_F(RNASplitRunTest, HistogramFilesFollowTheBucketRule) {
    const std::string reads = tmp.file("reads.hist"), splices = tmp.file("splices.hist");
    std::string err;
    sortedRecords("-t 2 --traverse_param 1000000/500",
                  "--reads_hist " + shellQuote(reads) + " --splices_hist " + shellQuote(splices),
                  spliced, &err);
    for (const auto& [path, label] : {std::pair{reads, std::string("max reads per step ")},
                                      std::pair{splices, std::string("max splices per step ")}}) {
        SCOPED_TRACE(label);
        // The run reports each histogram's largest value on stderr after this label.
        const size_t at = err.find(label);
        ASSERT_NE(at, std::string::npos) << err;
        // stol reads the number after the label and stops at the first non-digit.
        const long largest = std::stol(err.substr(at + label.size()));
        ASSERT_GT(largest, 0);
        const long width = widthFor(largest);
        std::istringstream in(hxtest::readFile(path));
        long start, count, lines = 0, windows = 0;
        // Each line is "start count"; starts must be 0, width, 2 × width and so on. For example,
        // largest 37 gives width 2 and 19 lines.
        while (in >> start >> count) {
            EXPECT_EQ(start, lines * width);
            windows += count;
            ++lines;
        }
        EXPECT_EQ(lines, largest / width + 1);
        EXPECT_EQ(windows, 1000);  // one count per window: 500 kb of contigs in 500-base steps
    }
}

TEST_F(RNASplitRunTest, BadOptionsAndInputsStopTheRun) {
    struct Case {
        std::string algoArgs, message;
        int status;
    };
    // No case may create this file; the check follows the loop.
    const std::string out = shellQuote(tmp.file("never.bam"));
    const Case cases[] = {
        {"--reassign_mapq 255-60 " + out, "invalid reassign_mapq value, \"from:to\" expected", 1},
        {"--reassign_mapq 255:60:1 " + out, "invalid reassign_mapq value, \"from:to\" expected", 1},
        {"--reassign_mapq 256:60 " + out, "invalid mapq values, [0,255] expected", 1},
        {"--reassign_mapq 255:-1 " + out, "invalid mapq values, [0,255] expected", 1},
        {"--readahead -5 " + out, "invalid readahead -5", 1},
        {"--readbehind 599 " + out, "readbehind 599 is below twice readahead 300", 1},
        {"--overhang_max_bases 4o " + out, "invalid overhang_max_bases 4o", 1},
        {out + " " + out, "extra argument after output", 1},
        {"", "missing output file", 1},
        {"/dev/full", "/dev/full", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algoArgs);
        hxtest::CommandResult r = driver("", c.algoArgs, spliced);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_NE(hxtest::run("test -e " + out).status, 0);

    // A reference that ends before the spliced reads: they are not silently dropped.
    const std::string shortRef = tmp.file("short.fa");
    // Only the first 9500 bytes of the FASTA are kept, but the full .fai is copied, so the index
    // describes more sequence than the file holds.
    sh("head -c 9500 " + shellQuote(sim("ref.fa")) + " > " + shellQuote(shortRef) + " && cp " +
       shellQuote(sim("ref.fa.fai")) + " " + shellQuote(shortRef + ".fai"));
    hxtest::CommandResult r = driver("", out, spliced, shortRef);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("RNASplitReadsAtJunction: cannot read the reference of chr20_30M:"),
              std::string::npos)
        << r.err;
    // The failed run must leave no output behind.
    EXPECT_NE(hxtest::run("test -e " + out).status, 0);
}

}  // namespace
