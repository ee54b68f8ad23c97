// Bad CRAM inputs, references and indexes through the driver: each run ends with status 1
// (stopped before the walk) or 255 (during it), says what is wrong naming the file, leaves no
// output and does not hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using hxtest::shellQuote;

// Installed samtools test data. The setup script copies three truncated quickcheck CRAMs from here
// into the inputs folder.
const std::string kQuickcheck = "/usr/share/samtools/test/quickcheck/";
// Reference for the quickcheck CRAMs. It is absolute, so the run passes it to -r as it stands
// instead of joining it to the inputs folder.
const std::string kMpileupRef = "/usr/share/samtools/test/dat/mpileup.ref.fa";

// The script pastes this path into its shell words without quoting it.
std::string sim(const std::string& name) { return hxtest::dataPath("sim/" + name); }

// One driver run. status is the expected exit status, and each entry of says must occur in
// standard error once the cmdline lines are dropped.
struct Case {
    const char* name;
    std::string ref;    // "" for none; else a file of the inputs folder or an absolute path
    std::string input;  // in the inputs folder
    int status;
    std::vector<std::string> says;
};

// The inputs, made once: SIM001's CRAM with damaged copies, indexes and references.
const std::string& inputs() {
    // Static, so every case in the program shares one folder that lives until exit.
    static hxtest::TempDir dir;
    static bool made = false;
    if (!made) {
        // Set before the script runs, so a failed setup is not retried and later cases run on
        // whatever files it left.
        made = true;
        const std::string d = shellQuote(dir.path());
        const std::string script =
            "set -e; cd " + d + "; cp " + sim("ref.fa") + " ref.fa; samtools faidx ref.fa;"
            "cp " + sim("SIM001.cram") + " good.cram; cp " + sim("SIM001.cram.crai") + " good.cram.crai;"
            // A reference without the second contig, and one with other bases in the first.
            "samtools faidx ref.fa chr20_30M > short.fa; samtools faidx short.fa;"
            "awk 'NR == 401 { gsub(/A/, \"C\") } { print }' ref.fa > other.fa; samtools faidx other.fa;"
            "cp good.cram nocrai.cram;"
            "cp good.cram flip.cram; cp good.cram.crai flip.cram.crai;"
            "printf '\\377\\377\\377\\377' | dd of=flip.cram bs=1 seek=300000 conv=notrunc 2>/dev/null;"
            "samtools view -C --no-PG -T ref.fa --output-fmt-option seqs_per_slice=300 -o sliced.cram " +
            sim("SIM001.bam") + "; samtools index sliced.cram;"
            "cp sliced.cram stale.cram; cp good.cram.crai stale.cram.crai;"
            "cp sliced.cram bad.cram; (zcat sliced.cram.crai | head -3; echo garbage; "
            "zcat sliced.cram.crai | tail -n +4) | gzip > bad.cram.crai;"
            "cp sliced.cram huge.cram; (zcat sliced.cram.crai; printf '99999\\t1\\t10\\t100\\t0\\t5\\n') | gzip > "
            "huge.cram.crai;"
            "samtools view -C --no-PG -T ref.fa --output-fmt-option version=3.1 -o v31.cram " + sim("SIM001.bam") +
            " 2>/dev/null; samtools index v31.cram;"
            "for f in 5.quickcheck.scramble30.truncated 8.quickcheck.cram21.truncated "
            "9.quickcheck.cram30.truncated; do cp " + kQuickcheck + "$f.cram .; samtools index $f.cram 2>/dev/null; done";
        hxtest::CommandResult r = hxtest::run(script);
        // EXPECT rather than ASSERT, so a failed setup is charged to the first test that calls
        // inputs() and the caller still gets the path.
        EXPECT_EQ(r.status, 0) << r.err;
    }
    return dir.path();
}

const Case kCases[] = {
    {"NoReference", "", "good.cram", 1, {"good.cram", "needs the reference"}},
    {"ReferenceLacksContig", "short.fa", "good.cram", 1, {"Contig chr20_55M of CRAM file", "good.cram", "short.fa"}},
    {"ReferenceWithOtherBases", "other.fa", "good.cram", 255,
     {"good.cram", "md5sum reference mismatch", "contig chr20_30M", "other.fa"}},
    {"FlippedBits", "ref.fa", "flip.cram", 255, {"flip.cram", "CRC32"}},
    {"Version31", "ref.fa", "v31.cram", 255, {"v31.cram", "a CRAM 3.1 codec"}},
    {"StaleIndex", "ref.fa", "stale.cram", 255, {"stale.cram", "stale.cram.crai"}},
    {"MalformedIndex", "ref.fa", "bad.cram", 1, {"bad.cram.crai", "line 4", "not six integers"}},
    {"IndexWithHugeReferenceId", "ref.fa", "huge.cram", 1, {"huge.cram.crai", "reference id 99999"}},
    {"MissingIndex", "ref.fa", "nocrai.cram", 1, {"Failed to load index file", "nocrai.cram.crai"}},
    {"TruncatedScramble", kMpileupRef, "5.quickcheck.scramble30.truncated.cram", 1,
     {"5.quickcheck.scramble30.truncated.cram"}},
    {"Truncated21", kMpileupRef, "8.quickcheck.cram21.truncated.cram", 255, {"8.quickcheck.cram21.truncated.cram"}},
    {"Truncated30", kMpileupRef, "9.quickcheck.cram30.truncated.cram", 255, {"9.quickcheck.cram30.truncated.cram"}},
};

// gtest finds this by argument lookup and prints a failing parameter by its name instead of its
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CramBadInputTest : public testing::TestWithParam<Case> {};

TEST_P(CramBadInputTest, FailsNamingTheProblemAndLeavesNoOutput) {
    const Case& c = GetParam();
    const std::string in = inputs();
    for (const char* threads : {"-t 1", "-t 8"}) {
        SCOPED_TRACE(threads);
        // Made fresh on each pass, so the leftover check sees only this run's output.
        hxtest::TempDir out, tmp;
        std::string ref;
        // An empty ref adds no -r at all, which is what NoReference tests. "/usr/…/mpileup.ref.fa"
        // is used as is, while "short.fa" becomes <inputs>/short.fa.
        if (!c.ref.empty()) ref = " -r " + shellQuote(c.ref[0] == '/' ? c.ref : in + "/" + c.ref);
        // Run from the inputs folder, so the -i name is relative. A run that hangs is ended by
        // timeout with a status other than 1 or 255 and fails the check below.
        hxtest::CommandResult r = hxtest::run(
            "cd " + shellQuote(in) + " && timeout 60 " + shellQuote(hxtest::driverPath()) + " " + threads + ref +
            " -i " + shellQuote(c.input) + " --temp_dir " + shellQuote(tmp.path()) + " --algo ReadWriter " +
            shellQuote(out.file("o.bam")) + " </dev/null");
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string said;
        // Splits standard error by hand; a last line without a newline is still taken, because end
        // falls back to the size.
        for (size_t at = 0, end; at < r.err.size(); at = end + 1) {
            end = r.err.find('\n', at);
            if (end == std::string::npos) end = r.err.size();
            // Drops lines starting with the 9 characters "cmdline: ", since the echoed command
            // names the input and reference and would satisfy every says entry by itself.
            if (r.err.compare(at, 9, "cmdline: ") != 0) said += r.err.substr(at, end - at) + "\n";
        }
        for (const std::string& text : c.says)
            EXPECT_NE(said.find(text), std::string::npos) << "no \"" << text << "\" in\n" << said;
        // Any entry fails the test, including a partial o.bam.
        for (const fs::directory_entry& e : fs::directory_iterator(out.path()))
            ADD_FAILURE() << "left " << e.path().filename();
    }
}

// Each case's name becomes its test name suffix, so names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cram, CramBadInputTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
