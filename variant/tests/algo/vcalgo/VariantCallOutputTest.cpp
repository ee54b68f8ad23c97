// The callers' outputs through the driver, with the test-only VariantCallProbe calling from a
// `bcftools mpileup` pileup of the 30x slice: calls checked against the truth set, GVCF
// blocks against the pileup's PLs and `bcftools convert --gvcf2vcf`, and every output
// identical across thread counts, shard sizes and sharded runs merged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Variant mode, likelihoods from the pileup's PLs and from the reads clipped round each site:
// SNP precision and recall against the truth inside the confident regions, most true indels
// found, and no REF base that differs from the reference.
TEST_F(VariantCallOutputTest, CallsMatchTheTruthAndTheReference) {
    for (const std::string mode : {"pileup", "clip"}) {
        SCOPED_TRACE(mode);
        const std::string out = dir_->file("calls-" + mode + ".vcf.gz");
        ASSERT_EQ(call("-t 4", "--likelihoods " + mode, out), 0) << last_.err;
        // Both sides split and left-aligned, so that indels compare whatever their writing.
        const std::string calls = dir_->file("calls-" + mode + ".norm.vcf.gz");
        const std::string truth = dir_->file("truth.norm.vcf.gz");
        ASSERT_EQ(sh("bcftools norm -m -any -f " + data("ref.fa") + " -Oz -o " + shellQuote(calls) +
                     " " + shellQuote(out) + " && tabix -f -p vcf " + shellQuote(calls) +
                     " && bcftools norm -m -any -f " + data("ref.fa") + " -Oz -o " +
                     shellQuote(truth) + " " + data("germline.truth.vcf.gz") +
                     " && tabix -f -p vcf " + shellQuote(truth)).status, 0);
        auto counts = [&](const std::string& type) {
            const std::string isec = dir_->file("isec-" + mode + type);
            const hxtest::CommandResult r =
                sh("bcftools isec -c none -i 'TYPE=\"" + type + "\"' -i 'TYPE=\"" + type +
                   "\"' -T " + data("confident.bed") + " -p " + shellQuote(isec) + " " +
                   shellQuote(calls) + " " + shellQuote(truth));
            EXPECT_EQ(r.status, 0) << r.err;
            std::vector<int> n;
            for (const char* file : {"0000.vcf", "0001.vcf", "0002.vcf"})
                n.push_back(std::stoi(
                    sh("grep -vc '^#' " + shellQuote(isec + "/" + file) + " || true").out));
            return n;  // false positives, false negatives, true positives
        };
        const std::vector<int> snp = counts("snp");
        ASSERT_GT(snp[2], 50);
        EXPECT_GE(snp[2] / double(snp[2] + snp[0]), 0.98);
        EXPECT_GE(snp[2] / double(snp[2] + snp[1]), 0.98);
        const std::vector<int> indel = counts("indel");
        EXPECT_GE(indel[2] / double(indel[2] + indel[1]), 0.8) << indel[2] << " of " << indel[2] + indel[1];
        const hxtest::CommandResult norm =
            sh("bcftools norm -c e -f " + data("ref.fa") + " -o /dev/null " + shellQuote(out));
        EXPECT_EQ(norm.status, 0) << norm.err;
    }
}

// AD and DP of every call recounted with pysam from the reads: unmapped, secondary, QC-failed
// and duplicate reads left out, a short fragment's reads cut to its insert, bases of M/=/X
// only, each base given to the last allele starting with it. Known sites (IDs set by
// bcftools, some records with an extra padding base) mark exactly the calls that
// `bcftools isec` finds among them after `bcftools norm`.
TEST_F(VariantCallOutputTest, DepthsFromReadsAndKnownSitesFromIsec) {
    const std::string known = dir_->file("known.vcf.gz");
    const std::string makeKnown = R"PY(
import sys, pysam
truth = pysam.VariantFile(sys.argv[1])
ref = pysam.FastaFile(sys.argv[2])
out = pysam.VariantFile(sys.argv[3], 'w', header=truth.header)
for n, rec in enumerate(truth):
    if n % 4 == 3:
        continue
    rec.id = 'ks%d' % rec.pos
    if n % 4 == 1:
        # the same event with one more shared base at the end
        extra = ref.fetch(rec.chrom, rec.stop, rec.stop + 1)
        rec.alleles = tuple(a + extra for a in rec.alleles)
    out.write(rec)
)PY";
    hxtest::writeFile(dir_->file("known.py"), makeKnown);
    ASSERT_EQ(sh("/usr/bin/python3 " + shellQuote(dir_->file("known.py")) + " " +
                 data("germline.truth.vcf.gz") + " " + data("ref.fa") + " " + shellQuote(known) +
                 " && tabix -p vcf " + shellQuote(known)).status, 0);
    const std::string out = dir_->file("known-calls.vcf.gz");
    ASSERT_EQ(call("-t 3", "--dbsnp " + known, out), 0) << last_.err;

    const std::string depths = R"PY(
import sys, pysam
bam = pysam.AlignmentFile(sys.argv[2])
n = 0
for rec in pysam.VariantFile(sys.argv[1]):
    site = rec.start
    first = {}
    for i, allele in enumerate(rec.alleles):
        first[allele[0]] = i
    ad = [0] * len(rec.alleles)
    dp = 0
    for read in bam.fetch(rec.chrom, site, site + 1):
        if read.flag & 0x704:
            continue
        start, end = read.reference_start, read.reference_end
        t = read.template_length
        if (t != 0 and abs(t) <= 100 and read.is_paired and not read.mate_is_unmapped
                and read.is_reverse != read.mate_is_reverse):
            if not read.is_reverse:
                if not read.next_reference_start + t < start:
                    end = min(end, start + abs(t))
            elif not end <= read.next_reference_start + 1:
                start = max(start, read.next_reference_start)
        if not start <= site < end:
            continue
        bases = [q for q, r in read.get_aligned_pairs(matches_only=True) if r == site]
        if not bases:
            continue
        base = read.query_sequence[bases[0]]
        if base in first:
            ad[first[base]] += 1
        dp += base in 'ACGT'
    s = rec.samples[0]
    assert list(s['AD']) == ad and s['DP'] == dp, (rec.pos, s['AD'], s['DP'], ad, dp)
    n += 1
assert n > 50, n
print("ok")
)PY";
    hxtest::writeFile(dir_->file("depths.py"), depths);
    const hxtest::CommandResult d = sh("/usr/bin/python3 " + shellQuote(dir_->file("depths.py")) +
                                       " " + shellQuote(out) + " " + data("SIM001.bam"));
    EXPECT_EQ(d.out, "ok\n") << d.err;

    const std::string isec = dir_->file("known-isec");
    const std::string normCalls = dir_->file("calls.norm.vcf.gz");
    const std::string normKnown = dir_->file("known.norm.vcf.gz");
    const hxtest::CommandResult r = sh(
        "bcftools norm -f " + data("ref.fa") + " -Oz -o " + shellQuote(normCalls) + " " +
        shellQuote(out) + " && bcftools index -t " + shellQuote(normCalls) +
        " && bcftools norm -f " + data("ref.fa") + " -Oz -o " + shellQuote(normKnown) + " " +
        shellQuote(known) + " && bcftools index -t " + shellQuote(normKnown) +
        " && bcftools isec -c some -n=2 -w1 " + shellQuote(normCalls) + " " +
        shellQuote(normKnown) + " | bcftools query -f '%POS %REF %ALT\\n' > " +
        shellQuote(isec) + " && bcftools isec -c some -n=2 -w2 " + shellQuote(normCalls) + " " +
        shellQuote(normKnown) + " | bcftools query -f '%ID\\n' >> " + shellQuote(isec));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string marked =
        sh("bcftools view -i 'INFO/DB=1' " + shellQuote(normCalls) +
           " | bcftools query -f '%POS %REF %ALT\\n' && bcftools view -i 'INFO/DB=1' " +
           shellQuote(normCalls) + " | bcftools query -f '%ID\\n'").out;
    const std::string expected = hxtest::readFile(isec);
    EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 40);
    EXPECT_EQ(marked, expected);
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

    // Small windows cut across blocks; 1000-base windows are decided in slices on the pool.
    for (const char* driverWords : {"-t 8 --traverse_param 7919/101", "-t 8 --traverse_param 30011/1000"}) {
        const std::string many = dir_->file("many.g.vcf.gz");
        ASSERT_EQ(call(driverWords, "--emit_mode gvcf", many), 0) << last_.err;
        EXPECT_EQ(body(many), expected) << driverWords;
    }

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

// Clip mode in GVCF mode: the same body whatever the threads and shard size, blocks that
// expand without gap or overlap, and every call record carries <NON_REF>.
TEST_F(VariantCallOutputTest, ClipModeGvcfIsDeterministic) {
    const std::string probe = "--likelihoods clip --emit_mode gvcf";
    const std::string one = dir_->file("clip-one.g.vcf.gz"), many = dir_->file("clip-many.g.vcf.gz");
    ASSERT_EQ(call("-t 1 --interval chr20_30M:1-40000", probe, one), 0) << last_.err;
    const std::string expected = body(one);
    ASSERT_GT(expected.size(), 1000u);
    for (const char* driverWords : {"-t 8 --traverse_param 3001/53", "-t 8 --traverse_param 20011/1000"}) {
        ASSERT_EQ(call(std::string(driverWords) + " --interval chr20_30M:1-40000", probe, many), 0)
            << last_.err;
        EXPECT_TRUE(body(many) == expected) << driverWords << "\n"
                                            << sh("diff <(bcftools view -H " + shellQuote(one) +
                                                  ") <(bcftools view -H " + shellQuote(many) +
                                                  ") | head -4").out;
    }
    const hxtest::CommandResult check = sh(
        "bcftools convert --gvcf2vcf -f " + data("ref.fa") + " " + shellQuote(one) +
        " | bcftools query -f '%POS %ALT\\n' | awk 'BEGIN{bad=0} $1<=last{bad=1} {last=$1} "
        "$2!~/<NON_REF>/{bad=1} END{print bad \" \" NR}'");
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out.substr(0, 2), "0 ") << check.out;
}

// Two samples (the slice, and half of its templates, each given its read group with
// `samtools addreplacerg`): every group file holds its samples' columns of the unsplit
// output; split-group mistakes, a two-sample GVCF and unusable known sites end the run
// naming the sample, group or file, with no output.
TEST_F(VariantCallOutputTest, SplitGroupsHoldTheirSamplesColumns) {
    const std::string one = dir_->file("s1.bam"), two = dir_->file("s2.bam");
    const std::string pile = dir_->file("two.vcf.gz");
    const hxtest::CommandResult made = sh(
        "samtools addreplacerg -r '@RG\\tID:r1\\tSM:S1' -o " + shellQuote(one) + " " +
        data("SIM001.bam") + " && samtools view -u --subsample 0.5 --subsample-seed 3 " +
        data("SIM001.bam") + " | samtools addreplacerg -r '@RG\\tID:r2\\tSM:S2' -o " +
        shellQuote(two) + " - && samtools index " + shellQuote(one) + " && samtools index " +
        shellQuote(two) + " && bcftools mpileup -r chr20_30M:1-40000 -f " + data("ref.fa") +
        " -a AD,DP -Oz -o " + shellQuote(pile) + " " + shellQuote(one) + " " + shellQuote(two) +
        " && tabix -p vcf " + shellQuote(pile));
    ASSERT_EQ(made.status, 0) << made.err;
    auto run = [&](const std::string& probeWords, const std::string& out) {
        std::vector<std::string> words = {"-r", hxtest::dataPath("sim30/ref.fa"), "-i", one, "-i",
                                          two, "--interval", "chr20_30M:1-40000", "-t", "3",
                                          "--algo", "VariantCallProbe", "--pileup", pile};
        for (const std::string& w : split(probeWords)) words.push_back(w);
        words.push_back(out);
        return runDriverInChild(words, dir_->file("split.err"));
    };
    const std::string whole = dir_->file("two-samples.vcf.gz");
    hxtest::CommandResult r = run("", whole);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string g1 = dir_->file("g1.vcf.gz"), g2 = dir_->file("g2.vcf.gz");
    const std::string config = dir_->file("groups.tsv");
    hxtest::writeFile(config, g1 + "\tS1\n" + g2 + "\tS2\n");
    const std::string main = dir_->file("split-main.vcf.gz");
    r = run("--split_config " + config, main);
    ASSERT_EQ(r.status, 0) << r.err;
    // Group files carry the sample columns; the site columns stay in the main output.
    const std::string format = " | bcftools query -f '%CHROM %POS[ %SAMPLE %GT %AD %DP %GQ %PL]\\n'";
    for (const auto& [group, sample] : {std::pair{g1, "S1"}, std::pair{g2, "S2"}}) {
        SCOPED_TRACE(sample);
        const std::string expected =
            sh("bcftools view -s " + std::string(sample) + " " + shellQuote(whole) + format).out;
        EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), 30);
        EXPECT_EQ(sh("bcftools view " + shellQuote(group) + format).out, expected);
    }

    // Split-group mistakes, a GVCF of two samples, unusable known sites.
    const std::string otherContigs = dir_->file("other.vcf.gz");
    ASSERT_EQ(sh("printf '##fileformat=VCFv4.2\\n##contig=<ID=chr20_30M,length=50>\\n"
                 "#CHROM\\tPOS\\tID\\tREF\\tALT\\tQUAL\\tFILTER\\tINFO\\n"
                 "chr20_30M\\t5\\trs1\\tA\\tG\\t.\\t.\\t.\\n' | bgzip > " +
                 shellQuote(otherContigs) + " && tabix -p vcf " + shellQuote(otherContigs)).status, 0);
    const std::string groups = g1 + "\tS1\n" + g2 + "\tS2\n";
    const struct {
        std::string config, words, message;
    } bad[] = {
        {g1 + "\tS1\tS3\n" + g2 + "\tS2\n", "", "unknown sample name 'S3' in split group"},
        {g1 + "\tS1\n" + g2 + "\tS2\tS1\n", "", "sample name 'S1' in both split group"},
        {g1 + "\tS1\n", "", "sample name 'S2' not in any split group"},
        {g1 + "\tS1\tS2\n" + g2 + "\n", "", "empty split group"},
        {"\tS1\tS2\n", "", "Missing split group name at line 1"},
        {groups, "--emit_mode gvcf", "Only a single sample is allowed in GVCF emit mode"},
        {groups, "--dbsnp " + dir_->file("absent.vcf.gz"), "absent.vcf.gz"},
        {groups, "--dbsnp " + otherContigs, "other.vcf.gz are not compatible with the reference"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.message);
        const std::string out = dir_->file("bad-split.vcf.gz");
        hxtest::writeFile(config, c.config);
        r = run("--split_config " + config + " " + c.words, out);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(sh("test -e " + shellQuote(out)).status, 0);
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
