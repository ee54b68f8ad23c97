// Whole QualCal runs of the driver on the bundled simulated reads: the table does not depend
// on threads, chunk or shard sizes, --shard partial tables merge into the whole run's table,
// and bad options or partial tables fail with a message naming the problem.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// Resolves a file from the bundled simulated data set.
std::string sim(const std::string& name) { return hxtest::dataPath("sim/" + name); }

class QualCalRunTest : public testing::Test {
protected:
    // Runs a full calibration of SIM001.bam against ref.fa with the known sites. Stdin comes from
    // /dev/null, so the driver never reads the test's own input.
    hxtest::CommandResult calibrate(const std::string& driverArgs, const std::string& algoArgs,
                                    const std::string& out) {
        return hxtest::run(shellQuote(hxtest::driverPath()) + " -r " + shellQuote(sim("ref.fa")) + " -i " +
                           shellQuote(sim("SIM001.bam")) + " " + driverArgs + " --algo QualCal -k " +
                           shellQuote(sim("known_sites.vcf.gz")) + " " + algoArgs + " " + shellQuote(out) +
                           " </dev/null");
    }
    // Runs the driver in merge mode with no reference or reads, only the output path and the
    // partial tables.
    hxtest::CommandResult merge(const std::string& out, const std::vector<std::string>& parts) {
        std::string line = shellQuote(hxtest::driverPath()) + " --algo QualCal --merge " + shellQuote(out);
        for (const std::string& p : parts) line += " " + shellQuote(p);
        return hxtest::run(line + " </dev/null");
    }
    // Each call writes to a new file t0.table, t1.table and so on, so runs never overwrite one
    // another. A failed run is reported but not fatal, and the returned text is then whatever
    // readFile gives for that path.
    std::string table(const std::string& driverArgs, const std::string& algoArgs = "") {
        const std::string out = tmp.file("t" + std::to_string(runs++) + ".table");
        hxtest::CommandResult r = calibrate(driverArgs, algoArgs, out);
        EXPECT_EQ(r.status, 0) << r.err;
        return hxtest::readFile(out);
    }
    // Only checks that stat succeeds on the path; the file's type and contents are not looked at.
    static bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    hxtest::TempDir tmp;
    int runs = 0;
};

TEST_F(QualCalRunTest, ThreadsChunksShardSizesAndShardRunsGiveOneTable) {
    const std::string whole = table("-t 1");
    // Requiring a RecalTable2 section keeps the comparisons below from passing on two empty or
    // truncated outputs.
    ASSERT_NE(whole.find("RecalTable2"), std::string::npos);
    // Changing thread count, traversal parameters and chunk size, including a chunk size of 0,
    // must give the same table byte for byte.
    EXPECT_EQ(table("-t 8 --traverse_param 10000/1000", "--chunk_size 37"), whole);
    EXPECT_EQ(table("-t 4 --traverse_param 77777/5000", "--chunk_size 0"), whole);

    std::vector<std::string> parts;
    // Four shards split the two contigs into adjacent ranges. Their partial tables merged must
    // equal the single whole run byte for byte.
    for (const char* shard : {"chr20_30M:1-123456", "chr20_30M:123457-300000", "chr20_55M:1-50000",
                              "chr20_55M:50001-200000"}) {
        SCOPED_TRACE(shard);
        parts.push_back(tmp.file("part" + std::to_string(parts.size())));
        hxtest::CommandResult r = calibrate(std::string("-t 4 --shard ") + shard, "", parts.back());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string merged = tmp.file("merged.table");
    hxtest::CommandResult r = merge(merged, parts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hxtest::readFile(merged), whole);

    // A cut, a foreign and a missing partial table fail the merge, name the file, leave no table.
    const std::string cut = tmp.file("cut.part");
    // The second partial table is the source of the damaged copies. Cutting it in half removes its
    // tail, and XOR with 0x40 flips one bit of the middle byte.
    const std::string bytes = hxtest::readFile(parts[1]);
    hxtest::writeFile(cut, bytes.substr(0, bytes.size() / 2));
    const std::string flipped = tmp.file("flipped.part");
    std::string damaged = bytes;
    damaged[damaged.size() / 2] ^= 0x40;
    hxtest::writeFile(flipped, damaged);
    const std::string foreign = tmp.file("foreign.part");
    // A finished table is used as the foreign input because it is a complete file that is not a
    // partial table.
    hxtest::writeFile(foreign, whole);
    // The missing file is never created. Each bad file is merged together with the good first
    // part, so the failure can only come from the bad input.
    for (const std::string& bad : {cut, flipped, foreign, tmp.file("missing.part")}) {
        SCOPED_TRACE(bad);
        const std::string out = tmp.file("bad.table");
        hxtest::CommandResult m = merge(out, {bad, parts[0]});
        EXPECT_NE(m.status, 0);
        EXPECT_NE(m.err.find(bad), std::string::npos) << m.err;
        // A failed merge must not leave an output file behind, not even a partial one.
        EXPECT_FALSE(exists(out));
    }
}

// Every RecalTable row against a reference counter written in Python from the definitions,
// with alignment quality from htslib, on the reads of a slice of the simulated data.
TEST_F(QualCalRunTest, CountsMatchAnIndependentReferenceCounter) {
    // The check needs samtools to cut and index the slice.
    ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
    const std::string slice = tmp.file("slice.bam");
    // The region is extracted to its own BAM and indexed, so the driver and the Python counter
    // both read the same reads.
    ASSERT_EQ(hxtest::run("samtools view -b -o " + shellQuote(slice) + " " + shellQuote(sim("SIM001.bam")) +
                          " chr20_55M:1-40000 && samtools index " + shellQuote(slice))
                  .status,
              0);
    const std::string out = tmp.file("slice.table");
    hxtest::CommandResult r = hxtest::run(
        shellQuote(hxtest::driverPath()) + " -t 4 -r " + shellQuote(sim("ref.fa")) + " -i " + shellQuote(slice) +
        " --algo QualCal -k " + shellQuote(sim("known_sites.vcf.gz")) + " " + shellQuote(out) + " </dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script = hxtest::dataPath("qcal/recal_reference.py");
    hxtest::CommandResult check =
        hxtest::run("/usr/bin/python3 " + shellQuote(script) + " " + shellQuote(slice) + " " +
                    shellQuote(sim("ref.fa")) + " " + shellQuote(sim("known_sites.vcf.gz")) + " " + shellQuote(out));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The reference script reports its comparison in a line with the number of differing rows, and
    // that number must be zero.
    EXPECT_NE(check.out.find("differing: 0"), std::string::npos) << check.out;
}

TEST_F(QualCalRunTest, OptionAndModeErrors) {
    struct Case {
        std::string words;  // after --algo QualCal
        bool inputs;        // with reference and reads
        std::string message;
    };
    // Each case runs from the temporary directory, so a relative out.table or a.table is resolved
    // there. The message only has to appear somewhere in stderr.
    const std::vector<Case> cases = {
        {"--chunk_size 12x out.table", true, "Invalid value \"12x\" for --chunk_size"},
        {"--cycle_val_max big out.table", true, "Invalid value \"big\" for --cycle_val_max"},
        {"--bogus out.table", true, "QualCal: unknown option"},
        {"", true, "QualCal: missing output file"},
        {"a.table b.table", true, "QualCal: extra argument after output"},
        {"--merge out.table", true, "QualCal: --merge must not have input reference or bam files"},
        {"--plot out.table", true, "QualCal: --plot must not have input reference or bam files"},
        {"out.table", false, "QualCal: --merge or --plot option is expected"},
        {"--merge --plot out.table p", false, "QualCal: --merge and --plot options are mutally exclusive"},
        {"--merge out.table", false, "QualCal: no partial files for merge"},
        {"--plot out.table", false, "QualCal: no input for plot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string inputs =
            c.inputs ? " -r " + shellQuote(sim("ref.fa")) + " -i " + shellQuote(sim("SIM001.bam")) : "";
        // Changing into the temporary directory keeps any output a faulty run might write away
        // from the source tree.
        hxtest::CommandResult r = hxtest::run("cd " + shellQuote(tmp.path()) + " && " +
                                              shellQuote(hxtest::driverPath()) + inputs + " --algo QualCal " +
                                              c.words + " </dev/null");
        // Every option or mode error must end with exit status exactly 1, not just any failure.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
