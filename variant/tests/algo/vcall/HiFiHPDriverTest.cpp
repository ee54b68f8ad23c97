// GerlumenHP through the driver: the statistics file against a pysam computation of the
// measurement, identical outputs for any thread count or shard size, the planted length
// changes of the simulated slice, the Poisson fallback of a hand-made homopolymer site, the
// model-file round trip, and the failures a user meets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "algo/vcalgo/ModelFile.h"
#include "support/TestSupport.h"

namespace {

using hxtest::run;
using hxtest::shellQuote;
using hxtest::tabRows;

// Quoted path of the driver binary, ready to start a shell command.
std::string driver() { return shellQuote(hxtest::driverPath()); }

// Expects status 0 without stopping the test and returns stderr; a failure prints the args and
// stderr.
std::string driverRun(const std::string& args) {
    const hxtest::CommandResult r = run(driver() + " " + args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    return r.err;
}

// Runs the Python computation on the reference and BAM; its stdout is later compared byte for byte
// with the stat file.
std::string statOracle(const std::string& ref, const std::string& bam) {
    const hxtest::CommandResult r =
        run("/usr/bin/python3 " + shellQuote(hxtest::dataPath("../algo/vcall/hifihp_stat_oracle.py")) +
            " " + shellQuote(ref) + " " + shellQuote(bam));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The records of a VCF (bgzipped or not), without the header.
std::string records(const std::string& vcf) {
    // bcftools view -H prints the records without the header, so comparisons ignore header lines.
    const hxtest::CommandResult r = run("bcftools view -H " + shellQuote(vcf));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Takes the text of the sample column before the first colon, turns phased separators into slashes
// and rewrites 1/0 as 0/1, so 1|0 and 0/1 compare equal. Other orders are left as they are.
std::string genotype(const std::vector<std::string>& record) {
    std::string gt = record[9].substr(0, record[9].find(':'));
    for (char& c : gt)
        if (c == '|') c = '/';
    if (gt == "1/0") gt = "0/1";
    return gt;
}

// Each data set runs three times with the same model: 8 threads, 1 thread, and 8 threads with
// --traverse_param 10000. The 8-thread stat file must match the Python output with more than 20
// rows; the other stat files and all three call sets must equal it.
TEST(HiFiHPDriver, StatisticsMatchPysamAndOutputsIgnoreThreadsAndShards) {
    hxtest::TempDir tmp;
    struct Data {
        std::string ref, bam;
    };
    const Data sets[] = {
        {hxtest::dataPath("gerlumenhp/slice.fa"), hxtest::dataPath("gerlumenhp/slice.bam")},
        {hxtest::dataPath("repeat/pbsim_slice.fa"), hxtest::dataPath("repeat/pbsim_long.bam")},
    };
    for (const Data& d : sets) {
        const std::string base = "-r " + shellQuote(d.ref) + " -i " + shellQuote(d.bam);
        const std::string model = " --repeat_model " + shellQuote(hxtest::dataPath("gerlumenhp/model.txt"));
        driverRun("-t 8 " + base + " --algo GerlumenHP" + model + " --repeat_stat " + tmp.file("s8") +
                  " " + tmp.file("o8.vcf.gz"));
        driverRun("-t 1 " + base + " --algo GerlumenHP" + model + " --repeat_stat " + tmp.file("s1") +
                  " " + tmp.file("o1.vcf.gz"));
        driverRun("-t 8 --traverse_param 10000 " + base + " --algo GerlumenHP" + model +
                  " --repeat_stat " + tmp.file("ss") + " " + tmp.file("os.vcf.gz"));
        const std::string stat = hxtest::readFile(tmp.file("s8"));
        EXPECT_GT(tabRows(stat).size(), 20u) << d.bam;
        // Byte-for-byte equality, so row order and number formatting must match the Python output
        // as well.
        EXPECT_EQ(stat, statOracle(d.ref, d.bam)) << d.bam;
        EXPECT_EQ(hxtest::readFile(tmp.file("s1")), stat);
        EXPECT_EQ(hxtest::readFile(tmp.file("ss")), stat);
        const std::string calls = records(tmp.file("o8.vcf.gz"));
        EXPECT_EQ(records(tmp.file("o1.vcf.gz")), calls);
        EXPECT_EQ(records(tmp.file("os.vcf.gz")), calls);
        // Left-aligned and normalised already.
        const hxtest::CommandResult norm = run("bcftools norm -f " + shellQuote(d.ref) + " " +
                                               shellQuote(tmp.file("o8.vcf.gz")) + " -Ov -o /dev/null");
        EXPECT_NE(norm.err.find("/0/0/0\n"), std::string::npos) << norm.err;
    }
}

// Runs once without a model and once with it; each run must call every truth site in the covered
// range with the same genotype.
TEST(HiFiHPDriver, CallsThePlantedLengthChanges) {
    hxtest::TempDir tmp;
    const std::string ref = hxtest::dataPath("gerlumenhp/slice.fa");
    for (const std::string& model :
         std::vector<std::string>{"", " --repeat_model " + shellQuote(hxtest::dataPath("gerlumenhp/model.txt"))}) {
        driverRun("-r " + shellQuote(ref) + " -i " + shellQuote(hxtest::dataPath("gerlumenhp/slice.bam")) +
                  " --algo GerlumenHP" + model + " " + tmp.file("out.vcf.gz"));
        std::map<std::string, std::string> called;
        for (const auto& r : tabRows(records(tmp.file("out.vcf.gz"))))
            called[r[1] + " " + r[3] + " " + r[4]] = genotype(r);
        int truthSites = 0, found = 0;
        for (const auto& r : tabRows(records(hxtest::dataPath("gerlumenhp/slice.truth.vcf")))) {
            // Sites the reads of the slice cover.
            const int pos = std::stoi(r[1]);
            if (pos < 21000 || pos > 39000) continue;
            ++truthSites;
            auto it = called.find(r[1] + " " + r[3] + " " + r[4]);
            if (it == called.end()) {
                ADD_FAILURE() << "missed " << r[1] << " " << r[3] << " " << r[4] << model;
                continue;
            }
            EXPECT_EQ(it->second, genotype(r)) << r[1] << model;
            ++found;
        }
        // At least three sites must be scored, so an empty range cannot pass.
        EXPECT_GE(truthSites, 3);
        // Calls outside the truth set are not checked.
        EXPECT_EQ(found, truthSites);
    }
}

// log10 of the fallback's read likelihood, from the Poisson definition.
double poissonTerm(int observed, int copies, double lambdaPerCopy, int qual) {
    // The Poisson mean grows with the true copy count: 10 copies at 0.01 each give 0.1.
    const double lambda = copies * lambdaPerCopy;
    // Only the distance between observed and true copies matters, in either direction.
    const int d = std::abs(observed - copies);
    double factorial = 1;
    for (int k = 2; k <= d; ++k) factorial *= k;
    // For 11 observed against 10 copies, d is 1 and p is e^-0.1 × 0.1, about 0.0905.
    const double p = std::exp(-lambda) * std::pow(lambda, d) / factorial;
    const double e = std::pow(10.0, -qual / 10.0);
    // The error rate weights log p against log(1 - p). At quality 30, e is 0.001 and the example
    // above gives about -1.042; 10 observed against 10 copies gives about -0.044.
    return ((1 - e) * std::log(p) + e * std::log(1 - p)) / std::log(10.0);
}

// A site built by hand: C, ten A's, G between random flanks; 20 reads show 10 A's and 20 show 11.
class HomopolymerSite {
public:
    explicit HomopolymerSite(const hxtest::TempDir& tmp) {
        std::string flank[2];
        uint32_t state = 12345;
        // Two 500-base flanks from a fixed-seed linear congruential step, so the site is identical
        // in every run.
        for (std::string& f : flank)
            for (int i = 0; i < 500; ++i) {
                state = state * 1103515245u + 12345u;
                f += "ACGT"[(state >> 16) % 4];
            }
        // 500 + 1 + 10 + 1 + 500 = 1012 bases, the contig length the known-sites file below
        // declares; the alternate is one base longer.
        const std::string refSeq = flank[0] + "C" + std::string(10, 'A') + "G" + flank[1];
        const std::string altSeq = flank[0] + "C" + std::string(11, 'A') + "G" + flank[1];
        ref = tmp.file("hp.fa");
        bam = tmp.file("hp.bam");
        hxtest::writeFile(ref, ">t\n" + refSeq + "\n");
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:t\tLN:" + std::to_string(refSeq.size()) +
                          "\n@RG\tID:g\tSM:S1\n";
        // Even-numbered reads carry the reference and odd ones the extra A. Flag 0 goes to reads
        // 0, 1, 4, 5 and so on, flag 16 to the rest, so both alleles appear on both strands.
        for (int i = 0; i < 40; ++i) {
            const bool alt = i % 2 == 1;
            const std::string& seq = alt ? altSeq : refSeq;
            // 501M covers the flank and the C, 1I is the extra A, and 511M the remaining ten A's,
            // the G and the flank: 1013 read bases over 1012 reference bases.
            const std::string cigar = alt ? "501M1I511M" : std::to_string(refSeq.size()) + "M";
            sam += "r" + std::to_string(i) + "\t" + std::to_string(i % 4 < 2 ? 0 : 16) + "\tt\t1\t60\t" +
                   cigar + "\t*\t0\t0\t" + seq + "\t" + std::string(seq.size(), '?') + "\tRG:Z:g\n";
        }
        hxtest::writeFile(tmp.file("hp.sam"), sam);
        const hxtest::CommandResult r =
            run("samtools faidx " + shellQuote(ref) + " && samtools view -b -o " + shellQuote(bam) + " " +
                shellQuote(tmp.file("hp.sam")) + " && samtools index " + shellQuote(bam));
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::string ref, bam;
};

TEST(HiFiHPDriver, FallbackModelGenotypesAHandMadeHomopolymer) {
    hxtest::TempDir tmp;
    const HomopolymerSite site(tmp);
    const std::string base = "-r " + shellQuote(site.ref) + " -i " + shellQuote(site.bam) + " --algo GerlumenHP ";
    driverRun(base + tmp.file("out.vcf.gz"));
    const auto calls = tabRows(records(tmp.file("out.vcf.gz")));
    ASSERT_EQ(calls.size(), 1u);
    const auto& r = calls[0];
    EXPECT_EQ(r[1], "501");
    EXPECT_EQ(r[3], "C");
    EXPECT_EQ(r[4], "CA");
    EXPECT_EQ(genotype(r), "0/1");

    // Genotypes 0/0, 0/1, 1/1 over 20 reads of 10 and 20 of 11 copies, quality 30, lambda 0.01.
    double w[3];
    // w[g] is the log10 likelihood of g alternate copies out of two. Each read's likelihood is a
    // mixture over the two copies, averaged by subtracting log10 2, and is counted 20 times per
    // observed count. With the terms above this gives about -21.74, -12.16 and -21.08 for g 0, 1
    // and 2.
    for (int g = 0; g < 3; ++g) {
        w[g] = 0;
        for (int observed : {10, 11}) {
            const double ref10 = poissonTerm(observed, 10, 0.01, 30);
            const double alt11 = poissonTerm(observed, 11, 0.01, 30);
            const double sum = std::log10((2 - g) * std::pow(10.0, ref10) + g * std::pow(10.0, alt11));
            w[g] += 20 * (sum - std::log10(2.0));
        }
    }
    const double best = std::max(w[0], std::max(w[1], w[2]));
    // Columns 8 and 9 hold the FORMAT keys and the sample values; PL is found by its key position
    // rather than assumed.
    const std::string format = r[8], values = r[9];
    std::vector<std::string> keys, fields;
    std::istringstream k(format), v(values);
    for (std::string x; std::getline(k, x, ':');) keys.push_back(x);
    for (std::string x; std::getline(v, x, ':');) fields.push_back(x);
    std::string pl;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == "PL") pl = fields[i];
    std::istringstream plText(pl);
    int g = 0;
    for (std::string x; std::getline(plText, x, ','); ++g)
        EXPECT_NEAR(std::stoi(x), std::round(10 * std::round(10 * (best - w[g])) / 10), 1) << pl;
    // Exactly three PL values, one per genotype of a diploid with one alternate allele.
    EXPECT_EQ(g, 3);

    // A known variant on the anchor base masks the repeat from calls and statistics.
    hxtest::writeFile(tmp.file("known.vcf"),
                      "##fileformat=VCFv4.2\n##contig=<ID=t,length=1012>\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nt\t501\t.\tC\tCA\t.\t.\t.\n");
    // bgzip leaves known.vcf.gz, which tabix indexes for the -k run.
    ASSERT_EQ(run("bgzip " + tmp.file("known.vcf") + " && tabix -p vcf " + tmp.file("known.vcf.gz")).status, 0);
    driverRun(base + "--repeat_stat " + tmp.file("stat") + " " + tmp.file("plain.vcf.gz"));
    driverRun(base + "-k " + tmp.file("known.vcf.gz") + " --repeat_stat " + tmp.file("kstat") + " " +
              tmp.file("known.vcf.gz.out.vcf.gz"));
    // The unmasked stat file has a row for 501 with unit A, 10 reference copies and 20 reads each
    // at 10 and 11 copies.
    EXPECT_NE(hxtest::readFile(tmp.file("stat")).find("t\t501\tA\t10 10:20 11:20\n"), std::string::npos);
    EXPECT_EQ(hxtest::readFile(tmp.file("kstat")).find("t\t501\t"), std::string::npos);
    EXPECT_TRUE(records(tmp.file("known.vcf.gz.out.vcf.gz")).empty());

    // lambda 0: every fallback value is infinite, so no read counts and nothing is called.
    driverRun(base + "--lambda 0 " + tmp.file("zero.vcf.gz"));
    EXPECT_TRUE(records(tmp.file("zero.vcf.gz")).empty());
}

// Each case must exit nonzero, print its message, and leave neither the VCF nor the stat file
// behind.
TEST(HiFiHPDriver, RefusesBadRunsAndLeavesNoOutput) {
    hxtest::TempDir tmp;
    const HomopolymerSite site(tmp);
    const std::string io = "-r " + shellQuote(site.ref) + " -i " + shellQuote(site.bam) + " --algo GerlumenHP ";
    const std::string out = " " + tmp.file("out.vcf.gz");
    // A JSON array, valid JSON but not an object, to be refused as a param file.
    hxtest::writeFile(tmp.file("list.json"), "[1, 2]");
    // One tab-separated model line: used as model text, and as a non-JSON param file in the last
    // case.
    hxtest::writeFile(tmp.file("model.txt"), "A\t5\t30\t30\t4:20\n");
    struct Case {
        std::string args, message;
    };
    // The max_repeat_count message shows 4 as the min_repeat_count in force when none is given. A
    // directory fails at loading rather than opening, a missing subdirectory blocks creating the
    // stat file, and /dev/full fails the write. Cases without -r and -i build a model file, while
    // --model_param next to -r and -i is a usage error.
    const Case cases[] = {
        {io + "--ploidy 0" + out, "GerlumenHP: invalid ploidy 0"},
        {io + "--min_map_qual 256" + out, "GerlumenHP: invalid min_map_qual 256"},
        {io + "--min_repeat_count 2" + out, "GerlumenHP: invalid min_repeat_count 2"},
        {io + "--max_repeat_unit_size 0" + out, "GerlumenHP: invalid max_repeat_unit_size 0"},
        {io + "--min_repeat_count 4x" + out, "GerlumenHP: invalid min_repeat_count 4x"},
        {io + "--max_repeat_count 3" + out,
         "GerlumenHP: max_repeat_count smaller than min_repeat_count (3 < 4)"},
        {io + "--lambda -0.1" + out, "GerlumenHP: invalid lambda -0.1"},
        {io + "--lambda nan" + out, "GerlumenHP: invalid lambda nan"},
        {io + "--beta x" + out, "GerlumenHP: invalid beta x"},
        {io + "--emit_mode everything" + out, "GerlumenHP: unknown emit mode everything"},
        {io + "--genotype_model flat" + out, "GerlumenHP: unknown genotype model flat"},
        {io + "--no_such_option 1" + out, "GerlumenHP: invalid option"},
        {io, "GerlumenHP: missing output file"},
        {io + tmp.file("a.vcf.gz") + out, "GerlumenHP: extra argument after output"},
        {io + "--repeat_model " + tmp.file("none.txt") + out,
         "GerlumenHP: failed to open model file " + tmp.file("none.txt") + ": "},
        {io + "--repeat_model " + tmp.path() + out,
         "GerlumenHP: failed to load model file " + tmp.path() + ": "},
        {io + "--repeat_stat " + tmp.file("no/stat") + out,
         "GerlumenHP: failed to create output file " + tmp.file("no/stat")},
        {io + "--repeat_stat /dev/full" + out, "GerlumenHP: failed to write output file /dev/full"},
        {io + "--repeat_model " + tmp.file("model.txt") + " --model_param " + tmp.file("p.json") + out,
         "GerlumenHP: invalid --model_param usage"},
        {"--algo GerlumenHP --model_param " + tmp.file("p.json") + out, "GerlumenHP: missing model data"},
        {"--algo GerlumenHP --repeat_model " + tmp.file("model.txt") + " --model_param " +
             tmp.file("none.json") + out,
         "GerlumenHP: failed to open param file " + tmp.file("none.json") + ": "},
        {"--algo GerlumenHP --repeat_model " + tmp.file("model.txt") + " --model_param " +
             tmp.file("list.json") + out,
         "GerlumenHP: failed to parse param file " + tmp.file("list.json") + ": "},
        {"--algo GerlumenHP --repeat_model " + tmp.file("model.txt") + " --model_param " +
             tmp.file("model.txt") + out,
         "GerlumenHP: failed to parse param file " + tmp.file("model.txt") + ": "},
    };
    for (const Case& c : cases) {
        const hxtest::CommandResult r = run(driver() + " " + c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        // ifstream::good is false when the file cannot be opened, which here means it was never
        // created.
        EXPECT_FALSE(std::ifstream(tmp.file("out.vcf.gz")).good()) << c.args;
        EXPECT_FALSE(std::ifstream(tmp.file("no/stat")).good()) << c.args;
    }
}

TEST(HiFiHPDriver, ModelFileCarriesTheModelTextAndOptions) {
    hxtest::TempDir tmp;
    // openssl makes a key and a self-signed certificate in tmp; the driver is pointed at them
    // through two environment variables.
    ASSERT_EQ(run("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=model -days 2 -keyout " +
                  tmp.file("key.pem") + " -out " + tmp.file("cert.pem") + " 2>/dev/null").status, 0);
    // Prefixed to each shell command, so only those child processes get the two variables.
    const std::string keys = "HALVORIX_MODEL_KEY=" + tmp.file("key.pem") + " HALVORIX_MODEL_CERT=" +
                             tmp.file("cert.pem") + " ";
    const std::string model = shellQuote(hxtest::dataPath("gerlumenhp/model.txt"));
    const std::string io = "-r " + shellQuote(hxtest::dataPath("gerlumenhp/slice.fa")) + " -i " +
                           shellQuote(hxtest::dataPath("gerlumenhp/slice.bam")) + " --algo GerlumenHP ";
    // The param file names the algo, a model ID, and the options --ploidy 1 --lambda 0.02 for the
    // model file to carry.
    hxtest::writeFile(tmp.file("p.json"),
                      "{\"algo_name\": \"GerlumenHP\", \"model_ID\": \"hp-test\", "
                      "\"algo_param\": \"--ploidy 1 --lambda 0.02\", \"repeat_model\": \"old\"}");
    auto runWithKeys = [&](const std::string& args) {
        const hxtest::CommandResult r = run(keys + driver() + " " + args);
        return r;
    };
    // Building the model file needs no reference or BAM: the model text and the param file go to
    // the output path.
    hxtest::CommandResult r = runWithKeys("--algo GerlumenHP --repeat_model " + model + " --model_param " +
                                          tmp.file("p.json") + " " + tmp.file("hp.model"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = runWithKeys(io + "--model " + tmp.file("hp.model") + " " + tmp.file("m.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The same model text and options given directly; the --model run's records must equal these,
    // which must not be empty.
    driverRun(io + "--repeat_model " + model + " --ploidy 1 --lambda 0.02 " + tmp.file("d.vcf.gz"));
    const std::string direct = records(tmp.file("d.vcf.gz"));
    EXPECT_FALSE(direct.empty());
    EXPECT_EQ(records(tmp.file("m.vcf.gz")), direct);
    EXPECT_NE(hxtest::readFile(tmp.file("m.vcf.gz")).size(), 0u);
    // The header holds exactly one line with the model ID from the param file.
    EXPECT_EQ(run("bcftools view -h " + tmp.file("m.vcf.gz") + " | grep -c HalvorixModelID=hp-test").out, "1\n");

    // Containers of another algo, or without the model text, are refused.
    const struct {
        std::string json, message;
    } refused[] = {
        {"{\"algo_name\": \"Haplotyper\"}", "GerlumenHP: Incompatible model file"},
        {"{\"algo_name\": \"GerlumenHP\", \"algo_param\": \"--ploidy 1\"}",
         "GerlumenHP: Error loading model file"},
    };
    // Also set in this process, since saveModelFile runs here rather than in a child.
    setenv("HALVORIX_MODEL_KEY", tmp.file("key.pem").c_str(), 1);
    setenv("HALVORIX_MODEL_CERT", tmp.file("cert.pem").c_str(), 1);
    for (const auto& c : refused) {
        // Each container pairs the text ##test with one of the JSON strings.
        ASSERT_TRUE(saveModelFile(tmp.file("q.model"), "##test\n", c.json));
        r = runWithKeys(io + "--model " + tmp.file("q.model") + " " + tmp.file("q.vcf.gz"));
        EXPECT_NE(r.status, 0) << c.json;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.json << "\n" << r.err;
        EXPECT_FALSE(std::ifstream(tmp.file("q.vcf.gz")).good()) << c.json;
    }
    // Removed so later tests in this process do not inherit them.
    unsetenv("HALVORIX_MODEL_KEY");
    unsetenv("HALVORIX_MODEL_CERT");
}

}  // namespace
