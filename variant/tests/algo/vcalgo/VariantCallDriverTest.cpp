// The callers' base through the driver, with the test-only VariantCallProbe: bad option
// words end the run with status 1 and the option's message and leave no output; a good run
// writes a header with the reference's contigs, the guessed assembly and the reference line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "driver/Driver.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "InProcessDriver.h"

namespace {

struct RunResult {
    int status;
    std::string err;  // logger prefixes removed
};

// Runs the driver inside this process and keeps only its exit status and the logged messages from
// its standard error.
RunResult runInProcess(std::vector<std::string> words) {
    const hxtest::CommandResult r = hxtest::runDriverInProcess(std::move(words));
    return {r.status, hxtest::logMessages(r.err)};
}

// A successful stat means the path exists; the tests use it to show that a failed run left no
// output file behind.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class VariantCallDriverTest : public testing::Test {
protected:
    // Puts the reference, the SIM001 BAM and the probe first, then the case's options, then the
    // output path as the last word, since the probe wants exactly one output after its options.
    std::vector<std::string> words(const std::string& reference,
                                   std::vector<std::string> options) {
        std::vector<std::string> w = {"-r", reference, "-i", hxtest::dataPath("sim/SIM001.bam"),
                                      "--algo", "VariantCallProbe"};
        w.insert(w.end(), options.begin(), options.end());
        w.push_back(out_);
        return w;
    }
    hxtest::TempDir dir_;
    // Declared after dir_ so that dir_ is built first and the output file lands inside it.
    const std::string out_ = dir_.file("out.vcf");
};

TEST_F(VariantCallDriverTest, BadWordsEndWithStatusOneAndNoOutput) {
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    // Each unknown annotation name, even the one excluded with '!', gets its own line before the
    // single closing error.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--annotation", "Foo,!Bar"},
         "VariantCallProbe: unknown annotation Foo\nVariantCallProbe: unknown annotation Bar\n"
         "Error: VariantCallProbe: unknown annotations\n"},
        {{"--emit_mode", "gvcf2"}, "Error: VariantCallProbe: unknown emit mode gvcf2\n"},
        {{"--genotype_model", "none"}, "Error: VariantCallProbe: unknown genotype model none\n"},
        {{"--gq_bands", "1-60,60-99/10abc"},
         "Error: VariantCallProbe: invalid gq_bands item '60-99/10abc' in 1-60,60-99/10abc\n"},
        {{"--call_conf", "high"}, "Error: VariantCallProbe: invalid call_conf high, a number expected\n"},
        {{"--snp_heterozygosity", "-1"},
         "Error: VariantCallProbe: invalid snp_heterozygosity -1, a non-negative number expected\n"},
    };
    // Every case must end with status 1, contain its whole message and leave out_ absent; the
    // trace shows the option's value.
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(options[1]);
        const RunResult r = runInProcess(words(ref, options));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out_));
    }
}

// The reference under a long directory whose name carries an assembly: the whole path is in
// the "reference" line and every contig line carries the guessed assembly.
TEST_F(VariantCallDriverTest, HeaderHoldsReferenceContigsAndAssembly) {
    // Five nested 220-character directories, 221 characters each with the slash, add 1105
    // characters, so the path passes the 1100 checked below.
    std::string deep = dir_.path();
    for (int i = 0; i < 5; ++i) {
        deep += "/" + std::string(220, char('a' + i));
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    // The expected assembly=hg38 is guessed from this directory's name, not from the file.
    deep += "/GRCh38_sim";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    const std::string ref = deep + "/ref.fa";
    ASSERT_GT(ref.size(), 1100u);
    // Symlinks keep the shared test data in place while the long path is what the driver sees.
    ASSERT_EQ(symlink(hxtest::dataPath("sim/ref.fa").c_str(), ref.c_str()), 0);
    ASSERT_EQ(symlink(hxtest::dataPath("sim/ref.fa.fai").c_str(), (ref + ".fai").c_str()), 0);

    const RunResult r = runInProcess(
        words(ref, {"--annotation", "none,VcProbeOther,VcProbeFormat", "--emit_mode", "GVCF"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = hxtest::readFile(out_);

    // The contigs as the .fai lists them.
    std::ifstream fai(hxtest::dataPath("sim/ref.fa.fai"));
    std::string expected;
    // Only the first two .fai columns, name and length, are kept; getline drops the rest of each
    // line.
    for (std::string name, length, rest; fai >> name >> length && std::getline(fai, rest);)
        expected += "##contig=<ID=" + name + ",length=" + length + ",assembly=hg38>\n";
    std::string contigs;
    size_t at = 0;
    // Gathers the ##contig lines in header order; the newline's index plus one is where the next
    // search starts.
    while ((at = header.find("##contig=", at)) != std::string::npos) {
        const size_t end = header.find('\n', at) + 1;
        contigs += header.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(contigs, expected);
    // The whole long path must appear in the reference line, without being shortened.
    EXPECT_NE(header.find("\n##reference=file://" + ref + "\n"), std::string::npos) << header;
    EXPECT_NE(header.find("##INFO=<ID=VcProbeOther,Number=A,Type=Integer,"
                          "Description=\"probe other\">"),
              std::string::npos) << header;
    EXPECT_NE(header.find("##FORMAT=<ID=VcProbeFormat,"), std::string::npos) << header;
    EXPECT_EQ(header.find("VcProbeInfo"), std::string::npos) << header;
    EXPECT_NE(header.find("\tFORMAT\tSIM001\n"), std::string::npos) << header;
}

// The test-only caller never reaches the real driver.
TEST(VariantCallProbeTest, AbsentFromTheDriversHelp) {
    // The installed driver runs as its own process through the shell, so only the callers
    // registered in that program can show up in its help.
    const hxtest::CommandResult r =
        hxtest::run(hxtest::shellQuote(hxtest::driverPath()) + " --help algo");
    EXPECT_EQ(r.err.find("VariantCallProbe"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("VariantCallProbe"), std::string::npos) << r.out;
}

}  // namespace
