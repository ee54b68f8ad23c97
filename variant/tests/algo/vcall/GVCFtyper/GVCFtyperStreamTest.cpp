// Streaming joint genotyping (--io_threads) against the sharded mode as the oracle: the
// decompressed outputs and tabix queries on them must be equal for any streaming settings,
// on fixtures that put records across task ends, contigs and interval gaps; failures in a
// reader or a genotyping task end the run with status 255 instead of hanging.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

// Two contigs of pseudo-random bases.
const std::vector<std::pair<std::string, int>> kContigs = {{"chr1", 3000}, {"chr2", 1500}};

std::string contigBases(int which, int length) {
    std::string bases;
    unsigned state = 12345u + unsigned(which) * 777u;
    for (int i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        bases += "ACGT"[(state >> 16) & 3];
    }
    return bases;
}

// Splits option words into the driver's and those of the algo (which follow its name).
std::pair<std::string, std::string> splitOptions(const std::string& options) {
    std::stringstream in(options);
    std::string driver, algo;
    for (std::string word; in >> word;) {
        const bool ours = word.rfind("--io_", 0) == 0 || word == "--emit_mode";
        std::string& to = ours ? algo : driver;
        to += " " + word;
        if (ours && in >> word) to += " " + word;
    }
    return {driver, algo};
}

// A variant row of a fixture: contig, 0-based start, REF length, ALT text, GT and PL.
struct Row {
    std::string contig;
    int pos;
    int refLength;
    std::string alt;  // with "<NON_REF>" last
    std::string gt, pl;
};

class GVCFtyperStreamTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"bgzip", "tabix", "samtools"}) ASSERT_TRUE(hxtest::haveTool(tool)) << tool;
        std::string fa;
        for (size_t c = 0; c < kContigs.size(); ++c) {
            bases_.push_back(contigBases(int(c), kContigs[c].second));
            fa += ">" + kContigs[c].first + "\n";
            for (size_t i = 0; i < bases_[c].size(); i += 60) fa += bases_[c].substr(i, 60) + "\n";
        }
        hxtest::writeFile(dir_.file("ref.fa"), fa);
        ASSERT_EQ(hxtest::run("samtools faidx " + dir_.file("ref.fa")).status, 0);
    }

    // A single-sample GVCF; reference blocks of at most `blockLength` bases fill every
    // position no row covers.
    std::string gvcf(const std::string& sample, std::vector<Row> rows, int blockLength) {
        std::string text =
            "##fileformat=VCFv4.2\n"
            "##ALT=<ID=NON_REF,Description=\"any other allele\">\n"
            "##INFO=<ID=END,Number=1,Type=Integer,Description=\"block end\">\n"
            "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"genotype\">\n"
            "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"depth\">\n"
            "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"likelihoods\">\n"
            "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n";
        for (const auto& [name, length] : kContigs)
            text += "##contig=<ID=" + name + ",length=" + std::to_string(length) + ">\n";
        text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + sample + "\n";
        for (size_t c = 0; c < kContigs.size(); ++c) {
            const std::string& name = kContigs[c].first;
            const std::string& bases = bases_[c];
            int next = 0;
            auto blocks = [&](int from, int to) {
                for (int s = from; s < to; s += blockLength) {
                    const int e = std::min(to, s + blockLength);
                    text += name + "\t" + std::to_string(s + 1) + "\t.\t" + bases[size_t(s)] +
                            "\t<NON_REF>\t.\t.\tEND=" + std::to_string(e) + "\tGT:DP:PL\t0/0:20:0,45,450\n";
                }
            };
            for (const Row& r : rows) {
                if (r.contig != name) continue;
                blocks(next, r.pos);
                std::string alt = r.alt;
                // A deletion's ALT is the REF's first base.
                if (alt.rfind("DEL", 0) == 0) alt = bases.substr(size_t(r.pos), 1) + alt.substr(3);
                text += name + "\t" + std::to_string(r.pos + 1) + "\t.\t" +
                        bases.substr(size_t(r.pos), size_t(r.refLength)) + "\t" + alt +
                        "\t50\t.\tDP=20\tGT:DP:PL\t" + r.gt + ":20:" + r.pl + "\n";
                next = r.pos + r.refLength;
            }
            blocks(next, int(bases.size()));
        }
        const std::string path = dir_.file(sample + ".g.vcf");
        hxtest::writeFile(path, text);
        EXPECT_EQ(hxtest::run("bgzip -f " + path + " && tabix -f -p vcf " + path + ".gz").status, 0);
        return path + ".gz";
    }

    // The fixture every streaming case runs on: SNPs and deletions in three samples, a
    // deletion from 5 bases before a step end to 30 past it, others across shard ends, and
    // SNPs under the deletions (their "*" decided by the called deletions).
    std::vector<std::string> samples(int blockLength) {
        const std::string het = "300,0,300,330,330,660";
        const std::string hom = "600,60,0,610,70,620";
        auto del = [&](const std::string& contig, int pos, int length) {
            return Row{contig, pos, length + 1, "DEL,<NON_REF>", "1/1", hom};
        };
        auto snv = [&](const std::string& contig, int pos, const char* gt) {
            // An ALT base differing from the reference.
            const char ref = bases_[contig == "chr1" ? 0 : 1][size_t(pos)];
            const std::string alt = std::string(1, ref == 'C' ? 'G' : 'C') + ",<NON_REF>";
            return Row{contig, pos, 1, alt, gt, std::string(gt) == "0/1" ? het : hom};
        };
        return {gvcf("S1", {snv("chr1", 40, "0/1"), del("chr1", 195, 30), snv("chr1", 399, "1/1"),
                            del("chr1", 995, 35), snv("chr1", 2100, "0/1"), del("chr2", 295, 12),
                            snv("chr2", 700, "0/1")},
                     blockLength),
                gvcf("S2", {snv("chr1", 40, "1/1"), snv("chr1", 200, "0/1"), snv("chr1", 210, "0/1"),
                            snv("chr1", 1000, "0/1"), del("chr1", 2095, 8), snv("chr2", 300, "0/1"),
                            snv("chr2", 1499, "0/1")},
                     blockLength),
                gvcf("S3", {del("chr1", 98, 4), snv("chr1", 226, "0/1"), snv("chr1", 1005, "1/1"),
                            snv("chr1", 2999, "0/1"), snv("chr2", 5, "1/1"), del("chr2", 299, 3)},
                     blockLength)};
    }

    hxtest::CommandResult typer(const std::string& options, const std::vector<std::string>& inputs,
                                const std::string& out) {
        const auto [driver, algo] = splitOptions(options);
        std::string line = "timeout 120 " + hxtest::driverPath() + " -r " + dir_.file("ref.fa") + driver +
                           " --algo GVCFtyper" + algo + " " + dir_.file(out);
        for (const std::string& input : inputs) line += " " + input;
        return hxtest::run(line);
    }

    // Records and header, without the line that records the command.
    std::string body(const std::string& out) {
        return hxtest::run("bgzip -dc " + dir_.file(out) + " | grep -v '^##.*[Cc]ommand'").out;
    }

    std::string query(const std::string& out, const std::string& region) {
        return hxtest::run("tabix " + dir_.file(out) + " " + region).out;
    }

    // Runs the sharded mode once and streaming with every option set; all must agree.
    void expectStreamingEqualsSharded(const std::vector<std::string>& inputs, const std::string& common,
                                      const std::vector<std::string>& streamed) {
        const hxtest::CommandResult sharded = typer("-t 2 " + common, inputs, "sharded.vcf.gz");
        ASSERT_EQ(sharded.status, 0) << sharded.err;
        const std::string want = body("sharded.vcf.gz");
        EXPECT_NE(want.find("\nchr1\t"), std::string::npos);
        for (size_t k = 0; k < streamed.size(); ++k) {
            const std::string out = "stream" + std::to_string(k) + ".vcf.gz";
            const hxtest::CommandResult r = typer(common + " " + streamed[k], inputs, out);
            ASSERT_EQ(r.status, 0) << streamed[k] << "\n" << r.err;
            EXPECT_EQ(body(out), want) << streamed[k];
            for (const char* region : {"chr1:150-260", "chr1:980-1010", "chr1:2090-3000", "chr2", "chr2:290-310"})
                EXPECT_EQ(query(out, region), query("sharded.vcf.gz", region)) << streamed[k] << " " << region;
        }
    }

    hxtest::TempDir dir_;
    std::vector<std::string> bases_;
};

const std::vector<std::string> kStreamSettings = {
    "-t 1 --io_threads 1",
    "-t 4 --io_threads 3 --io_qdepth 1 --traverse_param 1000/100",
    "-t 8 --io_threads 4 --io_qdepth 2 --io_winsize 5000 --io_minskip 10 --traverse_param 500/37",
};

TEST_F(GVCFtyperStreamTest, EqualsShardedAcrossTaskEndsAndContigs) {
    const std::vector<std::string> in = samples(10000);
    expectStreamingEqualsSharded(in, "", kStreamSettings);
    // The deletion from 0-based 195 called, with "*" at the SNPs it covers.
    const std::string out = body("stream0.vcf.gz");
    EXPECT_NE(out.find("chr1\t201\t.\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\tC,*\t"), std::string::npos);
}

TEST_F(GVCFtyperStreamTest, EqualsShardedInConfidentModeWithBlocksAcrossTaskEnds) {
    // Blocks of 23 bases cross nearly every step end.
    const std::vector<std::string> in = samples(23);
    expectStreamingEqualsSharded(in, "--emit_mode confident", {kStreamSettings[0], kStreamSettings[2]});
    EXPECT_GT(body("stream0.vcf.gz").size(), 50000u);  // reference sites written too
}

TEST_F(GVCFtyperStreamTest, EqualsShardedWithIntervalGapsLongerThanMinSkip) {
    const std::vector<std::string> in = samples(10000);
    hxtest::writeFile(dir_.file("regions.bed"), "chr1\t0\t700\nchr1\t950\t1100\nchr1\t2000\t3000\nchr2\t250\t500\n");
    expectStreamingEqualsSharded(in, "--interval " + dir_.file("regions.bed"),
                                 {"-t 2 --io_threads 2 --io_minskip 100", "-t 4 --io_threads 1 --io_qdepth 1 --traverse_param 300/50"});
    const std::string out = body("stream0.vcf.gz");
    EXPECT_EQ(out.find("chr2\t701\t"), std::string::npos);  // outside every interval
}

TEST_F(GVCFtyperStreamTest, ReaderAndGenotypingFailuresEndTheRunWith255) {
    const std::vector<std::string> in = samples(10000);
    // One-base blocks make a file of several BGZF blocks; cut, it fails only when a reader
    // task reaches its missing end.
    const std::string truncated = gvcf("S4", {}, 1);
    ASSERT_EQ(hxtest::run("head -c $(( $(stat -c %s " + truncated + ") / 2 )) " + truncated + " > " +
                          truncated + ".cut && mv " + truncated + ".cut " + truncated)
                  .status,
              0);
    const std::string badPL = gvcf("S5", {Row{"chr1", 1800, 1, "G,<NON_REF>", "0/1", "0,30,300"}}, 10000);
    const std::pair<std::string, std::string> cases[] = {{truncated, "S4.g.vcf.gz"},
                                                         {badPL, "Inconsistent PL length at chr1:1801"}};
    for (const auto& [input, message] : cases) {
        std::vector<std::string> inputs = in;
        inputs.push_back(input);
        const hxtest::CommandResult r =
            typer("-t 4 --io_threads 2 --traverse_param 500/100", inputs, "bad" + message.substr(0, 2) + ".vcf.gz");
        EXPECT_EQ(r.status, 255) << r.err;  // 124 would be the timeout: a hang
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_NE(hxtest::run("test -e " + dir_.file("bad" + message.substr(0, 2) + ".vcf.gz")).status, 0);
    }
}

}  // namespace
