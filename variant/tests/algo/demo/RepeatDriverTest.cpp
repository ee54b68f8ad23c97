// RepeatStat and RepeatModel through the driver: detail files against pysam computations of
// the definitions, indel tallies against samtools mpileup, the fitted rates against the
// rates a simulation injected, identical outputs for any thread count or shard size, the
// detail round trip, and the failures a user meets.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "algo/demo/RepeatIndelModel.h"
#include "algo/demo/StutterSimulator.h"
#include "algo/vcall/PairHMM.h"
#include "support/TestSupport.h"

namespace {

using hxtest::run;
using hxtest::shellQuote;
using hxtest::tabRows;

// Commands run through the shell, and the trailing space separates the interpreter from the quoted
// script.
const std::string kPython = "/usr/bin/python3 ";

// The oracle and simulation scripts live in HX_TEST_SOURCE_DIR.
std::string scriptPath(const std::string& name) {
    return std::string(HX_TEST_SOURCE_DIR) + "/" + name;
}

// The stutter data, made once per build tree (keyed by the simulation script) and shared by
// every test process: 2x150 reads aligned with bwa mem and 12 kb reads with minimap2.
class StutterData {
public:
    // A function-local static: the data is built on first use and reused by every later test in
    // this process.
    static const StutterData& get() {
        static StutterData data;
        return data;
    }
    std::string dir;
    std::string ref() const { return dir + "/slice.fa"; }
    std::string shortBam() const { return dir + "/short.bam"; }
    std::string longBam() const { return dir + "/long.bam"; }

private:
    // The directory name carries a hash of the simulation script's text, so editing the script
    // leads to a new directory, while an unchanged script reuses one that has a done marker.
    StutterData() {
        const std::string script = scriptPath("simulate_stutter_reads.py");
        const size_t key = std::hash<std::string>()(hxtest::readFile(script));
        dir = "repeat_stutter_" + std::to_string(key);
        struct stat st;
        // done is created last by the command, so its presence means every file was made.
        if (stat((dir + "/done").c_str(), &st) == 0) return;
        // Builds in a temporary directory and moves the finished set into place, so a process
        // never sees a half-made directory.
        hxtest::TempDir work;
        const std::string w = work.path();
        // set -e stops at the first failing step: index the slice, simulate the short and long
        // reads, then align, sort and index each set; touch done runs only if all of that
        // succeeded.
        const std::string cmd =
            "set -e; cd " + shellQuote(w) + "; cp " +
            shellQuote(hxtest::dataPath("repeat/stutter_slice.fa")) + " slice.fa;"
            " samtools faidx slice.fa; bwa index slice.fa 2>/dev/null;" +
            kPython + shellQuote(script) + " slice.fa r1.fq r2.fq 50 7 long.fq 12000;"
            " bwa mem -t 2 -R '@RG\\tID:s\\tSM:s' slice.fa r1.fq r2.fq 2>/dev/null"
            " | samtools sort -o short.bam - 2>/dev/null; samtools index short.bam;"
            " minimap2 -y -ax map-hifi -t 2 -R '@RG\\tID:l\\tSM:s' slice.fa long.fq 2>/dev/null"
            " | samtools sort -o long.bam - 2>/dev/null; samtools index long.bam; touch done";
        const hxtest::CommandResult r = run(cmd);
        if (r.status != 0) throw std::runtime_error("stutter data: " + r.err);
        // Another test process may have finished first; either copy is the same.
        run("mv -T " + shellQuote(w) + " " + shellQuote(dir) + " 2>/dev/null; mkdir -p " +
            shellQuote(w));
        // Whichever process made the move, dir/done must exist by now.
        if (stat((dir + "/done").c_str(), &st) != 0) throw std::runtime_error("stutter data missing");
    }
};

// Runs the driver and fails the test on a nonzero exit; it returns stderr, not stdout.
std::string driverRun(const std::string& args) {
    const hxtest::CommandResult r = run(shellQuote(hxtest::driverPath()) + " " + args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return r.err;
}

// Runs a Python oracle script and returns its stdout for exact comparison.
std::string oracle(const std::string& script, const std::string& args) {
    const hxtest::CommandResult r = run(kPython + shellQuote(scriptPath(script)) + " " + args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Runs with 8 threads, with 1 thread, and with 8 threads and traverse_param 100000; all three must
// give byte-identical detail and model files, and the detail must equal the pysam oracle's.
TEST(RepeatStatDriver, DetailMatchesPysamAndOutputsIgnoreThreadsAndShards) {
    hxtest::TempDir tmp;
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    const std::string bam = hxtest::dataPath("sim/SIM001.bam");
    const std::string base = "-r " + shellQuote(ref) + " -i " + shellQuote(bam);
    driverRun("-t 8 " + base + " --algo RepeatStat --detail " + tmp.file("d8") + " " + tmp.file("m8"));
    driverRun("-t 1 " + base + " --algo RepeatStat --detail " + tmp.file("d1") + " " + tmp.file("m1"));
    driverRun("-t 8 --traverse_param 100000 " + base + " --algo RepeatStat --detail " +
              tmp.file("ds") + " " + tmp.file("ms"));
    const std::string detail = hxtest::readFile(tmp.file("d8"));
    // More than 100 rows keeps the check from passing when both sides are empty.
    EXPECT_GT(tabRows(detail).size(), 100u);
    EXPECT_EQ(detail, oracle("repeat_stat_oracle.py", shellQuote(ref) + " " + shellQuote(bam) + " detail"));
    EXPECT_EQ(hxtest::readFile(tmp.file("d1")), detail);
    EXPECT_EQ(hxtest::readFile(tmp.file("ds")), detail);
    EXPECT_EQ(hxtest::readFile(tmp.file("m1")), hxtest::readFile(tmp.file("m8")));
    EXPECT_EQ(hxtest::readFile(tmp.file("ms")), hxtest::readFile(tmp.file("m8")));
}

TEST(RepeatStatDriver, FitsTheInjectedStutterRates) {
    const StutterData& data = StutterData::get();
    hxtest::TempDir tmp;
    const std::string base = "-r " + shellQuote(data.ref()) + " -i " + shellQuote(data.shortBam());
    driverRun("-t 8 " + base + " --algo RepeatStat --detail " + tmp.file("d") + " " + tmp.file("m"));
    const std::string detail = hxtest::readFile(tmp.file("d"));
    EXPECT_EQ(detail, oracle("repeat_stat_oracle.py",
                             shellQuote(data.ref()) + " " + shellQuote(data.shortBam()) + " detail"));
    const std::string model = hxtest::readFile(tmp.file("m"));

    // Rows of 20000 reads or more (fitted on their own, sampling noise well inside the
    // tolerance) must predict the injected one-copy rates.
    std::map<std::pair<std::string, int>, int64_t> reads;
    // Sums fields 3 onward of each detail row as the read count for its unit and length; e.g. the
    // row A 3 -2 0 0 0 0 0 0 20 20000 18 ... adds 20038 to (A, 3).
    for (const auto& f : tabRows(detail)) {
        int64_t t = 0;
        for (size_t i = 3; i < f.size(); ++i) t += std::stoll(f[i]);
        reads[{f[0], std::stoi(f[1])}] += t;
    }
    int checked = 0;
    std::map<std::string, std::vector<std::string>> byUnit;
    for (const auto& f : tabRows(model)) {
        ASSERT_EQ(f.size(), 4u);
        byUnit[f[0]].push_back(f[1] + "/" + f[2] + "/" + f[3]);
        const int P = std::stoi(f[1]);
        // Only unit A rows are checked, and only when the A and T counts together reach twice
        // kPoolBelowReads.
        if (f[0] != "A" || reads[{"A", P}] + reads[{"T", P}] < 2 * kPoolBelowReads) continue;
        const StutterSimulator sim = makeCopyChangeSimulator("A", P);
        CopyChangeSpread p{};
        // The fitted row must predict rates of 0.002 x P insertions and 0.003 x P deletions within
        // 20%; e.g. at P = 10, p[8] must lie in 0.02 ± 0.004.
        ASSERT_TRUE(predictCopyChanges(sim, P, std::stoi(f[2]), std::stoi(f[3]), p));
        EXPECT_NEAR(p[8], 0.002 * P, 0.2 * 0.002 * P) << "insertions at " << P;
        EXPECT_NEAR(p[6], 0.003 * P, 0.2 * 0.003 * P) << "deletions at " << P;
        ++checked;
    }
    // At least two lengths must clear the read threshold, so the check cannot pass with nothing
    // tested.
    EXPECT_GE(checked, 2);
    ASSERT_FALSE(byUnit["AC"].empty());
    // CA, GT and TG must carry exactly the same rows as AC.
    for (const char* u : {"CA", "GT", "TG"}) EXPECT_EQ(byUnit[u], byUnit["AC"]) << u;

    // The short-read caller's reader takes the file without a complaint.
    testing::internal::CaptureStderr();
    { PairHMM loaded(tmp.file("m")); }
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Invalid data format"), std::string::npos);

    // The detail file read back without reads gives the same model.
    driverRun("--algo RepeatStat --detail " + tmp.file("d") + " " + tmp.file("m2"));
    EXPECT_EQ(hxtest::readFile(tmp.file("m2")), model);
}

TEST(RepeatStatDriver, IndelTalliesAgreeWithMpileup) {
    const StutterData& data = StutterData::get();
    // Per locus: the pysam counts of whole-copy indels at the repeat's first base, and
    // samtools mpileup's +n / -n entries at the base before it.
    const std::string loci = oracle("repeat_stat_oracle.py", shellQuote(data.ref()) + " " +
                                                                 shellQuote(data.shortBam()) + " loci");
    const hxtest::CommandResult pile =
        run("samtools mpileup -B -A -x -Q 0 -q 20 -d 0 --ff 0x704 -f " + shellQuote(data.ref()) +
            " " + shellQuote(data.shortBam()) + " 2>/dev/null");
    ASSERT_EQ(pile.status, 0);
    std::map<int, std::string> column;
    for (const auto& f : tabRows(pile.out))
        if (f.size() > 4) column[std::stoi(f[1]) - 1] = f[4];
    int agree = 0, total = 0;
    for (const auto& f : tabRows(loci)) {
        const int pos = std::stoi(f[1]);
        const size_t L = f[2].size();
        std::map<int, int> ins, del;
        // Indels are reported at the base before the repeat, so the column at pos - 1 is read.
        const std::string& text = column[pos - 1];
        for (size_t i = 0; i < text.size(); ++i) {
            // '^' is followed by a mapping-quality character, which is skipped so it is never read
            // as an indel sign.
            if (text[i] == '^') { ++i; continue; }
            if (text[i] != '+' && text[i] != '-') continue;
            const bool isIns = text[i] == '+';
            size_t j = i + 1;
            int n = 0;
            while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) n = n * 10 + (text[j++] - '0');
            // Only whole-copy indels are tallied, capped at 7 copies; with unit length L = 2, '+4'
            // counts as a two-copy insertion and '-3' is ignored.
            if (n % int(L) == 0) (isIns ? ins : del)[std::min(n / int(L), 7)]++;
            // Moves past the n indel bases so they are not scanned as signs; the loop's ++i then
            // lands on the first character after them.
            i = j + size_t(n) - 1;
        }
        // The built strings take the oracle's form 'ins:k=c,...' and 'del:k=c,...', listed by
        // increasing copy count as the maps order them.
        std::string mine = "ins:", theirs = "del:";
        std::string a, b;
        for (const auto& e : ins) a += (a.empty() ? "" : ",") + std::to_string(e.first) + "=" + std::to_string(e.second);
        for (const auto& e : del) b += (b.empty() ? "" : ",") + std::to_string(e.first) + "=" + std::to_string(e.second);
        ++total;
        // A locus agrees only when both its insertion and its deletion tallies match fields 4 and
        // 5 exactly.
        agree += f[4] == mine + a && f[5] == theirs + b;
    }
    ASSERT_GT(total, 1000);
    // At least 99% of more than 1000 loci must agree; e.g. 1234 loci need 1221 matches.
    EXPECT_GE(agree, total * 99 / 100) << agree << " of " << total;
}

TEST(RepeatStatDriver, RefusesBadRunsAndSkipsBadDetailLines) {
    hxtest::TempDir tmp;
    const std::string driver = shellQuote(hxtest::driverPath());
    const std::string ref = shellQuote(hxtest::dataPath("sim/ref.fa"));
    const std::string bam = shellQuote(hxtest::dataPath("sim/SIM001.bam"));
    struct Case {
        std::string args, message;
    };
    // Each case must exit nonzero, name its reason on stderr, and leave no model file behind.
    const Case cases[] = {
        {"--algo RepeatStat " + tmp.file("m"), "RepeatStat: missing bam input"},
        {"-i " + bam + " --algo RepeatStat " + tmp.file("m"), "RepeatStat: Missing reference"},
        {"-r " + ref + " -i " + bam + " --shard chr20_30M:1-1000 --algo RepeatStat " + tmp.file("m"),
         "does not support sharded traversal"},
        {"-r " + ref + " -i " + bam + " --algo RepeatStat --max_repeat_count 0 " + tmp.file("m"),
         "invalid max_repeat_count 0"},
        {"-r " + ref + " -i " + bam + " --algo RepeatStat --min_repeat_count 1 " + tmp.file("m"),
         "invalid min_repeat_count 1"},
        {"-r " + ref + " -i " + bam + " --algo RepeatStat --max_allele_frac -1 " + tmp.file("m"),
         "invalid max_allele_frac -1"},
        {"-r " + ref + " -i " + bam + " --algo RepeatStat " + tmp.file("no/m"),
         "Failed open output file " + tmp.file("no/m")},
        {"--algo RepeatStat --detail " + tmp.file("none") + " " + tmp.file("m"),
         "Failed open detail file " + tmp.file("none")},
        {"-r " + ref + " -i " + bam + " --algo RepeatStat --detail /dev/full " + tmp.file("m"),
         "Failed to write detail file /dev/full"},
    };
    for (const Case& c : cases) {
        const hxtest::CommandResult r = run(driver + " " + c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_FALSE(std::ifstream(tmp.file("m")).good()) << c.args;
    }
    // Lines without a row or with a bad count are skipped with a warning naming the line.
    const std::string good = "A\t3\t-2\t0\t0\t0\t0\t0\t0\t20\t20000\t18\t0\t0\t0\t0\t0\t0\n";
    // The first line is a valid row; the three after it put 0, 101 or x where a number is read,
    // and each must draw a warning naming its line.
    hxtest::writeFile(tmp.file("d"), good + "A\t0\t0\t0\t0\t0\t0\t0\t0\t0\t9\t0\t0\t0\t0\t0\t0\t0\n" +
                                         "A\t101\t0\t0\t0\t0\t0\t0\t0\t0\t9\t0\t0\t0\t0\t0\t0\t0\n" +
                                         "C\t3\tx\t0\t0\t0\t0\t0\t0\t0\t9\t0\t0\t0\t0\t0\t0\t0\n");
    const hxtest::CommandResult r = run(driver + " --algo RepeatStat --detail " + tmp.file("d") +
                                        " " + tmp.file("m"));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"line 2 ", "line 3 ", "line 4 "})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    const std::string model = hxtest::readFile(tmp.file("m"));
    // The model starts with the row made from the valid A length-3 line.
    EXPECT_EQ(model.substr(0, 4), "A\t3\t");
    EXPECT_EQ(tabRows(model).size(), 2u);  // A and T
}

TEST(RepeatModelDriver, DetailMatchesPysamAndOutputsIgnoreThreadsAndShards) {
    const StutterData& data = StutterData::get();
    hxtest::TempDir tmp;
    const std::string base = "-r " + shellQuote(data.ref()) + " -i " + shellQuote(data.longBam());
    driverRun("-t 8 " + base + " --algo RepeatModel --detail " + tmp.file("d8") + " " + tmp.file("m8"));
    driverRun("-t 1 " + base + " --algo RepeatModel --detail " + tmp.file("d1") + " " + tmp.file("m1"));
    driverRun("-t 8 --traverse_param 10000 " + base + " --algo RepeatModel --detail " +
              tmp.file("ds") + " " + tmp.file("ms"));
    // --phased must change the detail, and both detail forms must match their oracle outputs.
    driverRun("-t 8 " + base + " --algo RepeatModel --phased --detail " + tmp.file("dp") + " " +
              tmp.file("mp"));
    const std::string detail = hxtest::readFile(tmp.file("d8"));
    EXPECT_GT(tabRows(detail).size(), 20u);
    EXPECT_EQ(detail, oracle("repeat_model_oracle.py", shellQuote(data.ref()) + " " + shellQuote(data.longBam())));
    EXPECT_EQ(hxtest::readFile(tmp.file("dp")),
              oracle("repeat_model_oracle.py", shellQuote(data.ref()) + " " + shellQuote(data.longBam()) + " phased"));
    EXPECT_NE(hxtest::readFile(tmp.file("dp")), detail);
    for (const char* f : {"d1", "ds"}) EXPECT_EQ(hxtest::readFile(tmp.file(f)), detail) << f;
    const std::string model = hxtest::readFile(tmp.file("m8"));
    for (const char* f : {"m1", "ms"}) EXPECT_EQ(hxtest::readFile(tmp.file(f)), model) << f;

    // The list form the long-read caller parses: unit, N, caps, then count:phred entries
    // from lo to hi around N; members of one class repeat the same values.
    std::map<std::string, std::string> byUnitAndN;
    ASSERT_FALSE(tabRows(model).empty());
    // Each row must have five fields, caps from 10 to 254, and at least three entries whose first
    // count is below N and whose last is above it.
    for (const auto& f : tabRows(model)) {
        ASSERT_EQ(f.size(), 5u);
        const int N = std::stoi(f[1]);
        const int ins = std::stoi(f[2]), del = std::stoi(f[3]);
        EXPECT_TRUE(ins >= 10 && ins <= 254 && del >= 10 && del <= 254);
        std::istringstream entries(f[4]);
        std::vector<int> counts;
        for (std::string e; std::getline(entries, e, ',');) {
            ASSERT_NE(e.find(':'), std::string::npos);
            counts.push_back(std::stoi(e.substr(0, e.find(':'))));
        }
        ASSERT_GE(counts.size(), 3u);
        EXPECT_LT(counts.front(), N);
        EXPECT_GT(counts.back(), N);
        const std::string values = f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + f[4];
        // T falls into class A and G into class C; emplace keeps the first row seen for each class
        // and N, and every later row must repeat it.
        const std::string cls = f[0] == "T" ? "A" : f[0] == "G" ? "C" : f[0];
        if (cls.size() == 1) {
            auto it = byUnitAndN.emplace(cls + f[1], values).first;
            EXPECT_EQ(it->second, values);
        }
    }
}

TEST(RepeatModelDriver, DetailMatchesPysamOnPbsimReads) {
    // Simulated long reads with their own indel errors exercise the error pile-up and the
    // bad-read rules.
    hxtest::TempDir tmp;
    const std::string ref = shellQuote(hxtest::dataPath("repeat/pbsim_slice.fa"));
    const std::string bam = shellQuote(hxtest::dataPath("repeat/pbsim_long.bam"));
    // Runs unphased (empty string) and then phased with the same output files; each pass's detail
    // is compared with the oracle before the next pass overwrites it.
    for (const std::string phased : {"", "phased"}) {
        driverRun("-r " + ref + " -i " + bam + " --algo RepeatModel " +
                  (phased.empty() ? "" : "--phased ") + "--detail " + tmp.file("d") + " " +
                  tmp.file("m"));
        const std::string detail = hxtest::readFile(tmp.file("d"));
        EXPECT_GT(tabRows(detail).size(), 20u) << phased;
        EXPECT_EQ(detail, oracle("repeat_model_oracle.py", ref + " " + bam + " " + phased)) << phased;
    }
}

TEST(RepeatModelDriver, RefusesBadOptions) {
    const StutterData& data = StutterData::get();
    hxtest::TempDir tmp;
    const std::string base = shellQuote(hxtest::driverPath()) + " -r " + shellQuote(data.ref()) +
                             " -i " + shellQuote(data.longBam()) + " --algo RepeatModel ";
    struct Case {
        std::string args, message;
    };
    const Case cases[] = {
        {"--max_repeat_count 3 " + tmp.file("m"), "RepeatModel: max_repeat_count smaller than min_repeat_count (3 < 4)"},
        {"--max_repeat_unit_size 11 " + tmp.file("m"), "invalid max_repeat_unit_size 11"},
        {"--min_map_qual 256 " + tmp.file("m"), "invalid min_map_qual 256"},
        {"--min_decay 0.99 " + tmp.file("m"), "invalid min_decay 0.99"},
        {tmp.file("m") + " " + tmp.file("m2"), "extra argument after output"},
        {"", "missing output file"},
        {tmp.file("no/m"), "Failed open output file " + tmp.file("no/m")},
        {"--detail /dev/full " + tmp.file("m"), "Failed to write detail file /dev/full"},
        {"-k " + tmp.file("other.vcf.gz") + " " + tmp.file("m"),
         "contigs in vcf " + tmp.file("other.vcf.gz") + " are not compatible with the reference"},
    };
    // Known sites on a contig of another length than the reference's.
    hxtest::writeFile(tmp.file("other.vcf"),
                      "##fileformat=VCFv4.2\n##contig=<ID=slice,length=5000>\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nslice\t100\t.\tA\tC\t.\t.\t.\n");
    // bgzip turns other.vcf into other.vcf.gz, which tabix indexes so the driver can open it with
    // -k.
    ASSERT_EQ(run("bgzip " + tmp.file("other.vcf") + " && tabix -p vcf " + tmp.file("other.vcf.gz")).status, 0);
    for (const Case& c : cases) {
        // Every case runs with the stutter data's reference and long-read BAM, so a failure comes
        // only from the option under test.
        const hxtest::CommandResult r = run(base + c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_FALSE(std::ifstream(tmp.file("m")).good()) << c.args;
    }
}

}  // namespace
