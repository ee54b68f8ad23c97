// The haplotype caller end to end on the 30x slice: calls normalised with bcftools and
// matched allele by allele to the simulated truth, records that do not depend on threads or
// shard sizes, and the haplotype BAM checked with samtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// Inputs sit in the haplotyper folder of the shared test data: ref.fa, SIM001.bam and
// truth.vcf.gz.
std::string slicePath(const std::string& name) { return hxtest::dataPath("haplotyper/" + name); }

// Builds one shell command with the environment text first, so assignments such as dbgloc=...
// apply to this run only. Then come the driver with driverWords, the slice reference and BAM, the
// Haplotyper algorithm with its words, and the output. Paths are quoted; words and driverWords are
// not, so the shell splits them into separate arguments.
hxtest::CommandResult callSlice(const std::string& words, const std::string& out,
                                const std::string& driverWords = "-t 4",
                                const std::string& environment = "") {
    return hxtest::run(environment + " " + shellQuote(hxtest::driverPath()) + " " + driverWords + " -r " +
                       shellQuote(slicePath("ref.fa")) + " -i " +
                       shellQuote(slicePath("SIM001.bam")) + " --algo Haplotyper " + words + " " +
                       shellQuote(out));
}

// Variant alleles as the comparison sees them: split, atomised, left-aligned, FILTER PASS or
// missing, a genotype carrying the allele.
struct Allele {
    // Ordering on all four fields lets Allele key a std::map; pos is the VCF's 1-based POS.
    std::string chrom;
    long pos;
    std::string ref, alt;
    bool operator<(const Allele& o) const {
        return std::tie(chrom, pos, ref, alt) < std::tie(o.chrom, o.pos, o.ref, o.alt);
    }
};

// bcftools norm atomises (-a), splits multiallelic records (-m -any) and left-aligns against the
// slice reference, and view -H leaves only records. Each record then has one ALT, so genotype
// allele 1 is that ALT. The value is true when every called copy is 1: "1/1" is homozygous, while
// "0/1" and "./1" are not. A genotype with no 1 drops the record, and a repeated allele keeps the
// last record's zygosity.
std::map<Allele, bool> normalisedAlleles(const std::string& vcf) {  // allele -> homozygous
    const hxtest::CommandResult r =
        hxtest::run("bcftools norm -a -m -any -f " + shellQuote(slicePath("ref.fa")) + " " +
                    shellQuote(vcf) + " 2>/dev/null | bcftools view -H");
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<Allele, bool> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        // Columns follow VCF order: 4 is ALT, 6 FILTER and 9 the first sample; fewer than ten
        // columns means there is no sample.
        if (f.size() < 10 || f[4] == "*" || f[4] == "<NON_REF>" || f[4] == ".") continue;
        if (f[6] != "PASS" && f[6] != ".") continue;
        // GT is the first colon-separated field; separators such as / and | count neither as
        // copies nor as ones.
        std::string gt = f[9].substr(0, f[9].find(':'));
        int ones = 0, copies = 0;
        for (char c : gt) {
            if (c == '1') ++ones;
            if (c == '0' || c == '1' || c == '.') ++copies;
        }
        if (ones == 0) continue;
        out[{f[0], std::stol(f[1]), f[3], f[4]}] = ones == copies;
    }
    return out;
}

struct Score {
    double f1 = 0;
    double gtConcordance = 0;
};

// kind picks SNPs (one-base REF and ALT) or everything else. t counts truth alleles of the kind,
// tp those also called, gt those whose zygosity also matches, and q every call of the kind, so
// unmatched calls lower precision. F1 is the harmonic mean of tp/q and tp/t, and an empty
// denominator gives 0. Example: t = 100, q = 98, tp = 97 give precision 0.990, recall 0.970 and F1
// 0.980.
Score score(const std::map<Allele, bool>& truth, const std::map<Allele, bool>& calls, bool snp) {
    auto kind = [&](const Allele& a) { return (a.ref.size() == 1 && a.alt.size() == 1) == snp; };
    size_t t = 0, q = 0, tp = 0, gt = 0;
    for (const auto& [a, hom] : truth) {
        if (!kind(a)) continue;
        ++t;
        auto it = calls.find(a);
        if (it == calls.end()) continue;
        ++tp;
        gt += it->second == hom;
    }
    for (const auto& [a, hom] : calls) q += kind(a);
    Score s;
    const double precision = q ? double(tp) / double(q) : 0, recall = t ? double(tp) / double(t) : 0;
    s.f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
    s.gtConcordance = tp ? double(gt) / double(tp) : 0;
    return s;
}

// Records after the header.
std::string body(const std::string& vcf) {
    // Only records are returned, so two outputs compare equal even if their headers differ.
    const hxtest::CommandResult r = hxtest::run("bcftools view -H " + shellQuote(vcf));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(HaplotyperCallingTest, CallsMatchTheTruthOfTheSlice) {
    hxtest::TempDir dir;
    const std::string out = dir.file("calls.vcf.gz");
    const hxtest::CommandResult r = callSlice("", out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<Allele, bool> truth = normalisedAlleles(slicePath("truth.vcf.gz"));
    const std::map<Allele, bool> calls = normalisedAlleles(out);
    // Requiring more than 50 truth alleles keeps the scores from resting on a handful of sites.
    ASSERT_GT(truth.size(), 50u);
    const Score snp = score(truth, calls, true), indel = score(truth, calls, false);
    EXPECT_GE(snp.f1, 0.995);
    EXPECT_GE(indel.f1, 0.95);
    EXPECT_GE(snp.gtConcordance, 0.99);
    // Removing exact duplicates changes nothing.
    const hxtest::CommandResult dedup = hxtest::run("bcftools norm -d exact " + shellQuote(out) +
                                                    " 2>/dev/null | bcftools view -H");
    EXPECT_EQ(dedup.out, body(out));
}

TEST(HaplotyperCallingTest, RecordsDoNotDependOnThreadsChunksOrShards) {
    hxtest::TempDir dir;
    const std::string reference = dir.file("reference.vcf.gz");
    // A four-thread run is the reference. Each case changes one thing (threads, pair-HMM chunking,
    // assembly queue, shard size or a traced region) and must give identical records. Every case
    // writes the same out path, overwriting the previous one.
    ASSERT_EQ(callSlice("", reference, "-t 4").status, 0);
    const std::string expected = body(reference);
    ASSERT_FALSE(expected.empty());
    const struct {
        const char* name;
        std::string words, driverWords, environment;
    } cases[] = {
        {"one thread", "", "-t 1", ""},
        {"no pair-HMM chunks", "--phmm_chunk_size 0", "-t 4", ""},
        {"inline assembly", "--assemble_qlen 0", "-t 4", ""},
        {"33 kb shards", "", "-t 4 --traverse_param 33000/1000", ""},
        {"10 kb shards", "", "-t 4 --traverse_param 10000/1000", ""},
        // Traced regions are genotyped by the walker, the others where their task runs.
        {"traced genotyping", "", "-t 4", "dbgloc='chr20_30M:20001-30000#24'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file("out.vcf.gz");
        const hxtest::CommandResult r = callSlice(c.words, out, c.driverWords, c.environment);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(body(out), expected);
        // Only the traced case has a trace to check.
        if (c.environment.empty()) continue;
        // The genotyping trace comes out region by region in genome order: each region's
        // "+" line, then its haplotype listing (REF with start, length, CIGAR and bases).
        std::istringstream lines(r.err);
        long previous = -1;
        int traced = 0;
        bool listingDue = false;
        for (std::string line; std::getline(lines, line);) {
            // A REF line with exactly four tabs is a haplotype listing and settles the pending
            // region.
            if (line.rfind("REF\t", 0) == 0 && std::count(line.begin(), line.end(), '\t') == 4)
                listingDue = false;
            // "+chr20_30M:" is 11 characters, so the number after it is the region start; stol
            // stops at the following dash.
            if (line.rfind("+chr20_30M:", 0) != 0) continue;
            // A new region may not begin while the previous one still lacks its listing, and
            // starts must strictly increase, so regions are neither repeated nor out of order.
            EXPECT_FALSE(listingDue) << "no listing before " << line;
            const long start = std::stol(line.substr(11));
            EXPECT_GT(start, previous) << line;
            previous = start;
            listingDue = true;
            ++traced;
        }
        EXPECT_FALSE(listingDue);
        EXPECT_GT(traced, 3);
    }
    // Shards run apart and joined.
    std::vector<std::string> parts;
    // Cuts at 30000 and 41234 split the slice at uneven points. Each part runs with two threads
    // and --shard, and --passthru --merge joins them into one file that must match the single run.
    for (const char* shard : {"chr20_30M:1-30000", "chr20_30M:30001-41234", "chr20_30M:41235-100000"}) {
        parts.push_back(dir.file("part" + std::to_string(parts.size()) + ".vcf.gz"));
        ASSERT_EQ(callSlice("", parts.back(), "-t 2 --shard " + std::string(shard)).status, 0);
    }
    std::string merge = shellQuote(hxtest::driverPath()) + " --passthru --algo Haplotyper --merge " +
                        shellQuote(dir.file("merged.vcf.gz"));
    for (const std::string& part : parts) merge += " " + shellQuote(part);
    const hxtest::CommandResult m = hxtest::run(merge);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(body(dir.file("merged.vcf.gz")), expected);
}

TEST(HaplotyperCallingTest, HaplotypeBamHoldsTaggedHaplotypesAndReads) {
    hxtest::TempDir dir;
    const std::string bam = dir.file("haplotypes.bam");
    const hxtest::CommandResult r =
        callSlice("--bam_output " + shellQuote(bam), dir.file("calls.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hxtest::run("samtools quickcheck " + shellQuote(bam)).status, 0);
    const hxtest::CommandResult index =
        hxtest::run("samtools index -o " + shellQuote(dir.file("h.bai")) + " " + shellQuote(bam));
    EXPECT_EQ(index.status, 0) << index.err;
    const hxtest::CommandResult view = hxtest::run("samtools view " + shellQuote(bam));
    ASSERT_EQ(view.status, 0) << view.err;
    std::istringstream lines(view.out);
    std::string line;
    size_t reads = 0;
    std::set<std::string> haplotypeTags;
    // Every record must carry a ZH tag. Records named HAPLOTYPE are the haplotypes, and no two may
    // share a ZH value; all others are reads and must also carry ZR.
    while (std::getline(lines, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        const size_t zh = line.find("\tZH:Z:");
        ASSERT_NE(zh, std::string::npos) << line;
        // The ZH value runs from after "ZH:Z:" to the next tab. When the tag is last on the line,
        // find returns npos and substr stops at the line end.
        const std::string tag = line.substr(zh + 6, line.find('\t', zh + 1) - zh - 6);
        if (name == "HAPLOTYPE") {
            EXPECT_TRUE(haplotypeTags.insert(tag).second) << "two records for " << tag;
        } else {
            ++reads;
            EXPECT_NE(line.find("\tZR:Z:"), std::string::npos) << line;
        }
    }
    EXPECT_GT(haplotypeTags.size(), 20u);
    EXPECT_GT(reads, 1000u);
}

TEST(HaplotyperCallingTest, UnwritableHaplotypeBamStopsTheRunAtStart) {
    hxtest::TempDir dir;
    // The BAM's parent directories do not exist. The run must fail, name that path and leave no
    // VCF behind.
    const std::string bam = dir.file("missing/dir/h.bam");
    const std::string out = dir.file("calls.vcf.gz");
    const hxtest::CommandResult r = callSlice("--bam_output " + shellQuote(bam), out);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(bam), std::string::npos) << r.err;
    EXPECT_NE(hxtest::run("test -e " + shellQuote(out)).status, 0);
}

TEST(HaplotyperCallingTest, BadInputsEndTheRunNamingTheFile) {
    hxtest::TempDir dir;
    // A given record without its ALT column, among good ones.
    const std::string given = dir.file("given.vcf.gz");
    // The given file is the truth header, three truth records and one four-column record with no
    // ALT. It is compressed with bgzip and indexed with tabix so the driver can open it.
    const hxtest::CommandResult made = hxtest::run(
        "(zcat " + shellQuote(slicePath("truth.vcf.gz")) + " | grep '^#'; zcat " +
        shellQuote(slicePath("truth.vcf.gz")) +
        " | grep -v '^#' | head -3; printf 'chr20_30M\\t40000\\t.\\tA\\n') | bgzip > " +
        shellQuote(given) + " && tabix -p vcf " + shellQuote(given));
    ASSERT_EQ(made.status, 0) << made.err;
    hxtest::writeFile(dir.file("junk.vcf"), "not a vcf\n");
    const std::string out = dir.file("out.vcf.gz");
    const struct {
        const char* name;
        std::string command, file;
    } cases[] = {
        {"given record without ALT",
         shellQuote(hxtest::driverPath()) + " -t 2 -r " + shellQuote(slicePath("ref.fa")) + " -i " +
             shellQuote(slicePath("SIM001.bam")) + " --algo Haplotyper --given " + shellQuote(given) +
             " " + shellQuote(out),
         given},
        {"merge of a file that is no partial output",
         shellQuote(hxtest::driverPath()) + " --passthru --algo Haplotyper --merge " +
             shellQuote(out) + " " + shellQuote(dir.file("junk.vcf")),
         dir.file("junk.vcf")},
    };
    // Both cases must fail, name the bad input and leave no out file; in the merge case out is the
    // merge target.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const hxtest::CommandResult r = hxtest::run(c.command);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_NE(hxtest::run("test -e " + shellQuote(out)).status, 0);
    }
}

}  // namespace
