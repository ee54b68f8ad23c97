// Whole runs of LocusCollector, checked against a reference computation of the score-info
// lines written from the format's definition over `samtools view` text, and against bgzip and
// tabix for the file and its index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ScoreInfoFixture.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

std::string sim(const std::string& name) { return hxtest::dataPath("sim/" + name); }

// Reads with std::getline, so a trailing newline adds no empty last element, and empty text gives
// an empty vector.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Empty fields are kept and there is always at least one field. For example, "a\t\tb" gives "a",
// "", "b", and a line without the separator comes back whole as the single field.
std::vector<std::string> splitTabs(const std::string& line, char separator = '\t') {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t at; (at = line.find(separator, from)) != std::string::npos; from = at + 1)
        fields.push_back(line.substr(from, at - from));
    fields.push_back(line.substr(from));
    return fields;
}

// A score-info data line as the reference prints it (ordinal left out), and the ordinal.
struct StrippedLine {
    std::string text;
    long ordinal;
};

// Expects eight tab-separated columns with columns 3 to 7 all "*". It takes the first five
// ';'-separated INFO values and keeps the rest, the name, whole even if it holds ';'. It rebuilds
// CHROM, POS, the first four values and the name, and parses the fifth value as the ordinal. For
// example, "c1\t11\t*\t*\t*\t*\t*\t1;2;3;65;4;pair" gives text "c1\t11\t1\t2\t3\t65\tpair" and
// ordinal 4.
StrippedLine stripOrdinal(const std::string& line) {
    const std::vector<std::string> f = splitTabs(line);
    EXPECT_EQ(f.size(), 8u) << line;
    // A wrong column count hands back the line unchanged with ordinal 0, which also trips the
    // later check that ordinals are at least 1.
    if (f.size() != 8) return {line, 0};
    for (int i = 2; i < 7; ++i) EXPECT_EQ(f[size_t(i)], "*") << line;
    const std::string& info = f[7];
    std::vector<std::string> v;
    size_t from = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t at = info.find(';', from);
        // Fewer than five ';' separators means there is no name part; the failure is recorded and
        // the line is returned as is.
        if (at == std::string::npos) {
            ADD_FAILURE() << "short INFO: " << line;
            return {line, 0};
        }
        v.push_back(info.substr(from, at - from));
        from = at + 1;
    }
    return {f[0] + "\t" + f[1] + "\t" + v[0] + "\t" + v[1] + "\t" + v[2] + "\t" + v[3] + "\t" +
                info.substr(from),
            std::stol(v[4])};
}

// A suite-wide TempDir holds the duplicate-cleared BAM, built once for all tests. Each test gets
// its own tmp directory and run counter for its outputs.
class LocusCollectorRunTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(hxtest::haveTool("samtools")) << "samtools is not installed";
        ASSERT_TRUE(hxtest::haveTool("tabix")) << "tabix is not installed";
        ASSERT_TRUE(hxtest::haveTool("bgzip")) << "bgzip is not installed";
        // Must be created before clearedDuplicates, which writes its BAM into this directory.
        shared = new hxtest::TempDir();
        // The bundled reads with their duplicate flags cleared, as a first pass sees them.
        nodup = clearedDuplicates(sim("SIM001.bam"), "nodup.bam");
    }
    // samtools removes the 0x400 duplicate bit from every record and writes a BAM, which is then
    // indexed. The index step runs only if the view succeeded (&&). The path is returned even when
    // the command fails, and that failure is only recorded.
    static std::string clearedDuplicates(const std::string& bam, const std::string& name) {
        const std::string out = shared->file(name);
        hxtest::CommandResult r =
            hxtest::run("samtools view -b --remove-flags 0x400 -o " + shellQuote(out) + " " +
                        shellQuote(bam) + " && samtools index " + shellQuote(out));
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    static void TearDownTestSuite() {
        // Reset to nullptr so the static pointer does not dangle after the suite ends.
        delete shared;
        shared = nullptr;
    }

    hxtest::CommandResult collect(const std::string& input, const std::string& driverArgs,
                                  const std::string& algoArgs, const std::string& out) {
        // Driver options come before --algo and the algorithm options and output path after it.
        // The output is passed as given, so callers quote it. Stdin is /dev/null so the driver
        // cannot wait on input.
        return hxtest::run(shellQuote(hxtest::driverPath()) + " -i " + shellQuote(input) +
                           " --temp_dir " + shellQuote(tmp.path()) + " " + driverArgs +
                           " --algo LocusCollector " + algoArgs + " " + out + " </dev/null");
    }

    // The file of a run that must succeed.
    std::string written(const std::string& input, const std::string& driverArgs,
                        const std::string& algoArgs) {
        // The counter gives each run in one test its own file, e.g. score0.txt.gz then
        // score1.txt.gz.
        const std::string out = tmp.file("score" + std::to_string(runs++) + ".txt.gz");
        hxtest::CommandResult r = collect(input, driverArgs, algoArgs, shellQuote(out));
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

    // Every line of the file, as bgzip decompresses it.
    std::vector<std::string> fileLines(const std::string& path) {
        // -c writes the decompressed text to stdout and leaves the file in place.
        hxtest::CommandResult r = hxtest::run("bgzip -dc " + shellQuote(path));
        EXPECT_EQ(r.status, 0) << r.err;
        return splitLines(r.out);
    }

    // Header lines (starting with '#') are dropped and the ordinal removed. Sorting makes the
    // result comparable regardless of the order the lines were written in.
    std::vector<std::string> strippedData(const std::string& path) {
        std::vector<std::string> out;
        for (const std::string& line : fileLines(path))
            if (line.empty() || line[0] != '#') out.push_back(stripOrdinal(line).text);
        std::sort(out.begin(), out.end());
        return out;
    }

    // The reference lines for each setting "threshold,reduce,fixmate", in one pass.
    std::map<std::string, std::vector<std::string>> reference(
        const std::string& bam, const std::vector<std::string>& settings) {
        // The script gets the BAM and then each setting as its own argument.
        std::string command =
            std::string("/usr/bin/python3 ") + shellQuote(HX_SCORE_INFO_REFERENCE) + " " +
            shellQuote(bam);
        for (const std::string& setting : settings) command += " " + setting;
        hxtest::CommandResult r = hxtest::run(command);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::vector<std::string>> lines;
        std::vector<std::string>* current = nullptr;
        // The output is split into sections headed "## <setting>", each mapped to the lines after
        // it. Lines before the first header are dropped because current is still null. A setting
        // the script never printed gets no entry, and lookups with operator[] then see an empty
        // vector.
        for (const std::string& line : splitLines(r.out)) {
            // rfind at position 0 is a prefix test.
            if (line.rfind("## ", 0) == 0)
                current = &lines[line.substr(3)];
            else if (current)
                current->push_back(line);
        }
        return lines;
    }

    static hxtest::TempDir* shared;
    // Built in SetUpTestSuite from sim/SIM001.bam.
    static std::string nodup;  // 5x, two contigs
    hxtest::TempDir tmp;
    // Only feeds the output file names in written.
    int runs = 0;
};

// Out-of-class definitions of the static members.
hxtest::TempDir* LocusCollectorRunTest::shared = nullptr;
std::string LocusCollectorRunTest::nodup;

TEST_F(LocusCollectorRunTest, LinesMatchTheReferenceComputation) {
    // Each case pairs the driver options with the numbers the reference is given for them. The
    // first case expects the option-free run to behave as threshold 600, reduce 1, fixmate 0, and
    // both "--fun fixmate" and "--fixmate" map to fixmate 1.
    struct Case {
        std::string args;
        int threshold, reduce, fixmate;
    };
    const Case cases[] = {
        {"", 600, 1, 0},
        {"--pair_start_dist_thr 300", 300, 1, 0},
        {"--pair_start_dist_thr 150", 150, 1, 0},
        {"--pair_start_dist_thr 300 --score_info_reduce 0", 300, 0, 0},
        {"--pair_start_dist_thr 300 --fun fixmate", 300, 1, 1},
        {"--fixmate --pair_start_dist_thr 150", 150, 1, 1},
    };
    // Strings such as "300,0,0" for the fourth case serve both as script arguments and as keys
    // into the reference map.
    std::vector<std::string> settings;
    for (const Case& c : cases)
        settings.push_back(std::to_string(c.threshold) + "," + std::to_string(c.reduce) + "," +
                           std::to_string(c.fixmate));
    // 5x on two contigs and 30x on one.
    const std::string nodup30 =
        clearedDuplicates(hxtest::dataPath("sim30/SIM001.bam"), "nodup30.bam");
    for (const std::string& bam : {nodup, nodup30}) {
        SCOPED_TRACE(bam);
        // The record count bounds every ordinal: each must lie in 1..records.
        const long records = std::stol(hxtest::run("samtools view -c " + shellQuote(bam)).out);
        // One script run computes all six settings for this BAM.
        std::map<std::string, std::vector<std::string>> references = reference(bam, settings);
        for (size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[k];
            SCOPED_TRACE(c.args);
            const std::string out = written(bam, "-t 8", c.args);
            const std::vector<std::string> lines = fileLines(out);
            // Two header lines are fixed, and data lines start at index 2.
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0], "##fileformat=VCFv4.2");
            EXPECT_EQ(lines[1], "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO");
            std::vector<std::string> got;
            for (size_t i = 2; i < lines.size(); ++i) {
                const StrippedLine line = stripOrdinal(lines[i]);
                EXPECT_GE(line.ordinal, 1) << lines[i];
                EXPECT_LE(line.ordinal, records) << lines[i];
                got.push_back(line.text);
            }
            std::sort(got.begin(), got.end());
            const std::vector<std::string>& expected = references[settings[k]];
            // Tighter thresholds must give the reference more than 100 lines, so the equality
            // below is not between two near-empty sets.
            if (c.threshold < 600) EXPECT_GT(expected.size(), 100u);
            EXPECT_EQ(got, expected);
            // bgzip -t confirms the file is valid BGZF.
            EXPECT_EQ(hxtest::run("bgzip -t " + shellQuote(out)).status, 0);
        }
    }
}

TEST_F(LocusCollectorRunTest, TabixAtAReadsOwnPositionReturnsItsMatesLine) {
    const std::string out = written(nodup, "-t 8", "--pair_start_dist_thr 300 --score_info_reduce 0");
    // The index is ours: tabix must read it as it stands.
    hxtest::CommandResult listed = hxtest::run("tabix -l " + shellQuote(out));
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "chr20_30M\nchr20_55M\n");

    // Far-mate pairs whose two ends both pass the mask (mapped, primary, not QC-failed).
    hxtest::CommandResult view =
        hxtest::run("samtools view -f 1 -F 0xF0C " + shellQuote(nodup));
    ASSERT_EQ(view.status, 0);
    std::vector<std::vector<std::string>> reads;
    for (const std::string& line : splitLines(view.out)) {
        std::vector<std::string> f = splitTabs(line);
        // "=" in RNEXT puts the mate on the same contig. A distance of at least 300 between POS
        // and PNEXT matches the run's threshold. Only the first 200 such reads are taken.
        if (f[6] == "=" && std::abs(std::stol(f[3]) - std::stol(f[7])) >= 300) reads.push_back(f);
        if (reads.size() == 200) break;
    }
    ASSERT_EQ(reads.size(), 200u);
    std::string regions;
    // Each region is a single base at the read's own position, e.g. " chr20_30M:1500-1500".
    for (const std::vector<std::string>& f : reads) regions += " " + f[2] + ":" + f[3] + "-" + f[3];
    hxtest::CommandResult found = hxtest::run("tabix " + shellQuote(out) + regions);
    ASSERT_EQ(found.status, 0) << found.err;
    // (CHROM, POS, name, first-of-pair bit) of every line tabix returned.
    std::set<std::string> returned;
    for (const std::string& line : splitLines(found.out)) {
        const std::vector<std::string> f = splitTabs(line);
        const std::vector<std::string> info = splitTabs(f[7], ';');
        // The name is the last INFO field. The flags are masked to 0x40, so the key ends in 0 or
        // 64.
        returned.insert(f[0] + ":" + f[1] + ":" + info[5] + ":" +
                        std::to_string(std::stoi(info[3]) & 0x40));
    }
    for (const std::vector<std::string>& f : reads) {
        // The line at this read's position carries its mate's flags, and the mate has the opposite
        // first-of-pair bit. For example, flag 99 (has 0x40) gives 0, and flag 147 gives 64.
        const int mateBit = (std::stoi(f[1]) & 0x40) ^ 0x40;
        EXPECT_EQ(returned.count(f[2] + ":" + f[3] + ":" + f[0] + ":" + std::to_string(mateBit)),
                  1u)
            << f[0] << " at " << f[2] << ":" << f[3];
    }
}

TEST_F(LocusCollectorRunTest, SameFileForAnyThreadCountAndShardSize) {
    const std::string args = "--pair_start_dist_thr 150";
    // A one-thread run is the baseline; other runs must match its bytes, including the .tbi index.
    const std::string one = written(nodup, "-t 1", args);
    const std::string oneText = hxtest::readFile(one);
    const std::string oneIndex = hxtest::readFile(one + ".tbi");
    // Windows shorter than the look-ahead leave some write ranges empty.
    for (const char* driverArgs :
         {"-t 8", "-t 8 --traverse_param 50000/1000", "-t 3 --traverse_param 30000/250"}) {
        SCOPED_TRACE(driverArgs);
        const std::string other = written(nodup, driverArgs, args);
        EXPECT_EQ(hxtest::readFile(other), oneText);
        EXPECT_EQ(hxtest::readFile(other + ".tbi"), oneIndex);
    }
    // Requires over 1000 data lines so the byte comparison is not between near-empty files.
    EXPECT_GT(strippedData(one).size(), 1000u);
}

TEST_F(LocusCollectorRunTest, FarMatesLongContigNamesAndMatesWithoutContig) {
    // An empty path means the fixture BAM could not be written.
    const std::string bam = hxtest::writeFixtureBam(tmp);
    ASSERT_FALSE(bam.empty());
    const std::string out = written(bam, "-t 2", "--score_info_reduce 0");
    std::vector<std::string> expected;
    // Each far-mate read yields one line placed at its mate's contig and position, carrying the
    // read's own pos5, end, flags and name with score 2000. Reads not marked farMate yield
    // nothing.
    for (const hxtest::FixtureRead& r : hxtest::fixtureReads()) {
        if (!r.farMate) continue;
        // "=" names the read's own contig. The fixture's "long" stands for longContigName().
        const std::string mate = r.mateContig == "=" ? r.contig : r.mateContig;
        // 0x10000 lies above the twelve SAM flag bits and marks a mate on another contig.
        const int own = mate != r.contig ? 0x10000 : 0;  // mate on another contig
        expected.push_back((mate == "long" ? hxtest::longContigName() : mate) + "\t" +
                           std::to_string(r.matePos) + "\t" + std::to_string(r.pos5) + "\t" +
                           std::to_string(r.end) + "\t2000\t" + std::to_string(r.flag | own) +
                           "\t" + r.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(strippedData(out), expected);
    // The reference script must agree with this hand-built list as well as with the run.
    EXPECT_EQ(reference(bam, {"600,0,0"})["600,0,0"], expected);
    EXPECT_EQ(hxtest::run("bgzip -t " + shellQuote(out)).status, 0);
    hxtest::CommandResult found =
        hxtest::run("tabix " + shellQuote(out) + " " + hxtest::longContigName() + ":5001-5001");
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find(";neg\n"), std::string::npos) << found.out;
}

TEST_F(LocusCollectorRunTest, RefusesBadCommandLinesWithoutOutput) {
    struct Case {
        std::string driverArgs, algoArgs, message;
    };
    // Each case's driver options carry the input itself, so the last case can give only a
    // reference and no -i.
    const std::string in = " -i " + shellQuote(nodup);
    const Case cases[] = {
        {"--interval chr20_30M:1-1000" + in, "OUT",
         "LocusCollector: interval not supported."},
        {in, "--bogus 1 OUT", "LocusCollector: invalid option ?"},
        {in, "--fun markdup OUT", "LocusCollector: unknown function markdup"},
        {in, "", "LocusCollector: missing output file"},
        {in, "OUT OUT2", "LocusCollector: extra argument after output"},
        {in, "--readbehind 50 OUT", "LocusCollector: readbehind 50 is below readahead 600"},
        {in, "--readahead 300 --readbehind 200 OUT", "readbehind 200 is below readahead 300"},
        {in, "--readahead 10x OUT", "LocusCollector: invalid value for readahead: \"10x\""},
        {in, "--pair_start_dist_thr abc OUT",
         "LocusCollector: invalid value for pair_start_dist_thr: \"abc\""},
        {" -r " + shellQuote(sim("ref.fa")), "OUT", "LocusCollector: Missing bam input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.algoArgs);
        std::string algoArgs = c.algoArgs;
        // OUT2 is replaced before OUT so its text is not matched as OUT. Only the first occurrence
        // of each word is replaced, by a .gz path in the test's temp dir.
        for (const char* word : {"OUT2", "OUT"}) {
            const size_t at = algoArgs.find(word);
            if (at != std::string::npos)
                algoArgs.replace(at, strlen(word), shellQuote(tmp.file(std::string(word) + ".gz")));
        }
        // No --temp_dir is passed here, so the temp dir holds only what the run writes as output.
        hxtest::CommandResult r = hxtest::run(
            shellQuote(hxtest::driverPath()) + " " + c.driverArgs + " --algo LocusCollector " +
            algoArgs + " </dev/null");
        // Every refused command line must exit with status 1 and name its reason on stderr.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // grep -q exits 0 on a match, so any file named with OUT left in the temp dir fails the
        // case.
        EXPECT_FALSE(hxtest::run("ls " + shellQuote(tmp.path()) + " | grep -q OUT").status == 0);
    }
}

}  // namespace
