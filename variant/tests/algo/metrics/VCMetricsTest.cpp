// Variant-call metrics: the simulated truth set and bcftools calls against Picard's
// CollectVariantCallingMetrics tables, a hand-made three-sample VCF against a Python
// reference written from the counting rules (on several thread counts and window sizes),
// and the refusals of bad runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "MetricsTestSupport.h"

using bamfile::q;
using metricstest::readTable;
using metricstest::Table;

namespace {

// This is the unquoted directory of simulated data; each use quotes it with q.
const std::string kSim = hxtest::dataPath("sim");

// Picard prints "?" where a ratio has no denominator; we print 0.
double picardNumber(const std::string& text) { return text == "?" ? 0.0 : metricstest::number(text); }

// Each of our columns is looked up by name in Picard's table, so the column order may differ; a
// column Picard lacks fails the test. SAMPLE_ALIAS is compared as text. Every other column must
// lie within 5e-6 of Picard's value relative to it, plus 1e-9 absolute. For example, b=1000 allows
// a difference of 0.005, while b=0 allows only 1e-9.
void expectSameValues(const Table& ours, const Table& picard, size_t row) {
    ASSERT_GT(ours.rows.size(), row);
    ASSERT_GT(picard.rows.size(), row);
    for (size_t c = 0; c < ours.columns.size(); ++c) {
        const std::string& column = ours.columns[c];
        if (column == "SAMPLE_ALIAS") {
            EXPECT_EQ(ours.rows[row][c], picard.rows[row].at(size_t(picard.column(column))));
            continue;
        }
        const double a = metricstest::number(ours.rows[row][c]);
        const double b = picardNumber(picard.rows[row].at(size_t(picard.column(column))));
        EXPECT_LE(std::fabs(a - b), 5e-6 * std::fabs(b) + 1e-9) << column << ": " << a << " vs " << b;
    }
}

// Both the bcftools calls and the truth set run with known_sites as the dbSNP file. The output
// prefix vc yields the summary and detail files named below.
TEST(VCMetricsTest, MatchesPicardOnTruthAndCalls) {
    hxtest::TempDir dir;
    const std::string calls = hxtest::dataPath("metrics/calls/SIM001.calls.vcf.gz");
    const std::string truth = kSim + "/germline.truth.vcf.gz";
    // Each pair holds a VCF and the stem of its Picard tables.
    for (const auto& [vcf, stem] : {std::pair{calls, "SIM001.calls"}, {truth, "germline.truth"}}) {
        SCOPED_TRACE(stem);
        hxtest::CommandResult r = metricstest::runDriver(
            "-t 4 -r " + q(kSim + "/ref.fa") + " --algo CollectVCMetrics -v " + q(vcf) + " -d " +
            q(kSim + "/known_sites.vcf.gz") + " " + q(dir.file("vc")));
        ASSERT_EQ(r.status, 0) << r.err;
        // The prefix metrics/picard/<stem> takes the suffix .vc_summary.txt or .vc_detail.txt.
        const std::string picard = hxtest::dataPath(std::string("metrics/picard/") + stem);
        const Table summary =
            readTable(hxtest::readFile(dir.file("vc.variant_calling_summary_metrics")), "TOTAL_SNPS");
        expectSameValues(summary, readTable(hxtest::readFile(picard + ".vc_summary.txt"), "TOTAL_SNPS"), 0);
        const Table detail =
            readTable(hxtest::readFile(dir.file("vc.variant_calling_detail_metrics")), "SAMPLE_ALIAS");
        // The simulated VCFs hold one sample, so the detail table has one row.
        ASSERT_EQ(detail.rows.size(), 1u);
        expectSameValues(detail, readTable(hxtest::readFile(picard + ".vc_detail.txt"), "SAMPLE_ALIAS"), 0);
    }
}

// Contig c1 with length 1000 matches the Fixture's contig, so the reference check accepts these
// VCFs. GT and AD are the only FORMAT fields the records use.
const char* kVcfHeader =
    "##fileformat=VCFv4.2\n##contig=<ID=c1,length=1000>\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"d\">\n";

// Every counting rule once: multi-allelic records whose kind depends on the genotypes,
// haploid and no-call genotypes, spanning deletions, lower case, filters, dbSNP matches by
// position and kind (a dbSNP deletion spanning the call), MNP and symbolic alleles, and
// deletions across window borders.
const char* kCalls =
    "c1\t10\t.\tA\tG\t50\tPASS\t.\tGT:AD\t0/1:5,3\t0/0:9,0\t1/1:0,7\n"
    "c1\t20\t.\tA\tC,AT\t50\tPASS\t.\tGT:AD\t0/1:4,4,0\t0/0:3,0,0\t./.:.\n"
    "c1\t30\t.\tA\tC,AT\t50\tPASS\t.\tGT\t0/2\t0/0\t0/0\n"
    "c1\t40\t.\tA\tC,AT\t50\tPASS\t.\tGT\t1/2\t0/0\t0/0\n"
    "c1\t50\t.\tC\tT\t50\tPASS\t.\tGT\t1\t0/0\t0/0\n"
    "c1\t60\t.\tG\tA\t50\tPASS\t.\tGT\t./.\t0/0\t0/0\n"
    "c1\t70\t.\tC\tA,*\t50\tPASS\t.\tGT\t0/1\t0/2\t0/0\n"
    "c1\t75\t.\tG\t*\t50\tPASS\t.\tGT\t0/1\t0/0\t0/0\n"
    "c1\t80\t.\ta\tg\t50\tPASS\t.\tGT:AD\t0/1:6,6\t0|1:2,1\t0/0:4,0\n"
    "c1\t90\t.\tT\tC\t10\tLowQual\t.\tGT\t0/1\t0/0\t0/0\n"
    "c1\t100\t.\tAT\tA\t50\tLowQual\t.\tGT\t1/1\t0/0\t0/0\n"
    "c1\t110\t.\tAT\tA\t50\tPASS\t.\tGT\t0/1\t0/1\t1/1\n"
    "c1\t120\t.\tA\tAT\t50\tPASS\t.\tGT\t0/1\t0/0\t0/0\n"
    "c1\t130\t.\tAT\tC\t50\tPASS\t.\tGT\t0/1\t0/0\t0/0\n"
    "c1\t140\t.\tATG\tAT\t50\tPASS\t.\tGT\t0/1\t0/0\t0/0\n"
    "c1\t150\t.\tAC\tGT\t50\tPASS\t.\tGT\t0/1\t0/0\t0/0\n"
    "c1\t160\t.\tA\t<DEL>\t50\tPASS\t.\tGT\t0/1\t0/0\t0/0\n"
    "c1\t170\t.\tT\tG\t50\tPASS\t.\tGT:AD\t0/1/1:3,3\t0/0\t0/0\n"
    "c1\t495\t.\tACGTACGTACGTACGT\tA\t50\tPASS\t.\tGT\t0/1\t1/1\t0/0\n"
    "c1\t507\t.\tACGTAC\tA\t50\tPASS\t.\tGT\t0/1\t0/0\t0/0\n"
    "c1\t600\t.\tC\tA\t50\t.\t.\tGT\t0/1\t0/0\t0/1\n"
    "c1\t700\t.\tG\tT\t50\tPASS\t.\tGT:AD\t0/1:10,2\t0/0:.\t0/0\n"
    "c1\t710\t.\tG\tGA\t50\tPASS\t.\tGT\t0/1\t0/0\t0/0\n";

// These are sites-only dbSNP records with no FORMAT or sample columns. 105 and 490 are deletions
// that span the calls at 110 and 495; 700 is an insertion at a call that is a SNP.
const char* kDbsnp =
    "c1\t10\t.\tA\tT\t.\t.\t.\n"
    "c1\t20\t.\tA\tG\t.\t.\t.\n"
    "c1\t105\t.\tACGTACGT\tA\t.\t.\t.\n"
    "c1\t490\t.\tACGTACGTAC\tA\t.\t.\t.\n"
    "c1\t700\t.\tG\tGA\t.\t.\t.\n"
    "c1\t710\t.\tG\tC\t.\t.\t.\n";

// The header, the column line and the records are written as plain text, then bgzipped and
// tabix-indexed by bcftools. The return value is the plain path, so callers append ".gz" for the
// indexed copy.
std::string writeVcf(const metricstest::Fixture& f, const std::string& name,
                     const std::string& columns, const std::string& lines) {
    const std::string text = f.dir.file(name + ".vcf");
    hxtest::writeFile(text, std::string(kVcfHeader) + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO" +
                                columns + "\n" + lines);
    bamfile::sh("bcftools view -Oz -o " + q(text + ".gz") + " " + q(text) +
                " && bcftools index -t " + q(text + ".gz"));
    return text;
}

// The Python reference prints the summary report, a "--" line and the detail report. Every driver
// configuration below must produce that text exactly, including the run sharded over the whole
// contig.
TEST(VCMetricsTest, HandMadeCallsMatchReferenceOnEveryCut) {
    // Missing tools stop the test here with a clear message instead of a shell failure later.
    ASSERT_TRUE(hxtest::haveTool("bcftools")) << "bcftools is not installed (scripts/install-deps)";
    ASSERT_TRUE(hxtest::haveTool("/usr/bin/python3")) << "python3 is not installed";
    metricstest::Fixture f;
    const std::string calls = writeVcf(f, "calls", "\tFORMAT\tS1\tS2\tS3", kCalls);
    const std::string dbsnp = writeVcf(f, "dbsnp", "", kDbsnp);
    const std::string expected =
        bamfile::sh("/usr/bin/python3 " + q(hxtest::dataPath("metrics/vc/vc_reference.py")) + " " +
                    q(calls) + " " + q(dbsnp));
    // Without the separator the reference output is not usable, so the test stops before comparing
    // against it.
    ASSERT_NE(expected.find("--\n"), std::string::npos);
    for (const char* words : {"-t 1", "-t 8 --traverse_param 30/10", "-t 3 --traverse_param 7/3",
                              "-t 2 --shard c1:1-1000"}) {
        SCOPED_TRACE(words);
        hxtest::CommandResult r = metricstest::runDriver(
            std::string(words) + " -r " + q(f.dir.file("ref.fa")) + " --algo CollectVCMetrics -v " +
            q(calls + ".gz") + " --dbsnp " + q(dbsnp + ".gz") + " " + q(f.dir.file("out")));
        ASSERT_EQ(r.status, 0) << r.err;
        // Both reports are joined in the same layout the reference prints.
        EXPECT_EQ(f.report("out.variant_calling_summary_metrics") + "--\n" +
                      f.report("out.variant_calling_detail_metrics"),
                  expected);
    }
    // The known answers the reference must give, so that it is not wrong along with us.
    const Table summary = readTable(f.report("out.variant_calling_summary_metrics"), "TOTAL_SNPS");
    // The table comes from the last configuration's output, which the loop has already shown
    // equals every other configuration's.
    auto value = [&](const char* c) { return summary.rows.at(0).at(size_t(summary.column(c))); };
    EXPECT_EQ(value("TOTAL_SNPS"), "6");       // 10 50 80 170 600 700
    EXPECT_EQ(value("NUM_IN_DB_SNP"), "1");    // 10; 700 meets a dbSNP indel only
    EXPECT_EQ(value("TOTAL_MULTIALLELIC_SNPS"), "2");  // 20 and 70 (the "*" allele counts as listed)
    EXPECT_EQ(value("TOTAL_COMPLEX_INDELS"), "3");     // 30 130 140
    EXPECT_EQ(value("TOTAL_INDELS"), "5");             // 110 120 495 507 710
    EXPECT_EQ(value("NUM_IN_DB_SNP_INDELS"), "2");     // 110 (spanned) and 495 (spanned)
    // The SNP at 90 carries LowQual; the SNP at 600 has FILTER "." and counts as unfiltered.
    EXPECT_EQ(value("FILTERED_SNPS"), "1");
    // The deletion at 100 carries LowQual.
    EXPECT_EQ(value("FILTERED_INDELS"), "1");
}

// A VCF with no sample columns is used as both the calls and the dbSNP. The summary must be a
// single all-zero row.
TEST(VCMetricsTest, CallsWithoutSamplesCountNothing) {
    metricstest::Fixture f;
    const std::string calls = writeVcf(f, "calls", "", "c1\t10\t.\tA\tG\t50\tPASS\t.\n");
    hxtest::CommandResult r = metricstest::runDriver(
        "-r " + q(f.dir.file("ref.fa")) + " --algo CollectVCMetrics -v " + q(calls + ".gz") +
        " -d " + q(calls + ".gz") + " " + q(f.dir.file("out")));
    ASSERT_EQ(r.status, 0) << r.err;
    const Table summary = readTable(f.report("out.variant_calling_summary_metrics"), "TOTAL_SNPS");
    ASSERT_EQ(summary.rows.size(), 1u);
    for (const std::string& v : summary.rows[0]) EXPECT_EQ(v, "0");
    // The first newline is the second-to-last character, so the detail report holds its column
    // line and a blank line, with no sample rows.
    EXPECT_EQ(f.report("out.variant_calling_detail_metrics").find('\n'),
              f.report("out.variant_calling_detail_metrics").size() - 2);
}

TEST(VCMetricsTest, BadRunsFailBeforeAnyReport) {
    metricstest::Fixture f;
    const std::string calls = writeVcf(f, "calls", "\tFORMAT\tS1", "c1\t10\t.\tA\tG\t50\tPASS\t.\tGT\t0/1\n") + ".gz";
    // This declares c1 with length 999 while the reference contig has 1000, which makes the VCF
    // incompatible.
    hxtest::writeFile(f.dir.file("other.vcf"),
                      "##fileformat=VCFv4.2\n##contig=<ID=c1,length=999>\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t5\t.\tA\tG\t.\t.\t.\n");
    bamfile::sh("bcftools view -Oz -o " + q(f.dir.file("other.vcf.gz")) + " " +
                q(f.dir.file("other.vcf")) + " && bcftools index -t " + q(f.dir.file("other.vcf.gz")));
    const std::string ref = " -r " + q(f.dir.file("ref.fa"));
    const std::string out = q(f.dir.file("out"));
    const struct {
        std::string words;
        std::string message;
    } cases[] = {
        {ref + " --algo CollectVCMetrics -v " + q(calls) + " " + out, "no reference dbSNP file"},
        {ref + " --algo CollectVCMetrics -d " + q(calls) + " " + out, "no vcf file for analysis"},
        {ref + " --algo CollectVCMetrics -v " + q(calls) + " -d " + q(calls), "missing output file"},
        {ref + " --algo CollectVCMetrics -v " + q(calls) + " -d " + q(calls) + " " + out + " x",
         "extra argument after output"},
        {ref + " --algo CollectVCMetrics -v " + q(calls) + " -d " + q(f.dir.file("other.vcf.gz")) + " " + out,
         "Contigs in vcf " + f.dir.file("other.vcf.gz") + " are not compatible with reference"},
        {" --algo CollectVCMetrics -v " + q(calls) + " -d " + q(calls) + " " + out, "Missing reference"},
        {ref + " --algo CollectVCMetrics -v " + q(f.dir.file("absent.vcf.gz")) + " -d " + q(calls) + " " + out,
         f.dir.file("absent.vcf.gz")},
        {ref + " --algo CollectVCMetrics --bogus 1 -v " + q(calls) + " -d " + q(calls) + " " + out,
         "unknown option"},
        {ref + " --algo CollectVCMetrics -v " + q(calls) + " -d " + q(calls) + " " +
             q(f.dir.file("no/such/dir/out")),
         "cannot open file " + f.dir.file("no/such/dir/out.variant_calling_summary_metrics")},
    };
    // Every bad run must exit with status 1, name its message on stderr, and leave neither output
    // file behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        hxtest::CommandResult r = metricstest::runDriver(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(access(f.dir.file("out.variant_calling_summary_metrics").c_str(), F_OK), 0);
        EXPECT_NE(access(f.dir.file("out.variant_calling_detail_metrics").c_str(), F_OK), 0);
    }
}

}  // namespace
