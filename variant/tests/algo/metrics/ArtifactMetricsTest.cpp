// Sequencing-artifact metrics: the simulated sample against Picard's
// CollectSequencingArtifactMetrics and ConvertSequencingArtifactToOxoG tables in six option
// variants (one driver pass), byte-identical reports on any thread count and window size,
// small fixtures for the base and read exclusions, and the refusals of bad runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "MetricsTestSupport.h"

using bamfile::q;
using metricstest::number;
using metricstest::readTable;
using metricstest::Table;

namespace {

// Simulated reference, BAM and known sites shared by the Picard comparison and the thread test.
const std::string kSim = hxtest::dataPath("sim");
// The six reports each run writes next to its output prefix. They are compared whole across thread
// counts and checked to be absent after refused runs.
const std::vector<std::string> kSuffixes = {
    "pre_adapter_detail_metrics", "pre_adapter_summary_metrics", "bait_bias_detail_metrics",
    "bait_bias_summary_metrics",  "error_summary_metrics",       "oxog_metrics"};

struct Variant {
    const char* name;
    const char* options;
};
// Each name selects both the output file and the Picard tables to compare with. c1 passes no
// options, so it runs the defaults.
const Variant kVariants[] = {
    {"c0", "--context_size 0"},
    {"c1", ""},
    {"c2", "--context_size 2"},
    {"unpaired", "--include_unpaired true"},
    {"tandem", "--tandem_reads true"},
    {"minins0", "--min_insert_size 0"},
};

// Rows keyed by the given columns.
std::map<std::string, std::vector<std::string>> byKey(const Table& t,
                                                      const std::vector<std::string>& keys) {
    // The key joins the chosen column values with "|". A repeated key overwrites its earlier row,
    // which the size check in expectSameTable catches.
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::vector<std::string>& row : t.rows) {
        std::string key;
        for (const std::string& k : keys) key += row.at(size_t(t.column(k))) + "|";
        rows[key] = row;
    }
    return rows;
}

// Compares the columns both tables have: counts and Q-scores exactly, rates to the printed
// millionth; rounded lists the columns where Picard prints an unrounded Q.
void expectSameTable(const std::string& ours, const std::string& picard,
                     const std::string& firstColumn, const std::vector<std::string>& keys,
                     const std::vector<std::string>& rounded = {}) {
    auto listed = [](const std::vector<std::string>& list, const std::string& column) {
        return std::find(list.begin(), list.end(), column) != list.end();
    };
    const Table a = readTable(ours, firstColumn);
    const Table b = readTable(picard, firstColumn);
    // Equal row counts plus unique keys on our side mean every row must pair with one of Picard's.
    ASSERT_EQ(a.rows.size(), b.rows.size());
    const auto mine = byKey(a, keys);
    const auto theirs = byKey(b, keys);
    ASSERT_EQ(mine.size(), a.rows.size());
    for (const auto& [key, row] : mine) {
        auto other = theirs.find(key);
        ASSERT_NE(other, theirs.end()) << key;
        for (size_t c = 0; c < a.columns.size(); ++c) {
            const std::string& column = a.columns[c];
            const std::string& x = row.at(c);
            // Columns are matched by name, so the two tables may order them differently.
            const std::string& y = other->second.at(size_t(b.column(column)));
            const bool isRate = column.find("RATE") != std::string::npos;
            const bool isRounded = listed(rounded, column);
            // Without more oxo than non-oxo alternate bases Picard still charges one base
            // to the oxidation rate; ours stays at the floor (Q 100).
            if (column.rfind("OXIDATION_", 0) == 0 &&
                number(row.at(size_t(a.column("ALT_OXO_BASES")))) <=
                    number(row.at(size_t(a.column("ALT_NONOXO_BASES"))))) {
                // Ours must print the floor exactly: Q 100 for OXIDATION_Q and a zero rate for the
                // other OXIDATION_ columns.
                EXPECT_EQ(x, column == "OXIDATION_Q" ? "100" : "0.000000") << key << column;
                continue;
            }
            // Rates printed to six decimals may differ by one in the last digit, so the tolerance
            // is 1.5e-6.
            if (isRate)
                EXPECT_NEAR(number(x), number(y), 1.5e-6) << key << column;
            else if (isRounded)
                EXPECT_EQ(number(x), std::round(number(y))) << key << column;
            else if (column == "TOTAL_SITES")
                continue;  // never counted
            else
                EXPECT_EQ(x, y) << key << column;
        }
    }
}

TEST(ArtifactMetricsTest, MatchesPicardInSixVariants) {
    // All six variants run as algos of one driver pass with six threads, each writing under its
    // own name in dir.
    hxtest::TempDir dir;
    std::string words = "-t 6 -r " + q(kSim + "/ref.fa") + " -i " + q(kSim + "/SIM001.bam");
    const std::string dbsnp = " --dbsnp " + q(kSim + "/known_sites.vcf.gz") + " ";
    for (const Variant& v : kVariants)
        words += " --algo SequenceArtifactMetricsAlgo" + dbsnp + v.options + " " +
                 q(dir.file(v.name));
    hxtest::CommandResult r = metricstest::runDriver(words);
    ASSERT_EQ(r.status, 0) << r.err;
    // Detail tables add CONTEXT to the key. The error summary starts at REF_BASE and is keyed by
    // the base pair alone, and the OxoG table by library and context.
    const std::vector<std::string> detailKeys = {"LIBRARY", "REF_BASE", "ALT_BASE", "CONTEXT"};
    const std::vector<std::string> summaryKeys = {"LIBRARY", "REF_BASE", "ALT_BASE"};
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        auto ours = [&](const std::string& s) { return hxtest::readFile(dir.file(v.name) + "." + s); };
        auto picard = [&](const std::string& s) {
            return hxtest::readFile(
                hxtest::dataPath(std::string("metrics/picard/SIM001.art.") + v.name + "." + s));
        };
        for (const char* s : {"pre_adapter_detail_metrics", "bait_bias_detail_metrics"})
            expectSameTable(ours(s), picard(s), "SAMPLE_ALIAS", detailKeys);
        for (const char* s : {"pre_adapter_summary_metrics", "bait_bias_summary_metrics"})
            expectSameTable(ours(s), picard(s), "SAMPLE_ALIAS", summaryKeys);
        expectSameTable(ours("error_summary_metrics"), picard("error_summary_metrics"), "REF_BASE",
                        {"REF_BASE", "ALT_BASE"});
        expectSameTable(ours("oxog_metrics"), picard("oxog_metrics"), "SAMPLE_ALIAS",
                        {"LIBRARY", "CONTEXT"},
                        {"OXIDATION_Q", "C_REF_OXO_Q", "G_REF_OXO_Q"});
    }
}

// The six reports are concatenated with the command line dropped, because that line differs
// between the runs being compared.
std::string allReports(const std::string& prefix) {
    std::string text;
    for (const std::string& s : kSuffixes)
        text += metricstest::withoutCommandLine(hxtest::readFile(prefix + "." + s));
    return text;
}

TEST(ArtifactMetricsTest, ReportsDoNotDependOnThreadsOrWindows) {
    hxtest::TempDir dir;
    const std::string inputs = "-r " + q(kSim + "/ref.fa") + " -i " + q(kSim + "/SIM001.bam");
    std::string first;
    // One thread, then eight and three threads with different traverse windows. Each run rewrites
    // prefix a, and every later run's reports must equal the first's byte for byte.
    for (const char* words : {"-t 1", "-t 8 --traverse_param 20000/2000", "-t 3 --traverse_param 7000/500"}) {
        SCOPED_TRACE(words);
        hxtest::CommandResult r = metricstest::runDriver(
            std::string(words) + " " + inputs + " --algo SequenceArtifactMetricsAlgo --dbsnp " +
            q(kSim + "/known_sites.vcf.gz") + " --context_size 2 " + q(dir.file("a")));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = allReports(dir.file("a"));
        if (first.empty())
            first = text;
        else
            EXPECT_EQ(text, first);
    }
}

// One read over c1:101-120 (1-based) per case; counts of the error summary, where every
// counted reference base adds 6 (three alt records in each view) and every substitution 2.
struct Case {
    const char* what;
    int flag;
    int tlen;
    std::string seq;
    std::string qual;
    const char* options;
    // refCount and altCount are the sums of columns 3 and 4 over the case's six rows. For example,
    // the plain read counts 20 bases x 6 = 120. One substitution leaves 19 x 6 = 114 and adds 1 x
    // 2 = 2. Two '=' and one N leave 17 x 6 = 102. Ten low-quality bases leave 10 x 6 = 60.
    int64_t refCount;
    int64_t altCount;
};

// Works on a copy, so the read string passed in is unchanged.
std::string withBase(std::string s, size_t at, char b) {
    s[at] = b;
    return s;
}

// Always differs from b: C when b is A, otherwise A.
std::string otherBase(char b) { return std::string(1, b == 'A' ? 'C' : 'A'); }

TEST(ArtifactMetricsTest, FixtureExclusions) {
    // The read equals the reference at 101-120, so it has no substitution unless a case adds one.
    const std::string read = metricstest::ref(101, 20);
    const std::string qual(20, 'I');
    const Case cases[] = {
        {"plain", 99, 200, read, qual, "", 120, 0},
        {"one substitution", 99, 200, withBase(read, 5, otherBase(read[5])[0]), qual, "", 114, 2},
        {"= and N are no bases", 99, 200, withBase(withBase(withBase(read, 2, '='), 3, '='), 4, 'N'),
         qual, "", 102, 0},
        {"template length 600 passes", 99, 600, read, qual, "", 120, 0},
        {"template length -600 passes", 147, -600, read, qual, "", 120, 0},
        {"template length 601 fails", 99, 601, read, qual, "", 0, 0},
        {"no upper bound", 99, 601, read, qual, "--max_insert_size 0", 120, 0},
        {"unpaired fails the minimum", 0, 0, read, qual, "", 0, 0},
        {"minimum insert size 0", 0, 0, read, qual, "--min_insert_size 0", 120, 0},
        {"unpaired included", 0, 0, read, qual, "--include_unpaired true", 120, 0},
        {"low base quality", 99, 200, read, std::string(10, 'I') + std::string(10, '('), "", 60, 0},
        {"no stored qualities", 99, 200, read, "*", "--min_base_qual 0", 0, 0},
        {"duplicate", 99 | 0x400, 200, read, qual, "", 0, 0},
        {"duplicate included", 99 | 0x400, 200, read, qual, "--include_duplicates true", 120, 0},
        {"vendor failed", 99 | 0x200, 200, read, qual, "", 0, 0},
    };
    // Each case's read has a library of its own, and every option set runs as one algo of a
    // single pass; the error summary has six rows per library, in header order.
    metricstest::Fixture f;
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:" +
                      std::to_string(metricstest::kContigLength) + "\n";
    std::string reads;
    std::vector<std::string> optionSets;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string id = std::to_string(i);
        // One read group and library per case, so each case's counts land in rows of their own.
        sam += "@RG\tID:g" + id + "\tSM:s\tLB:lib" + id + "\n";
        // Paired cases (flag bit 1) name a mate on the same contig at 301. Unpaired ones get "*"
        // and 0.
        reads += "r" + id + "\t" + std::to_string(c.flag) + "\tc1\t101\t60\t20M\t" +
                 (c.flag & 1 ? "=\t301\t" : "*\t0\t") + std::to_string(c.tlen) + "\t" + c.seq +
                 "\t" + c.qual + "\tRG:Z:g" + id + "\n";
        // Identical option texts share one algo and one report, so "" covers every case without
        // options.
        if (std::find(optionSets.begin(), optionSets.end(), c.options) == optionSets.end())
            optionSets.push_back(c.options);
    }
    const std::string bam = bamfile::samToBam(f.dir, "cases", sam + reads);
    std::vector<std::string> algos;
    for (size_t k = 0; k < optionSets.size(); ++k)
        algos.push_back("SequenceArtifactMetricsAlgo " + optionSets[k] + " " +
                        f.dir.file("a" + std::to_string(k)));
    // A single driver pass runs every option set on the same BAM.
    f.run(bam, "-t 2", algos);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Finds the report written by this case's option set.
        const size_t k = size_t(std::find(optionSets.begin(), optionSets.end(), c.options) -
                                optionSets.begin());
        const Table t = readTable(f.report("a" + std::to_string(k) + ".error_summary_metrics"), "REF_BASE");
        ASSERT_EQ(t.rows.size(), 6 * std::size(cases));
        int64_t refCount = 0, altCount = 0;
        for (size_t row = 6 * i; row < 6 * i + 6; ++row) {
            // The columns are read by position, 3 for the reference count and 4 for the alternate
            // count.
            refCount += int64_t(number(t.rows[row].at(3)));
            altCount += int64_t(number(t.rows[row].at(4)));
        }
        EXPECT_EQ(refCount, c.refCount);
        EXPECT_EQ(altCount, c.altCount);
    }
}

// An N in the reference hides the bases whose context holds it; a dbSNP deletion that starts
// before a window masks its span inside the window.
TEST(ArtifactMetricsTest, ReferenceNAndKnownDeletionMask) {
    const std::string read = metricstest::ref(101, 20);
    metricstest::Fixture f;
    std::string contig = metricstest::contig();
    contig[109] = 'N';  // 1-based 110
    hxtest::writeFile(f.dir.file("ref.fa"), ">c1\n" + contig + "\n");
    // The FASTA has been rewritten, so the old index is removed and rebuilt to match it.
    bamfile::sh("rm -f " + q(f.dir.file("ref.fa.fai")) + " && samtools faidx " + q(f.dir.file("ref.fa")));
    // The REF spans 95-104 and the ALT keeps only base 95, so the deletion reaches the read's
    // bases 101-104.
    hxtest::writeFile(f.dir.file("known.vcf"),
                      "##fileformat=VCFv4.2\n##contig=<ID=c1,length=1000>\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                      "c1\t95\t.\t" + metricstest::ref(95, 10) + "\t" + metricstest::ref(95, 1) +
                      "\t.\t.\t.\n");
    bamfile::sh("bcftools view -Oz -o " + q(f.dir.file("known.vcf.gz")) + " " +
                q(f.dir.file("known.vcf")) + " && bcftools index -t " + q(f.dir.file("known.vcf.gz")));
    const std::string bam =
        f.bam("r", {{"r1", 99, "c1", 101, 60, "20M", "=", 301, 200, read, std::string(20, 'I'), ""}});
    // The second run uses small traverse windows, so the deletion can start before the window that
    // holds the read; both runs must mask the same bases.
    for (const char* words : {"-t 2", "-t 2 --traverse_param 100/100"}) {
        SCOPED_TRACE(words);
        f.run(bam, words,
              {"SequenceArtifactMetricsAlgo --dbsnp " + f.dir.file("known.vcf.gz") + " " + f.dir.file("a")});
        const Table t = readTable(f.report("a.error_summary_metrics"), "REF_BASE");
        int64_t refCount = 0;
        // Only one library exists, so every row belongs to the one read.
        for (const auto& row : t.rows) refCount += int64_t(number(row.at(3)));
        // 101-104 masked, 109-111 hold the N in their context: 13 of 20 bases count.
        EXPECT_EQ(refCount, 6 * 13);
    }
}

// Each refused command must exit with 1, print the expected text, and leave none of the six
// reports under prefix a.
TEST(ArtifactMetricsTest, BadRunsFailWithoutReports) {
    metricstest::Fixture f;
    const std::string bam =
        f.bam("r", {{"r1", 99, "c1", 101, 60, "20M", "=", 301, 200, metricstest::ref(101, 20),
                     std::string(20, 'I'), ""}});
    const std::string in = "-r " + q(f.dir.file("ref.fa")) + " -i " + q(bam);
    const std::string algo = " --algo SequenceArtifactMetricsAlgo ";
    const std::string out = q(f.dir.file("a"));
    const struct {
        std::string words;
        std::string message;
    } cases[] = {
        {in + algo + "--context_size abc " + out, "context_size"},
        {in + algo + "--context_size -1 " + out, "context_size should be a positive number"},
        {in + algo + "--context_size 6 " + out, "context_size above 5 is not supported"},
        {in + algo + "--min_base_qual 2x " + out, "min_base_qual"},
        {in + algo + "--include_duplicates yes " + out, "set true or false for argument include_duplicates"},
        {in + algo, "missing output file"},
        {in + algo + out + " extra", "extra argument after output"},
        {"-i " + q(bam) + algo + out, "Missing reference"},
        {"-r " + q(f.dir.file("ref.fa")) + algo + out, "Missing bam input"},
        {in + algo + q(f.dir.file("no/dir/a")), "cannot open file " + f.dir.file("no/dir/a.pre_adapter_detail_metrics")},
        {in + algo + "--dbsnp " + q(f.dir.file("absent.vcf.gz")) + " " + out, f.dir.file("absent.vcf.gz")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        hxtest::CommandResult r = metricstest::runDriver(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A nonzero access result means the file is absent. All cases share prefix a, so a report
        // left by any case would also fail the checks of every later case.
        for (const std::string& s : kSuffixes)
            EXPECT_NE(access((f.dir.file("a") + "." + s).c_str(), F_OK), 0) << s;
    }
}

}  // namespace
