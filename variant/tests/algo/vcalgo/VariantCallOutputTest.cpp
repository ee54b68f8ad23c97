// The callers' outputs through the driver, with the test-only VariantCallProbe calling from a
// `bcftools mpileup` pileup of the 30x slice: calls checked against the truth set, GVCF
// blocks against the pileup's PLs and `bcftools convert --gvcf2vcf`, and every output
// identical across thread counts, shard sizes and sharded runs merged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver/Driver.h"
#include "support/TestSupport.h"
#include "InProcessDriver.h"

namespace {

using hxtest::shellQuote;

const std::string kContig = "chr20_30M";

std::string data(const std::string& name) { return shellQuote(hxtest::dataPath("sim30/" + name)); }

std::vector<std::string> split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The probe is registered in this program only, so the driver runs in-process.
hxtest::CommandResult runDriverWords(std::vector<std::string> words) {
    return hxtest::runDriverInProcess(std::move(words));
}

// A run that fails in init ends the process at once: run it in a child.
hxtest::CommandResult runDriverInChild(std::vector<std::string> words, const std::string& errPath) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        words.insert(words.begin(), "driver");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        _exit(runDriver(int(words.size()), argv.data()));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, "", hxtest::readFile(errPath)};
}

hxtest::CommandResult sh(const std::string& command) {
    return hxtest::run("bash -c " + shellQuote("set -o pipefail; " + command));
}

class VariantCallOutputTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new hxtest::TempDir();
        pileup_ = dir_->file("pileup.vcf.gz");
        const hxtest::CommandResult r =
            sh("bcftools mpileup -f " + data("ref.fa") + " -a AD,DP -Oz -o " +
               shellQuote(pileup_) + " " + data("SIM001.bam") + " && tabix -p vcf " +
               shellQuote(pileup_));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() { delete dir_; }

    // Runs the probe; returns the driver's status and keeps its standard error.
    int call(const std::string& driverWords, const std::string& probeWords,
             const std::string& out) {
        std::vector<std::string> words = {"-r", hxtest::dataPath("sim30/ref.fa"), "-i",
                                          hxtest::dataPath("sim30/SIM001.bam")};
        for (const std::string& w : split(driverWords)) words.push_back(w);
        words.insert(words.end(), {"--algo", "VariantCallProbe", "--pileup", pileup_});
        for (const std::string& w : split(probeWords)) words.push_back(w);
        words.push_back(out);
        last_ = runDriverWords(words);
        return last_.status;
    }
    static std::string body(const std::string& vcf) {
        return sh("bcftools view -H " + shellQuote(vcf)).out;
    }

    static hxtest::TempDir* dir_;
    static std::string pileup_;
    hxtest::CommandResult last_;
};
hxtest::TempDir* VariantCallOutputTest::dir_ = nullptr;
std::string VariantCallOutputTest::pileup_;

// Variant mode: SNP precision and recall against the truth inside the confident regions, and
// no REF base that differs from the reference.
TEST_F(VariantCallOutputTest, CallsMatchTheTruthAndTheReference) {
    const std::string out = dir_->file("calls.vcf.gz");
    ASSERT_EQ(call("-t 4", "", out), 0) << last_.err;
    const std::string isec = dir_->file("isec");
    const hxtest::CommandResult r =
        sh("bcftools isec -c none -i 'TYPE=\"snp\"' -i 'TYPE=\"snp\"' -T " + data("confident.bed") + " -p " +
           shellQuote(isec) + " " + shellQuote(out) + " " + data("germline.truth.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    auto count = [&](const char* file) {
        return std::stoi(sh("grep -vc '^#' " + shellQuote(isec + "/" + file) + " || true").out);
    };
    const int falsePositives = count("0000.vcf"), falseNegatives = count("0001.vcf");
    const int truePositives = count("0002.vcf");
    ASSERT_GT(truePositives, 50);
    EXPECT_GE(truePositives / double(truePositives + falsePositives), 0.98);
    EXPECT_GE(truePositives / double(truePositives + falseNegatives), 0.98);
    const hxtest::CommandResult norm =
        sh("bcftools norm -c e -f " + data("ref.fa") + " -o /dev/null " + shellQuote(out));
    EXPECT_EQ(norm.status, 0) << norm.err;
}

// GVCF mode: the blocks expand to one record per pileup position with no gap or overlap;
// every position's GQ lies in its block's band, MIN_DP is the least DP and PL the
// per-genotype least PL, all recomputed from the pileup. Threads, shard sizes and sharded
// runs merged give the same body, and our index answers as tabix's does.
TEST_F(VariantCallOutputTest, GvcfBlocksFollowThePileupWhateverTheSharding) {
    const std::string whole = dir_->file("one.g.vcf.gz");
    ASSERT_EQ(call("-t 1", "--emit_mode gvcf", whole), 0) << last_.err;
    const std::string expected = body(whole);
    ASSERT_GT(expected.size(), 1000u);

    const std::string many = dir_->file("many.g.vcf.gz");
    ASSERT_EQ(call("-t 8 --traverse_param 7919/101", "--emit_mode gvcf", many), 0) << last_.err;
    EXPECT_EQ(body(many), expected);

    std::vector<std::string> parts;
    const char* shards[] = {"chr20_30M:1-33333", "chr20_30M:33334-61111", "chr20_30M:61112-100000"};
    for (const char* shard : shards) {
        parts.push_back(dir_->file("part" + std::to_string(parts.size()) + ".g.vcf.gz"));
        ASSERT_EQ(call("-t 3 --traverse_param 5003/97 --shard " + std::string(shard),
                       "--emit_mode gvcf", parts.back()),
                  0)
            << last_.err;
    }
    const std::string merged = dir_->file("merged.g.vcf.gz");
    std::vector<std::string> mergeWords = {"--passthru", "--algo", "VariantCallProbe", "--merge",
                                           merged};
    mergeWords.insert(mergeWords.end(), parts.begin(), parts.end());
    const hxtest::CommandResult m = runDriverWords(mergeWords);
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(body(merged), expected);

    // Expanded blocks: strictly increasing positions covering every pileup site.
    const hxtest::CommandResult expanded =
        sh("bcftools convert --gvcf2vcf -f " + data("ref.fa") + " " + shellQuote(whole) +
           " | bcftools query -f '%POS\\t%END\\n'");
    ASSERT_EQ(expanded.status, 0) << expanded.err;
    const hxtest::CommandResult sites =
        sh("bcftools query -f '%POS\\n' " + shellQuote(pileup_) + " | uniq");
    const std::string check = R"PY(
import sys
expanded = [tuple(l.split('\t')) for l in open(sys.argv[1]).read().split('\n') if l]
sites = [int(l) for l in open(sys.argv[2]).read().split() if l]
covered = []
for pos, end in expanded:
    pos = int(pos)
    covered.extend(range(pos, (int(end) if end != '.' else pos) + 1))
overlap = [b for a, b in zip(covered, covered[1:]) if a >= b]
assert not overlap, "overlap at %s" % overlap[:5]
missing = set(sites) - set(covered)
assert not missing, "gap at %s" % sorted(missing)[:5]
print("ok")
)PY";
    hxtest::writeFile(dir_->file("expanded.tsv"), expanded.out);
    hxtest::writeFile(dir_->file("sites.txt"), sites.out);
    hxtest::writeFile(dir_->file("cover.py"), check);
    const hxtest::CommandResult cover =
        sh("/usr/bin/python3 " + shellQuote(dir_->file("cover.py")) + " " +
           shellQuote(dir_->file("expanded.tsv")) + " " + shellQuote(dir_->file("sites.txt")));
    EXPECT_EQ(cover.out, "ok\n") << cover.err;

    const std::string blocks = R"PY(
import sys, pysam
pile = {}
for rec in pysam.VariantFile(sys.argv[1]):
    alts = rec.alts or ()
    if 'INDEL' in rec.info or rec.pos in pile:
        continue
    s = rec.samples[0]
    pl = list(s['PL'])
    # Diploid genotype j/k sits at k(k+1)/2 + j: least PL of 0/0, 0/ALT and ALT/ALT.
    het = [pl[k * (k + 1) // 2] for k in range(1, len(alts) + 1)]
    hom = [pl[k * (k + 1) // 2 + j] for k in range(1, len(alts) + 1) for j in range(1, k + 1)]
    pile[rec.pos] = ([pl[0], min(het), min(hom)], s['DP'])
bands = []
gv = pysam.VariantFile(sys.argv[2])
for line in str(gv.header).split('\n'):
    if line.startswith('##GVCFBlock'):
        lo, hi = line.split('minGQ=')[1].split('(inclusive),maxGQ=')
        bands.append((int(lo), int(hi.split('(')[0])))
n = 0
for rec in gv:
    if rec.alts != ('<NON_REF>',):
        continue
    s = rec.samples[0]
    pls, dps, gqs = [], [], []
    for pos in range(rec.pos, rec.stop + 1):
        pl, dp = pile[pos]
        best = min(pl)
        pl = [p - best for p in pl]
        pls.append(pl)
        dps.append(dp)
        gqs.append(min(99, sorted(pl)[1]))
    band = [b for b in bands if b[0] <= s['GQ'] < b[1]][0]
    assert all(band[0] <= g < band[1] for g in gqs), (rec.pos, band, gqs)
    assert s['MIN_DP'] == min(dps), rec.pos
    assert list(s['PL']) == [min(p[j] for p in pls) for j in range(3)], rec.pos
    n += 1
assert n > 100
print("ok")
)PY";
    hxtest::writeFile(dir_->file("blocks.py"), blocks);
    const hxtest::CommandResult bands = sh("/usr/bin/python3 " + shellQuote(dir_->file("blocks.py")) +
                                           " " + shellQuote(pileup_) + " " + shellQuote(whole));
    EXPECT_EQ(bands.out, "ok\n") << bands.err;

    // Region queries through our index and through tabix's own.
    const std::string copy = dir_->file("copy.g.vcf.gz");
    ASSERT_EQ(sh("cp " + shellQuote(whole) + " " + shellQuote(copy) + " && tabix -f -p vcf " +
                 shellQuote(copy)).status, 0);
    for (const char* region : {"chr20_30M:1-5000", "chr20_30M:33000-34000", "chr20_30M:99000-100000"}) {
        EXPECT_EQ(sh("tabix " + shellQuote(merged) + " " + region).out,
                  sh("tabix " + shellQuote(copy) + " " + region).out) << region;
    }
}

// Words with quotes, backslashes or control characters stay inside the quoted command line.
TEST_F(VariantCallOutputTest, CommandLineIsQuotedSafely) {
    const std::string out = dir_->file("odd\"na\nme\\x.vcf.gz");
    ASSERT_EQ(call("-t 2 --interval chr20_30M:1-2000", "", out), 0) << last_.err;
    const hxtest::CommandResult h = sh("bcftools view -h " + shellQuote(out));
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_NE(h.out.find("odd\\\"na me\\\\x.vcf.gz\">\n"), std::string::npos) << h.out;
}

// Merge mode refuses what it cannot join, naming the file, and leaves no output.
TEST_F(VariantCallOutputTest, MergeRefusesMissingOrUnreadablePartials) {
    const std::string out = dir_->file("bad-merge.vcf.gz");
    const std::string notVcf = dir_->file("not.vcf.gz");
    hxtest::writeFile(notVcf, "plain text\n");
    const std::string groups = dir_->file("groups.txt");
    hxtest::writeFile(groups, "g1.vcf.gz\tSIM001\n");
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--merge", out, dir_->file("missing.vcf.gz")}, "missing.vcf.gz"},
        {{"--split_config", groups, "--merge", out, notVcf}, "not.vcf.gz"},
    };
    for (const auto& [words, named] : cases) {
        std::vector<std::string> all = {"--passthru", "--algo", "VariantCallProbe"};
        all.insert(all.end(), words.begin(), words.end());
        const hxtest::CommandResult r = runDriverInChild(all, dir_->file("merge.err"));
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        EXPECT_NE(sh("test -e " + shellQuote(out)).status, 0) << named;
    }
}

}  // namespace
