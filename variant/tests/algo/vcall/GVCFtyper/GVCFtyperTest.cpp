// Joint genotyping through the driver on small hand-made GVCFs (compressed and indexed with
// bgzip and tabix): the allele merge, the likelihood remap checked against the VCF genotype
// order formula, "*" kept only under called deletions, the trim, bad inputs, shard borders.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

// A 400-base contig; the sites below overwrite bases from 0-based 100.
std::string referenceBases() {
    std::string bases;
    const char* cycle = "ACGGTCATGCCATGAC";
    // Steps 7 through a 16-letter cycle, shifted by one every 16 positions, so the contig is not
    // periodic at 16: i = 1 gives index 7, 'T'; i = 16 gives (112 + 1) % 16 = 1, 'C'.
    for (int i = 0; i < 400; ++i) bases += cycle[(i * 7 + i / 16) % 16];
    return bases;
}

// Stops after the FORMAT column, so each caller appends its sample name and a newline; it declares
// AD and MIN_DP, which the reference blocks and several rows use.
const char* kHeader =
    "##fileformat=VCFv4.2\n"
    "##ALT=<ID=NON_REF,Description=\"any other allele\">\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"block end\">\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"allele depths\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
    "##FORMAT=<ID=MIN_DP,Number=1,Type=Integer,Description=\"block depth\">\n"
    "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"likelihoods\">\n"
    "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n"
    "##contig=<ID=chr1,length=400>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t";

// One parsed data line of the output: POS as written (1-based), REF and ALT as raw text, INFO as
// key to value with flags mapped to "", and per sample a FORMAT key to value map.
struct OutputRecord {
    int pos;
    std::string ref, alt;
    std::map<std::string, std::string> info;
    std::vector<std::map<std::string, std::string>> samples;
};

// Built on getline, so a trailing separator adds no empty last piece and empty text gives no
// pieces, while two adjacent separators do give an empty piece between them.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string piece; std::getline(in, piece, sep);) out.push_back(piece);
    return out;
}

class GVCFtyperTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hxtest::haveTool("bgzip") && hxtest::haveTool("tabix") &&
                    hxtest::haveTool("samtools"))
            << "bgzip, tabix and samtools are needed";
        // Reset per test; setBases must run before writeReference and gvcf, because ref.fa and the
        // REF bases of reference blocks are both taken from ref_ and must agree.
        ref_ = referenceBases();
    }

    // Sets the reference bases at a 0-based position.
    void setBases(int pos, const std::string& bases) { ref_.replace(size_t(pos), bases.size(), bases); }

    // Writes 60 bases per FASTA line and builds the .fai index the driver needs for -r.
    void writeReference() {
        std::string fa = ">chr1\n";
        for (size_t i = 0; i < ref_.size(); i += 60) fa += ref_.substr(i, 60) + "\n";
        hxtest::writeFile(dir_.file("ref.fa"), fa);
        ASSERT_EQ(hxtest::run("samtools faidx " + dir_.file("ref.fa")).status, 0);
    }

    // A single-sample GVCF: reference blocks fill every position that no given record
    // covers. Rows are "POS REF ALT INFO FORMAT VALUES" with tabs, POS 1-based.
    std::string gvcf(const std::string& name, const std::string& sample,
                     const std::vector<std::string>& rows, bool withBlocks = true) {
        std::string text = kHeader + sample + "\n";
        // The 1-based first position not yet covered by a block or a row.
        int next = 1;
        auto block = [&](int from, int to) {
            // from <= to skips the empty gap when a row starts at the position right after the
            // previous one or at 1; rows out of order or overlapping also give from > to, so no
            // block is written there.
            if (withBlocks && from <= to)
                text += "chr1\t" + std::to_string(from) + "\t.\t" + ref_.substr(size_t(from - 1), 1) +
                        "\t<NON_REF>\t.\t.\tEND=" + std::to_string(to) +
                        "\tGT:DP:MIN_DP:PL\t0/0:20:18:0,60,600\n";
        };
        for (const std::string& row : rows) {
            const std::vector<std::string> f = split(row, '\t');
            const int pos = std::stoi(f[0]);
            // For a row at 100 with next = 1 this writes one block at 1 with END=99.
            block(next, pos - 1);
            // Puts the "." ID column between the row's POS and its REF, giving a full VCF line.
            text += "chr1\t" + row.substr(0, row.find('\t')) + "\t.\t" + row.substr(row.find('\t') + 1) + "\n";
            // Skips past the row's whole REF: "100 AT ..." sets next to 102.
            next = pos + int(f[1].size());
        }
        // Closes the contig with a block to its declared length of 400.
        block(next, 400);
        const std::string path = dir_.file(name);
        hxtest::writeFile(path, text);
        // EXPECT rather than ASSERT, so a failed compression is reported but the path is still
        // returned.
        EXPECT_EQ(hxtest::run("bgzip -f " + path + " && tabix -f -p vcf " + path + ".gz").status, 0);
        return path + ".gz";
    }

    // Options go before --algo and so reach the driver; inputs follow the output path, where algo
    // options can also be passed, as the max_alt_alleles case does.
    hxtest::CommandResult typer(const std::string& options, const std::vector<std::string>& inputs,
                                const std::string& out = "out.vcf.gz") {
        std::string line = hxtest::driverPath() + " -r " + dir_.file("ref.fa") + " " + options +
                           " --algo GVCFtyper " + dir_.file(out);
        for (const std::string& input : inputs) line += " " + input;
        return hxtest::run(line);
    }

    std::vector<OutputRecord> records(const std::string& out = "out.vcf.gz") {
        std::vector<OutputRecord> result;
        const hxtest::CommandResult r = hxtest::run("bgzip -dc " + dir_.file(out));
        for (const std::string& line : split(r.out, '\n')) {
            if (line.empty() || line[0] == '#') continue;
            const std::vector<std::string> f = split(line, '\t');
            OutputRecord rec{std::stoi(f[1]), f[3], f[4], {}, {}};
            for (const std::string& entry : split(f[7], ';')) {
                const size_t eq = entry.find('=');
                // An INFO entry without '=' (a flag, or "." when INFO is empty) is stored with an
                // empty value.
                rec.info[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
            }
            const std::vector<std::string> keys = split(f[8], ':');
            for (size_t s = 9; s < f.size(); ++s) {
                std::map<std::string, std::string> values;
                const std::vector<std::string> v = split(f[s], ':');
                // Keys and values are paired up to the shorter list, so dropped trailing fields
                // are just absent and a later .at() on them throws.
                for (size_t k = 0; k < keys.size() && k < v.size(); ++k) values[keys[k]] = v[k];
                rec.samples.push_back(values);
            }
            result.push_back(rec);
        }
        return result;
    }

    hxtest::TempDir dir_;
    std::string ref_;
};

// PLs over merged alleles from an input's PLs and the merged-to-input allele map, by the
// VCF genotype order: genotype (j <= k) sits at k(k+1)/2 + j.
std::string remappedPL(const std::vector<int>& input, const std::vector<int>& map) {
    // map[i] is the input allele index for merged allele i; the loops emit merged genotypes in VCF
    // order (k outer, j <= k inner).
    std::vector<int> out;
    for (size_t k = 0; k < map.size(); ++k)
        for (size_t j = 0; j <= k; ++j) {
            // The input index formula needs its pair ordered, and the map can reverse the order,
            // so the pair is sorted.
            const int hi = std::max(map[j], map[k]), lo = std::min(map[j], map[k]);
            out.push_back(input[size_t(hi * (hi + 1) / 2 + lo)]);
        }
    // Shifts all values so the smallest is 0, the PL convention, since remapping can drop the
    // input's 0.
    const int best = *std::min_element(out.begin(), out.end());
    std::string text;
    for (int pl : out) text += (text.empty() ? "" : ",") + std::to_string(pl - best);
    return text;
}

TEST_F(GVCFtyperTest, MergesAllelesToLongestRefAndRemapsLikelihoods) {
    setBases(99, "AT");
    writeReference();
    const std::string a = gvcf("a.g.vcf", "S1", {"100\tA\tG,<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:PL\t"
                                                 "0/1:10,10,0:20:300,0,300,330,330,660"});
    const std::string b = gvcf("b.g.vcf", "S2", {"100\tAT\tA,<NON_REF>\t50\t.\tDP=15\tGT:AD:DP:PL\t"
                                                 "1/1:0,15,0:15:500,45,0,530,60,600"});
    ASSERT_EQ(typer("", {a, b}).status, 0);
    const std::vector<OutputRecord> out = records();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ref, "AT");
    // The A>G SNP is padded to the longer REF as GT, and S2's deletion keeps its text A; DP is the
    // sum 20 + 15.
    EXPECT_EQ(out[0].alt, "GT,A");
    EXPECT_EQ(out[0].info.at("DP"), "35");
    // S1 lacks the deletion: it takes its <NON_REF> data; S2 lacks GT: likewise.
    EXPECT_EQ(out[0].samples[0].at("PL"), remappedPL({300, 0, 300, 330, 330, 660}, {0, 1, 2}));
    // With map {0,2,1}, merged (1,1) reads input index 5 and (2,2) reads index 0, giving
    // 500,530,600,45,60,0 after the shift by 0.
    EXPECT_EQ(out[0].samples[1].at("PL"), remappedPL({500, 45, 0, 530, 60, 600}, {0, 2, 1}));
    EXPECT_EQ(out[0].samples[0].at("AD"), "10,10,0");
    // S2's input AD 0,15,0 reordered by the same map: GT takes its NON_REF 0, A takes 15.
    EXPECT_EQ(out[0].samples[1].at("AD"), "0,0,15");
    EXPECT_EQ(out[0].samples[1].at("GT"), "2/2");
}

TEST_F(GVCFtyperTest, InputWithoutNonRefMapsMissingAllelesToRef) {
    setBases(99, "A");
    writeReference();
    const std::string a = gvcf("a.g.vcf", "S1", {"100\tA\tG\t50\t.\tDP=20\tGT:DP:PL\t0/1:20:300,0,300"});
    const std::string b = gvcf("b.g.vcf", "S2", {"100\tA\tT,<NON_REF>\t50\t.\tDP=20\tGT:DP:PL\t"
                                                 "1/1:20:600,60,0,600,60,600"});
    ASSERT_EQ(typer("", {a, b}).status, 0);
    const std::vector<OutputRecord> out = records();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].alt, "G,T");
    // S1 has no <NON_REF>, so merged T maps to REF (0): the map {0,1,0} gives 300,0,300,300,0,300.
    EXPECT_EQ(out[0].samples[0].at("PL"), remappedPL({300, 0, 300}, {0, 1, 0}));
    EXPECT_EQ(out[0].samples[1].at("PL"), remappedPL({600, 60, 0, 600, 60, 600}, {0, 2, 1}));
}

// S1 deletes TT after the A at 0-based 100 ([100, 103) called); S3's record spans to 104
// with a "*" ALT only; S2 has SNPs at 101, 102 and 103.
class SpanningDeletionTest : public GVCFtyperTest {
protected:
    std::vector<std::string> inputs() {
        // 0-based 100..104 are the 1-based 101..105 the rows below use; S1 deletes 1-based 102 and
        // 103.
        setBases(100, "ATTTG");
        writeReference();
        const std::string snp = "\tT\tC,<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:PL\t0/1:10,10,0:20:300,0,300,330,330,660";
        return {gvcf("a.g.vcf", "S1", {"101\tATT\tA,<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:PL\t"
                                       "1/1:0,20,0:20:600,60,0,660,90,700"}),
                gvcf("b.g.vcf", "S2", {"102" + snp, "103" + snp, "104" + snp}),
                gvcf("c.g.vcf", "S3", {"101\tATTTG\t*,<NON_REF>\t50\t.\tDP=20\tGT:AD:DP:PL\t"
                                       "1/1:0,20,0:20:600,60,0,660,90,700"})};
    }
};

TEST_F(SpanningDeletionTest, StarStaysOnlyWhereACalledDeletionCovers) {
    ASSERT_EQ(typer("", inputs()).status, 0);
    // operator[] makes a missing position read as "", so an absent site fails these checks instead
    // of throwing.
    std::map<int, std::string> alts, refs;
    for (const OutputRecord& r : records()) {
        alts[r.pos] = r.alt;
        refs[r.pos] = r.ref;
    }
    // The longest REF came with "*" only; the deletion is trimmed back to ATT>A.
    EXPECT_EQ(refs[101], "ATT");
    EXPECT_EQ(alts[101], "A");
    EXPECT_EQ(alts[102], "C,*");
    EXPECT_EQ(alts[103], "C,*");
    // 104 lies past the called deletion's end at 103, so no "*" is added.
    EXPECT_EQ(alts[104], "C");
}

TEST_F(SpanningDeletionTest, OutputDoesNotDependOnThreadsOrShardBorders) {
    const std::vector<std::string> in = inputs();
    // The single-threaded run is the baseline the sharded and merged outputs are compared with.
    ASSERT_EQ(typer("-t 1", in, "one.vcf.gz").status, 0);
    // Shards of 101 bases end inside the deletion; 7 more end just before it.
    const hxtest::CommandResult small = typer("-t 3 --traverse_param 101/10", in, "small.vcf.gz");
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_EQ(typer("-t 3 --traverse_param 100/7", in, "smaller.vcf.gz").status, 0);
    // Drops every ## header line, including the command line, which differs between runs.
    auto body = [&](const std::string& name) {
        return hxtest::run("bgzip -dc " + dir_.file(name) + " | grep -v '^##'").out;
    };
    // Makes sure the baseline holds a site under the deletion, so the equalities below are not
    // between empty outputs.
    EXPECT_NE(body("one.vcf.gz").find("\t102\t"), std::string::npos);
    EXPECT_EQ(body("one.vcf.gz"), body("small.vcf.gz"));
    EXPECT_EQ(body("one.vcf.gz"), body("smaller.vcf.gz"));
    // Two partial runs split inside the deletion, joined by the merge mode.
    ASSERT_EQ(typer("--shard chr1:1-101 --traverse_param 60/10", in, "part1.vcf.gz").status, 0);
    ASSERT_EQ(typer("--shard chr1:102-400 --traverse_param 102/10", in, "part2.vcf.gz").status, 0);
    const hxtest::CommandResult merged =
        hxtest::run(hxtest::driverPath() + " --algo GVCFtyper --merge " + dir_.file("joined.vcf.gz") + " " +
                    dir_.file("part1.vcf.gz") + " " + dir_.file("part2.vcf.gz"));
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(body("one.vcf.gz"), body("joined.vcf.gz"));
}

TEST_F(GVCFtyperTest, TrimsBasesAllCalledAllelesShareWithRef) {
    setBases(99, "CTT");
    writeReference();
    const std::string pl = "\tGT:DP:PL\t0/1:20:300,0,300,330,330,660";
    const std::vector<std::string> in = {
        gvcf("a.g.vcf", "S1", {"100\tC\tG,<NON_REF>\t50\t.\tDP=20" + pl}),
        gvcf("b.g.vcf", "S2", {"100\tCTT\tATT,<NON_REF>\t50\t.\tDP=20" + pl}),
        // A deletion nobody carries: not called, so it does not stop the trim.
        gvcf("c.g.vcf", "S3", {"100\tCTT\tC,<NON_REF>\t50\t.\tDP=20\tGT:DP:PL\t0/0:20:0,300,600,300,600,600"})};
    ASSERT_EQ(typer("", in).status, 0);
    const std::vector<OutputRecord> out = records();
    ASSERT_EQ(out.size(), 1u);
    // Merged REF CTT with GTT and ATT loses the shared TT suffix, which gives C with G,A.
    EXPECT_EQ(out[0].ref, "C");
    EXPECT_EQ(out[0].alt, "G,A");
}

TEST_F(GVCFtyperTest, DepthComesFromSamplesWhenInfoLacksItAndZeroDepthSitesAreDropped) {
    setBases(99, "AC");
    writeReference();
    const std::string a = gvcf("a.g.vcf", "S1", {"100\tA\tG,<NON_REF>\t50\t.\t.\tGT:DP:MIN_DP:PL\t0/1:30:12:300,0,300,330,330,660",
                                                 "101\tC\tT,<NON_REF>\t50\t.\t.\tGT:DP:PL\t0/1:0:300,0,300,330,330,660"});
    ASSERT_EQ(typer("", {a}).status, 0);
    const std::vector<OutputRecord> out = records();
    // The 101 site has sample DP 0 and is the one dropped.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pos, 100);
    ASSERT_TRUE(out[0].info.count("DP"));
    EXPECT_EQ(out[0].info.at("DP"), "12");  // MIN_DP wins over DP
    EXPECT_EQ(out[0].samples[0].at("DP"), "12");
}

TEST_F(GVCFtyperTest, BadInputsFailNamingTheProblemAndLeaveNoOutput) {
    setBases(99, "A");
    writeReference();
    const std::string good = gvcf("good.g.vcf", "S1", {"100\tA\tG,<NON_REF>\t50\t.\tDP=20\tGT:DP:PL\t0/1:20:300,0,300,330,330,660"});
    const std::string twin = gvcf("twin.g.vcf", "S1", {});
    const std::string shortPL = gvcf("short.g.vcf", "S2", {"100\tA\tG,<NON_REF>\t50\t.\tDP=20\tGT:DP:PL\t0/1:20:300,0,300"});
    const std::string textPL = gvcf("text.g.vcf", "S3", {"100\tA\tG,<NON_REF>\t50\t.\tDP=20\tGT:DP:PL\t0/1:20:abc,0,300,330,330,660"});
    std::string plain = std::string(kHeader) + "S4\nchr1\t100\t.\tA\tG\t50\t.\tDP=20\tGT:PL\t0/1:30,0,30\n";
    // Removing the GVCFBlock header line and using a record without <NON_REF> make this an
    // ordinary VCF.
    plain.replace(plain.find("##GVCFBlock"), plain.find("##contig") - plain.find("##GVCFBlock"), "");
    hxtest::writeFile(dir_.file("plain.vcf"), plain);
    ASSERT_EQ(hxtest::run("bgzip -f " + dir_.file("plain.vcf") + " && tabix -p vcf " + dir_.file("plain.vcf.gz")).status, 0);
    std::string alien = std::string(kHeader) + "S5\n";
    // Inserts a chrX contig ahead of chr1; the reference has no chrX.
    alien.replace(alien.find("##contig"), 0, "##contig=<ID=chrX,length=50>\n");
    hxtest::writeFile(dir_.file("alien.g.vcf"), alien + "chrX\t1\t.\tA\t<NON_REF>\t.\t.\tEND=50\tGT:DP:PL\t0/0:3:0,9,90\n");
    ASSERT_EQ(hxtest::run("bgzip -f " + dir_.file("alien.g.vcf") + " && tabix -p vcf " + dir_.file("alien.g.vcf.gz")).status, 0);

    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{good, dir_.file("plain.vcf.gz")}, "plain.vcf.gz is not a gvcf file"},
        {{good, dir_.file("nothere.g.vcf.gz")}, "nothere.g.vcf.gz"},
        {{good, twin}, "Duplicate sample names"},
        {{good, shortPL}, "Inconsistent PL length at chr1:100 for sample S2"},
        {{good, textPL}, "invalid PL value 'abc,0,300,330,330,660' in " + textPL + " at chr1:100 for sample S3"},
        {{good, dir_.file("alien.g.vcf.gz")}, "are not compatible with the reference"},
    };
    for (const auto& [inputs, message] : cases) {
        const hxtest::CommandResult r = typer("", inputs);
        EXPECT_NE(r.status, 0) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        // Each failing run must also leave no out.vcf.gz behind.
        EXPECT_FALSE(hxtest::run("test -e " + dir_.file("out.vcf.gz")).status == 0) << message;
    }
    // Passed through the inputs list, so the bad value lands after the output path as an algo
    // option.
    const hxtest::CommandResult bad = typer("", {"--max_alt_alleles", "x2", good});
    EXPECT_NE(bad.err.find("invalid max_alt_alleles x2"), std::string::npos) << bad.err;
    // Unlike the cases above, which only need a nonzero status, this mode must exit with exactly
    // 1.
    EXPECT_EQ(typer("--emit_mode gvcf", {good}).status, 1);
}

TEST_F(GVCFtyperTest, InputListOnStandardInputTakesLongPathsAndRefusesEmptyLines) {
    setBases(99, "A");
    writeReference();
    // Four 250-character and one 200-character directory names push the full path past 1024
    // characters, as checked below.
    const std::string deep = dir_.file(std::string(250, 'd') + "/" + std::string(250, 'e') + "/" +
                                       std::string(250, 'f') + "/" + std::string(250, 'h') + "/" +
                                       std::string(200, 'g'));
    ASSERT_EQ(hxtest::run("mkdir -p " + deep).status, 0);
    const std::string a = gvcf("a.g.vcf", "S1", {"100\tA\tG,<NON_REF>\t50\t.\tDP=20\tGT:DP:PL\t0/1:20:300,0,300,330,330,660"});
    ASSERT_EQ(hxtest::run("cp " + a + " " + a + ".tbi " + deep).status, 0);
    const std::string moved = deep + "/a.g.vcf.gz";
    ASSERT_GT(moved.size(), 1024u);
    hxtest::writeFile(dir_.file("list.txt"), moved + "\n");
    const std::string base = hxtest::driverPath() + " -r " + dir_.file("ref.fa") + " --algo GVCFtyper " +
                             dir_.file("out.vcf.gz") + " - < ";
    ASSERT_EQ(hxtest::run(base + dir_.file("list.txt")).status, 0);
    EXPECT_EQ(records().size(), 1u);
    // The blank second line must be refused and named by its line number, even though the same
    // file is listed again after it.
    hxtest::writeFile(dir_.file("gap.txt"), moved + "\n\n" + moved + "\n");
    const hxtest::CommandResult r = hxtest::run(base + dir_.file("gap.txt"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("empty line 2"), std::string::npos) << r.err;
}

TEST_F(GVCFtyperTest, BreakendAllelesMergeByHaplotypeAndCarryTheirHaplotypeString) {
    setBases(99, "C");
    writeReference();
    const std::string shared = "ACGTTGCAACGTAGGCTAGCATCGA";  // 25 characters
    const std::string pl = "\tGT:DP:PL\t0/1:20:300,0,300,330,330,660";
    // C. and CA. whose haplotypes end alike merge into CA.; a breakend without a haplotype
    // does not apply; an ordinary SNP comes after the breakend.
    const std::vector<std::string> in = {
        gvcf("a.g.vcf", "S1", {"100\tC\tC.,<NON_REF>\t50\t.\tDP=20;BNDHAP=GG" + shared + "|27M" + pl}),
        gvcf("b.g.vcf", "S2", {"100\tC\tCA.,<NON_REF>\t50\t.\tDP=20;BNDHAP=TTTT" + shared + "|29M" + pl}),
        gvcf("c.g.vcf", "S3", {"100\tC\tCT.,<NON_REF>\t50\t.\tDP=20" + pl}),
        gvcf("d.g.vcf", "S4", {"100\tC\tG,<NON_REF>\t50\t.\tDP=20" + pl})};
    ASSERT_EQ(typer("", in).status, 0);
    const std::vector<OutputRecord> out = records();
    ASSERT_EQ(out.size(), 1u);
    // S1's C. is merged into CA.; S3's breakend has no BNDHAP and is left out; the SNP G follows.
    EXPECT_EQ(out[0].alt, "CA.,G");
    // The walk stopped inside CA.'s longer haplotype: cut to the examined 26 characters.
    EXPECT_EQ(out[0].info.at("BNDHAP"), "T" + shared + "|26M,");
    EXPECT_EQ(out[0].info.at("SVTYPE"), "BND");
    // S1's C. now maps to merged allele 1, CA., so its 0/1 stays the same.
    EXPECT_EQ(out[0].samples[0].at("GT"), "0/1");
    EXPECT_EQ(out[0].samples[1].at("GT"), "0/1");
}

}  // namespace
