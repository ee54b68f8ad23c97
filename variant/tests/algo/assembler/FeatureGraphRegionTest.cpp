// The feature-graph assembler on the committed 30x slice through the region harness: event
// recall against the truth set (both sides normalised by bcftools), the reference haplotype
// first in every window, control windows left alone, output independent of the thread count;
// and per-position base counts of the feature collection against samtools mpileup.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "FeatureGraphHarnessAssembler.h"
#include "HarnessTestData.h"
#include "RegionHarness.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

using harness::mustRun;
using harness::script;
using harness::Slice;

class FeatureGraphRegionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new hxtest::TempDir;
        const Slice s;
        mustRun(script("make_windows.py") + " " + shellQuote(s.truth) + " " + shellQuote(s.bed) +
                " " + shellQuote(s.ref) + " " + shellQuote(dir_->file("windows.tsv")) + " " +
                shellQuote(dir_->file("truth.fa")));
        harness::Options options;
        options.reference = s.ref;
        options.bam = s.bam;
        options.windows = dir_->file("windows.tsv");
        harness_ = new harness::Harness(options);
    }
    static void TearDownTestSuite() {
        delete harness_;
        delete dir_;
        harness_ = nullptr;
        dir_ = nullptr;
    }

    // The harness output of the assembler over every window.
    static std::string assemble(const FeatureGraphParam& param, int threads) {
        const Slice s;
        harness::Options options;
        options.reference = s.ref;
        options.bam = s.bam;
        options.windows = dir_->file("windows.tsv");
        options.threads = threads;
        harness::Harness h(options);
        harness::FeatureGraphHarnessAssembler assembler(param);
        std::ostringstream out;
        h.run(assembler, out);
        EXPECT_EQ(assembler.notReferenceFirst.load(), 0);
        return out.str();
    }

    // score.py's figures of a harness output.
    static std::map<std::string, long> score(const std::string& output, const char* label) {
        const Slice s;
        const std::string path = dir_->file("out.tsv");
        hxtest::writeFile(path, output);
        const std::string report =
            mustRun(script("score.py") + " " + shellQuote(dir_->file("windows.tsv")) + " " +
                    shellQuote(path) + " " + shellQuote(s.truth) + " " + shellQuote(s.ref));
        std::map<std::string, long> v;
        std::istringstream in(report);
        std::string key, rest;
        while (in >> key && std::getline(in, rest))
            if (key != "miss") v[key] = std::stol(rest);
        std::cout << "[ figures  ] " << label << "\n" << report;
        return v;
    }

    static void checkAgainstMpileup(int minBaseQual);

    static hxtest::TempDir* dir_;
    static harness::Harness* harness_;
};

hxtest::TempDir* FeatureGraphRegionTest::dir_ = nullptr;
harness::Harness* FeatureGraphRegionTest::harness_ = nullptr;

TEST_F(FeatureGraphRegionTest, RecallOnTheSlice) {
    const std::string one = assemble(FeatureGraphParam(), 1);
    EXPECT_EQ(one, assemble(FeatureGraphParam(), 8));
    const auto v = score(one, "defaults");
    EXPECT_GT(v.at("snp_truth"), 50);
    EXPECT_GE(v.at("snp_recalled") * 1000, v.at("snp_truth") * 995);
    EXPECT_GT(v.at("indel_truth"), 5);
    EXPECT_GE(v.at("indel_recalled") * 100, v.at("indel_truth") * 95);
    EXPECT_EQ(v.at("ref_equal"), v.at("ref_checked"));
    EXPECT_GT(v.at("control_windows"), 5);
    EXPECT_GE(v.at("control_ref_only") * 10, v.at("control_windows") * 9);

    FeatureGraphParam clips;
    clips.extendSoftClip = true;
    const auto c = score(assemble(clips, 8), "soft-clip extension");
    EXPECT_GE(c.at("indel_recalled"), v.at("indel_recalled"));
    EXPECT_GE(c.at("snp_recalled") * 1000, c.at("snp_truth") * 995);
}

// Single-base allele counts per position against samtools mpileup with the same cuts (base
// quality above minBaseQual is -Q minBaseQual + 1; mapping quality 20, flags 0x704, no BAQ, no
// overlap handling), with the mate caps taken off. Positions where an indel starts or that follow one are left out: there
// the collection joins inserted bases to the next base.
TEST_F(FeatureGraphRegionTest, BaseCountsMatchMpileup) {
    // The default cut, and one at the most common quality of the slice (Phred 16).
    for (const int minBaseQual : {15, 16}) checkAgainstMpileup(minBaseQual);
}

void FeatureGraphRegionTest::checkAgainstMpileup(int minBaseQual) {
    SCOPED_TRACE("minBaseQual " + std::to_string(minBaseQual));
    const Slice s;
    const std::string bed = dir_->file("windows.bed");
    std::string bedText;
    for (const auto& region : harness_->regions())
        bedText += region->extended.contig + std::string("\t") +
                   std::to_string(region->extended.start) + "\t" +
                   std::to_string(region->extended.end) + "\n";
    hxtest::writeFile(bed, bedText);
    std::istringstream pileup(mustRun("samtools mpileup -A -B -x -Q " +
                                      std::to_string(minBaseQual + 1) + " -q 20 --ff 0x704 -f " +
                                      shellQuote(s.ref) + " -l " + shellQuote(bed) + " " +
                                      shellQuote(s.bam) + " 2>/dev/null"));
    // Position -> base -> count, and the positions beside indels.
    std::map<int, std::map<char, int>> theirs;
    std::set<int> besideIndel;
    std::string line;
    while (std::getline(pileup, line)) {
        std::istringstream f(line);
        std::string contig, refBase, bases;
        int pos, depth;
        f >> contig >> pos >> refBase >> depth >> bases;
        --pos;
        std::map<char, int>& counts = theirs[pos];
        for (size_t i = 0; i < bases.size(); ++i) {
            const char c = bases[i];
            if (c == '^') {
                ++i;
            } else if (c == '+' || c == '-') {
                size_t j = i + 1, n = 0;
                while (j < bases.size() && isdigit(static_cast<unsigned char>(bases[j])))
                    n = n * 10 + size_t(bases[j++] - '0');
                i = j + n - 1;
                besideIndel.insert(pos);
                besideIndel.insert(pos + 1);
            } else if (c == '*' || c == '#') {
                besideIndel.insert(pos);
            } else if (c == '.' || c == ',') {
                ++counts[char(toupper(refBase[0]))];
            } else if (isalpha(static_cast<unsigned char>(c))) {
                ++counts[char(toupper(c))];
            }
        }
    }
    ASSERT_GT(theirs.size(), 5000u);

    FeatureGraphParam param;
    param.minReadLength = 0;
    param.minBaseQual = minBaseQual;
    size_t compared = 0;
    for (const auto& region : harness_->regions()) {
        std::vector<ReadClip> clips = region->clips;
        for (ReadClip& c : clips) c.mate = nullptr;
        std::vector<FeatureSite> sites;
        std::vector<ClipCollection> collections;
        const int start = region->extended.start;
        collectFeatures(start, region->extended.end, clips, region->refBases.data(), sites,
                        collections, param);
        for (const FeatureSite& site : sites) {
            if (besideIndel.count(site.pos)) continue;
            std::map<char, int> ours;
            for (const Feature& f : site.features)
                if (f.allele.size() == 1) ours[char(toupper(f.allele[0]))] += f.count;
            std::map<char, int> expected;
            const auto it = theirs.find(site.pos);
            if (it != theirs.end())
                for (const auto& [b, n] : it->second)
                    if (n) expected[b] = n;
            EXPECT_EQ(ours, expected) << region->window->name << " position " << site.pos;
            ++compared;
        }
    }
    EXPECT_GT(compared, 5000u);
}

}  // namespace
