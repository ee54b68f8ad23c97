// The pileup genotyper as users run it: bad option words and inputs end with status 1, the
// option's message and no output; samples are selected and ordered; output is the same for
// any thread count, window size or sharded run merged; calls on the simulated slice agree
// with bcftools's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GenotyperFixture.h"

namespace {

using gtfix::SamRead;
using gtfix::World;
using hxtest::shellQuote;

// True when stat succeeds on the path, whatever it names; the bad-word cases use it to check that
// the driver left no output file.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(GenotyperDriverTest, BadWordsEndWithStatusOneAndNoOutput) {
    World w;
    const std::string bam = w.bam({w.plain("r", 100, 60)});
    // The given VCF declares ctg with 700 bases, while the World's reference and BAM header give
    // it the default 600, so the contig lists disagree.
    const std::string badContigs = w.vcf({"ctg\t101\t.\tA\tC\t.\tPASS\t."}, 700);
    const std::pair<std::string, std::string> cases[] = {
        {"--cap_base_qual 2", "Genotyper: invalid cap_base_qual 2"},
        {"--phmm_param indelGOP=", "Genotyper: invalid phmm_param format indelGOP="},
        {"--phmm_param indelGOP=40 --phmm_param indelGCP=4.5",
         "Genotyper: invalid phmm_param settings indelGOP=40,indelGCP=4.5"},
        {"--ploidy 0", "Genotyper: invalid ploidy 0"},
        {"--ploidy 200", "Genotyper: invalid ploidy 200"},
        {"--min_base_qual 256", "Genotyper: invalid min_base_qual 256"},
        {"--min_base_qual 2x", "Genotyper: invalid min_base_qual 2x"},
        {"--call_conf abc", "Genotyper: invalid call_conf abc"},
        {"--var_type mnp", "Genotyper: unknown variant type mnp"},
        {"--emit_mode gvcf", "Genotyper: unknown emit mode gvcf"},
        {"--read_flag_mask bogus", "Invalid value"},
        {"--sample S9", "Genotyper: sample name S9 is not in input"},
        {"--sample S1,S1", "Genotyper: sample name S1 is already specified"},
        {"--given " + badContigs, "are not compatible with the reference"},
    };
    // All cases share one World and so one out.vcf path: an output file written by any run would
    // also fail every later case's check.
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(options);
        const hxtest::CommandResult r = w.run({bam}, options);
        EXPECT_EQ(r.status, 1);
        // The expected text may sit anywhere in stderr, so a short message such as "Invalid value"
        // matches whatever surrounds it.
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(w.outPath()));
    }
}

// Two samples at one site, one homozygous for each of two ALT bases: the columns and the
// ALT list follow the output-sample order that --sample sets.
TEST(GenotyperDriverTest, SampleOptionSelectsAndOrdersColumns) {
    World w;
    const int site = 300;
    const char ref = w.ref()[site];
    const char first = w.otherBase(site);
    // otherBase pairs A with G and C with T, so {ref, first} is {A,G} or {C,T}; starting at A, one
    // step to C suffices in the first case and none is needed in the second.
    char second = 'A';
    while (second == ref || second == first) second = "ACGT"[std::string("ACGT").find(second) + 1];
    // Twelve 60-base reads starting at 270 through 281 all cover the site; for the read at 270 + i
    // the site sits at offset 30 - i of its sequence.
    auto reads = [&](char base) {
        std::vector<SamRead> out;
        for (int i = 0; i < 12; ++i) {
            out.push_back(w.plain("r" + std::to_string(i), 270 + i, 60));
            out.back().seq[size_t(site - 270 - i)] = base;
        }
        return out;
    };
    const std::vector<std::string> bams = {w.bam(reads(first), "S1"), w.bam(reads(second), "S2")};
    const std::string a(1, first), b(1, second);
    // With no --sample the columns follow input order and S1's base is ALT 1; reversing the order
    // swaps both the columns and the ALT list, so the genotypes still read 1/1 2/2; S2 alone
    // leaves one ALT.
    const std::pair<std::string, std::string> cases[] = {
        {"", a + "," + b + " 1/1 2/2\n"},
        {"--sample S2,S1", b + "," + a + " 1/1 2/2\n"},
        {"--sample S2", b + " 1/1\n"},
    };
    for (const auto& [options, expected] : cases) {
        SCOPED_TRACE(options);
        ASSERT_EQ(w.run(bams, options).status, 0);
        EXPECT_EQ(w.records("%ALT[ %GT]\\n"), expected);
    }
}

class GenotyperSimTest : public testing::Test {
protected:
    static std::string data(const std::string& name) { return hxtest::dataPath("sim/" + name); }
    // Driver words go before -r and Genotyper options after --algo; a failed run is reported, but
    // the body of whatever file exists is still returned.
    std::string call(const std::string& driverWords, const std::string& options,
                     const std::string& out) {
        const hxtest::CommandResult r = hxtest::run(
            hxtest::driverPath() + " " + driverWords + " -r " + data("ref.fa") + " -i " +
            data("SIM001.bam") + " --algo Genotyper " + options + " " + shellQuote(out));
        EXPECT_EQ(r.status, 0) << r.err;
        return body(out);
    }
    // The records and header without the command line, which names the output.
    static std::string body(const std::string& path) {
        // zcat -f passes uncompressed files through unchanged; dropping the command-line header
        // lets runs with different output paths and words compare equal.
        return hxtest::run("zcat -f " + shellQuote(path) + " | grep -v '^##HalvorixCommandLine'")
            .out;
    }
    hxtest::TempDir dir_;
};

TEST_F(GenotyperSimTest, OutputIsTheSameWhateverTheSharding) {
    const std::string options = "--var_type both --emit_mode confident";
    const std::string interval = " --interval chr20_30M:1-50000";
    const std::string expected = call("-t 1" + interval, options, dir_.file("one.vcf.gz"));
    // More than 40 lines, header included, keeps the comparisons below from passing on a
    // near-empty output.
    ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 40);
    EXPECT_EQ(call("-t 8 --traverse_param 7919/101" + interval, options, dir_.file("many.vcf.gz")),
              expected);
    std::vector<std::string> parts;
    // The three shards cover the interval end to end with no gap or overlap, while each run is
    // still given the whole --interval.
    for (const char* shard : {"chr20_30M:1-20000", "chr20_30M:20001-31001", "chr20_30M:31002-50000"}) {
        parts.push_back(dir_.file("part" + std::to_string(parts.size()) + ".vcf.gz"));
        call("-t 3 --traverse_param 5003/97 --shard " + std::string(shard) + interval, options,
             parts.back());
    }
    // The merge names its output first and then the parts in shard order; its body must equal the
    // single-thread run's.
    std::string merge = hxtest::driverPath() + " --passthru --algo Genotyper --merge " +
                        shellQuote(dir_.file("merged.vcf.gz"));
    for (const std::string& part : parts) merge += " " + shellQuote(part);
    const hxtest::CommandResult m = hxtest::run(merge);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(body(dir_.file("merged.vcf.gz")), expected);
}

// At the SNP sites both callers report, the genotypes agree with bcftools call -m.
TEST_F(GenotyperSimTest, SnpGenotypesAgreeWithBcftools) {
    const std::string ours = dir_.file("ours.vcf.gz");
    call("-t 4", "", ours);
    // bcftools reports variant sites only and skips indels, with its stderr discarded; the key
    // joins CHROM, POS, REF and ALT, so a site is shared only when both callers give the same
    // alleles.
    const hxtest::CommandResult theirs = hxtest::run(
        "bcftools mpileup -f " + data("ref.fa") + " " + data("SIM001.bam") +
        " 2>/dev/null | bcftools call -mv -V indels 2>/dev/null | bcftools query -f '%CHROM:%POS:%REF:%ALT[ %GT]\\n'");
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    const hxtest::CommandResult mine =
        hxtest::run("bcftools query -f '%CHROM:%POS:%REF:%ALT[ %GT]\\n' " + shellQuote(ours));
    std::map<std::string, std::string> peer;
    std::istringstream in(theirs.out);
    // Tokens are read two at a time, so each line must hold a key and exactly one genotype, that
    // is, a single sample.
    for (std::string key, gt; in >> key >> gt;) peer[key] = gt;
    int shared = 0, agree = 0;
    std::istringstream lines(mine.out);
    for (std::string key, gt; lines >> key >> gt;) {
        auto at = peer.find(key);
        if (at == peer.end()) continue;
        ++shared;
        agree += at->second == gt;
    }
    // At least 201 shared sites; with 201 shared, at least 197 must agree (0.98 × 201 = 196.98).
    EXPECT_GT(shared, 200);
    EXPECT_GE(agree, 0.98 * shared) << agree << " of " << shared;
}

}  // namespace
