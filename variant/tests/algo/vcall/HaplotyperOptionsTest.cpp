// The haplotype caller's words: every refused value ends the run with status 1, the option's
// message and no output; accepted values land in the caller's settings as documented.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/QualLikelihoodTable.h"
#include "base/Exception.h"
#include "readdata/bam/BamHandle.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/ReadCache.h"
#include "support/TestSupport.h"
#include "CallerBuiltInProcess.h"

namespace {

using hxtest::shellQuote;

using hxtest::simBam;
using hxtest::simRef;

using hxtest::pathExists;

// Takes the words given to the algo and hands them, with the algo's name, to hxtest::BuiltCaller;
// the tests then read the parsed settings through algo without starting the driver binary.
struct Built : hxtest::BuiltCaller<Haplotyper> {
    explicit Built(const std::string& words) : BuiltCaller("Haplotyper", words) {}
};

// Each case runs the driver binary as a child process. It passes only if three things hold
// together: exit status exactly 1, the expected message somewhere in stderr, and no file at the
// output path.
TEST(HaplotyperOptionsTest, RefusedWordsEndWithStatusOneAndNoOutput) {
    hxtest::TempDir dir;
    const std::string out = dir.file("out.vcf.gz");
    // Starts with a space because it is appended straight after the quoted driver path; the last
    // two table cases replace it to drop either the BAM or the reference.
    const std::string inputs = " -r " + shellQuote(simRef()) + " -i " + shellQuote(simBam());
    // Only the gvcf case uses this known-sites file, to show that a given VCF is refused in that
    // mode.
    const std::string given = hxtest::dataPath("sim/known_sites.vcf.gz");
    // driverWords go before --algo and algoWords after it. message is matched as a substring, so
    // stderr may carry more text; the +12,x case, for example, expects the list without its
    // leading plus.
    const struct {
        std::string driverWords, algoWords, message;
    } cases[] = {
        {inputs, "--bogus 1", "Haplotyper: unknown option"},
        {inputs, "--emit_mode sometimes", "Haplotyper: unknown emit mode sometimes"},
        {inputs, "--genotype_model flat", "Haplotyper: unknown genotype model flat"},
        {inputs, "--min_base_qual 256", "Haplotyper: invalid min_base_qual 256"},
        {inputs, "--min_map_qual -1", "Haplotyper: invalid min_map_qual -1"},
        {inputs, "--max_alt_alleles -1", "Haplotyper: invalid max_alt_alleles -1"},
        {inputs, "--gq_bands 5-x", "Haplotyper: invalid GQ bands 5-x"},
        {inputs, "--pcr_indel_model gentle", "Haplotyper: invalid PCR indel model gentle"},
        {inputs, "--ploidy 0", "Haplotyper: invalid ploidy 0"},
        {inputs, "--kmer_sizes 10,,25", "Haplotyper: kmer size list 10,,25"},
        {inputs, "--kmer_sizes +12,x", "Haplotyper: kmer size list 12,x"},
        {inputs, "--kmer_sizes ''", "Haplotyper: kmer size list "},
        {inputs, "--fg_min_base_qual 300", "Haplotyper: invalid fg_min_base_qual 300"},
        // Values that are not numbers are refused rather than read as 0.
        {inputs, "--call_conf abc", "Haplotyper: invalid call_conf abc"},
        {inputs, "--prune_factor two", "Haplotyper: invalid prune_factor two"},
        {inputs, "--kmer_missing_rate 1e-9x", "Haplotyper: invalid kmer_missing_rate 1e-9x"},
        {inputs, "--emit_mode gvcf --given " + shellQuote(given),
         "Haplotyper: cannot specify a given vcf in gvcf emit mode"},
        {inputs, "--sample NOBODY", "Haplotyper: invalid sample list"},
        {inputs, "--emit_mode gvcf --ploidy 3 --phasing 1",
         "Haplotyper: phasing is only support for diploid samples"},
        {inputs, "--phmm_param insQualCap", "Haplotyper: invalid phmm_param format insQualCap"},
        {inputs, "--phmm_param insQualCap=40x",
         "Haplotyper: invalid phmm_param format insQualCap=40x"},
        {inputs, "--phmm_param insQualCap=300",
         "Haplotyper: invalid phmm_param settings insQualCap=300"},
        {" -r " + shellQuote(simRef()), "", "Haplotyper: Missing bam input"},
        {" -i " + shellQuote(simBam()), "", "Haplotyper: Missing reference"},
        {inputs, "--merge", "Haplotyper: --merge must not have input reference or bam files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algoWords);
        // Removes a file left by an earlier case, so the absence check below reflects only this
        // run.
        unlink(out.c_str());
        const hxtest::CommandResult r =
            hxtest::run(shellQuote(hxtest::driverPath()) + c.driverWords + " --algo Haplotyper " +
                        c.algoWords + " " + shellQuote(out));
        // Exactly 1 is required, so a crash or any other nonzero status also fails.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(pathExists(out));
    }
    // Two positional words after the options: the first is taken as the output and the second is
    // refused.
    const hxtest::CommandResult extra = hxtest::run(shellQuote(hxtest::driverPath()) + inputs +
                                                    " --algo Haplotyper a.vcf b.vcf");
    EXPECT_EQ(extra.status, 1);
    EXPECT_NE(extra.err.find("Haplotyper: extra argument after output"), std::string::npos);
    const hxtest::CommandResult missing =
        hxtest::run(shellQuote(hxtest::driverPath()) + inputs + " --algo Haplotyper");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Haplotyper: missing output file"), std::string::npos);
}

TEST(HaplotyperOptionsTest, AcceptedValuesReachTheSettings) {
    // Covers the default pair 10 and 25, a leading plus that appends 40 to that default, a plain
    // list that replaces it, and 0x10 read as 16.
    const struct {
        std::string words;
        std::vector<int> kmers;
    } kmerCases[] = {
        {"", {10, 25}},
        {"--kmer_sizes +40", {10, 25, 40}},
        {"--kmer_sizes 15,31", {15, 31}},
        {"--kmer_sizes 0x10", {16}},
    };
    for (const auto& c : kmerCases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(Built(c.words).algo->param.kmer_sizes, c.kmers);
    }

    // Repeated --phmm_param words are joined with commas in the order given rather than
    // overwriting each other.
    Built twoParams("--phmm_param insQualCap=40 --phmm_param delQualCap=30");
    EXPECT_EQ(twoParams.algo->param.phmm_param, "insQualCap=40,delQualCap=30");

    // Upper-case GVCF is accepted and leaves phasing at -1 with both PID and PGT among the format
    // annotations. Ploidy 3 in gvcf mode, an explicit --phasing 0, or variant mode give 0 and
    // neither tag.
    const struct {
        std::string words;
        int phasing;
        bool phaseTags;
    } phasingCases[] = {
        {"--emit_mode GVCF", -1, true},
        {"--emit_mode gvcf --ploidy 3", 0, false},
        {"--emit_mode gvcf --phasing 0", 0, false},
        {"--emit_mode variant", 0, false},
    };
    for (const auto& c : phasingCases) {
        SCOPED_TRACE(c.words);
        // --call_conf 50 is added to every case so the GVCF branch below can see it replaced.
        Built b(c.words + " --call_conf 50");
        EXPECT_EQ(b.algo->param.phasing, c.phasing);
        EXPECT_EQ(b.algo->formatAnnotations.count("PID") == 1, c.phaseTags);
        EXPECT_EQ(b.algo->formatAnnotations.count("PGT") == 1, c.phaseTags);
        // In GVCF emit mode the call confidence reads 0 although 50 was given; other modes are not
        // checked here.
        if (b.algo->emitMode == VariantCallAlgo::GVCF) EXPECT_EQ(b.algo->callConf, 0);
    }

    // Left at 0, the alternate-allele limit is the most whose genotypes stay within 10^6.
    const int expectedAlts[] = {999999, 1412, 179, 67};
    // The expected values match the count of unordered genotypes, C(a + ploidy, ploidy). For
    // ploidy 2, 1412 alternates give 1414·1413/2 = 998,991 and 1413 would give 1,000,405. For
    // ploidy 4, 67 gives 971,635 and 68 gives 1,028,790.
    for (int ploidy = 1; ploidy <= 4; ++ploidy)
        EXPECT_EQ(Built("--ploidy " + std::to_string(ploidy)).algo->param.max_alt_alleles,
                  expectedAlts[ploidy - 1]);
    EXPECT_EQ(Built("--max_alt_alleles 6").algo->param.max_alt_alleles, 6);

    // 0x14 is read as 20 and lands in both the general and the assembly base-quality minimum;
    // --trim_soft_clip appears as clip_flags 3, and --coalign_hap 3 as true.
    Built misc("--min_base_qual 0x14 --trim_soft_clip --fg_extend_softclip 2 --coalign_hap 3");
    EXPECT_EQ(misc.algo->param.min_base_qual, 20);
    EXPECT_EQ(misc.algo->param.min_base_qual_asm, 20);
    EXPECT_EQ(misc.algo->param.clip_flags, 3);
    EXPECT_FALSE(misc.algo->param.fg_param.extendSoftClip);
    EXPECT_TRUE(misc.algo->param.coalign_hap);
}

// Stdout and stderr are joined so the check does not depend on which stream carries the help text.
TEST(HaplotyperOptionsTest, HelpListsTheDocumentedOptions) {
    const hxtest::CommandResult r =
        hxtest::run(shellQuote(hxtest::driverPath()) + " --help algo Haplotyper");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = r.out + r.err;
    EXPECT_NE(text.find("Usage for Haplotyper:\n  driver -i input.bam -r reference.fasta "
                        "[driver_options] \\\n         --algo Haplotyper [algo_options] "
                        "output.vcf[.gz]\n\nOptions for Haplotyper:\n"),
              std::string::npos)
        << text;
    std::set<std::string> listed;
    // Captures the name after each double dash made of lower-case letters and underscores; the
    // --algo in the usage line is why algo is in the expected set.
    const std::regex option("--([a-z_]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        listed.insert((*it)[1]);
    const std::set<std::string> expected = {
        "annotation", "dbsnp",           "call_conf", "emit_conf", "emit_mode",
        "genotype_model", "given",       "gq_bands",  "min_base_qual", "pcr_indel_model",
        "phasing",    "ploidy",          "prune_factor", "trim_soft_clip", "algo"};
    // Set equality means the help lists exactly these names: an extra one such as kmer_sizes
    // appearing, or a listed one vanishing, both fail.
    EXPECT_EQ(listed, expected);
}

// Rows from the textbook definition in double precision: the chance that a read shows the
// reference base when j of the ploidy's copies carry another base.
TEST(HaplotyperOptionsTest, QualityTableMatchesTheDefinition) {
    for (int ploidy = 1; ploidy <= 4; ++ploidy) {
        SCOPED_TRACE(ploidy);
        QualLikelihoodTable table(ploidy);
        // q runs through 256 inclusive; row 256 uses a fixed error of 10^-4.5 that is not divided
        // among the three other bases.
        for (int q = 0; q <= 256; ++q) {
            // For ordinary q the error 10^(-q/10) is split evenly over three other bases, so at q
            // 30 a wrong base has probability 0.001/3 and the right base 0.999.
            const double wrong = q == 256 ? std::pow(10.0, -4.5) : std::pow(10.0, -q / 10.0) / 3;
            const double right = q == 256 ? 1 - std::pow(10.0, -4.5) : 1 - std::pow(10.0, -q / 10.0);
            for (int j = 0; j <= ploidy; ++j) {
                // Average over the copies: with ploidy 2, j 1 and q 30 this is log10((0.999 +
                // 0.000333)/2), about -0.3013.
                const double expected =
                    std::log10(((ploidy - j) * right + j * wrong) / ploidy);
                const double got = table.row(q)[j];
                // At q 0 the right-base probability is 0, so the j = 0 entry is log10 0; the table
                // must hold negative infinity there, not a finite floor.
                if (std::isinf(expected)) {
                    EXPECT_TRUE(std::isinf(got) && got < 0) << q << " " << j;
                } else {
                    EXPECT_NEAR(got, expected, 1e-4) << q << " " << j;
                }
            }
            if (q < 256) {
                // The pileup ploidy is never below 2, so a ploidy-1 table still has three pileup
                // entries per row.
                const int pileup = std::max(ploidy, 2);
                EXPECT_EQ(table.pileupPloidy(), pileup);
                for (int j = 0; j <= pileup; ++j) {
                    const double expected = std::log10(((pileup - j) * right + j * wrong) / pileup);
                    if (!std::isinf(expected)) {
                        EXPECT_NEAR(table.pileupRow(q)[j], expected, 1e-4);
                    }
                }
            }
        }
    }
}

}  // namespace
