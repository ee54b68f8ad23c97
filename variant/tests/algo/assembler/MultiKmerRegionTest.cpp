// The multi-k-mer assembler on the committed 30x slice through the region harness: event
// recall against the truth set (both sides normalised by bcftools), the reference haplotype in
// every result set, output independent of the thread count, and a window made far deeper than
// the expected depth that resamples to the same result on every run and thread.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "HarnessTestData.h"
#include "MultiKmerHarnessAssembler.h"
#include "RegionHarness.h"
#include "algo/assembler/CigarUtils.h"
#include "support/TestSupport.h"

namespace {

using harness::mustRun;
using harness::script;
using harness::Slice;
using hxtest::shellQuote;

class MultiKmerRegionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new hxtest::TempDir;
        const Slice s;
        // Every path is passed through shellQuote because the command is one string run by a
        // shell.
        mustRun(script("make_windows.py") + " " + shellQuote(s.truth) + " " + shellQuote(s.bed) + " " +
                shellQuote(s.ref) + " " + shellQuote(dir_->file("windows.tsv")) + " " + shellQuote(dir_->file("truth.fa")));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // The harness reads the slice's reference and BAM, takes its windows from the windows.tsv
    // written in setup, and extends trimming over indels; only the thread count varies between
    // runs.
    static harness::Options options(int threads) {
        const Slice s;
        harness::Options o;
        o.reference = s.ref;
        o.bam = s.bam;
        o.windows = dir_->file("windows.tsv");
        o.threads = threads;
        o.trim.extendOverIndels = true;
        return o;
    }

    // Runs the harness over every window and returns its whole text output, so that runs with
    // different thread counts can be compared as strings. Each call checks that no result set
    // lacked the reference haplotype.
    static std::string assemble(const harness::MultiKmerSettings& settings, int threads) {
        harness::Harness h(options(threads));
        harness::MultiKmerHarnessAssembler assembler(settings);
        std::ostringstream out;
        h.run(assembler, out);
        EXPECT_EQ(assembler.missingReference.load(), 0);
        return out.str();
    }

    // Writes the output to out.tsv and runs score.py against the windows, truth and reference.
    // Each report line is parsed as a key followed by a number, and lines keyed "miss" are
    // skipped. A key the report lacks makes the caller's at() throw.
    static std::map<std::string, long> score(const std::string& output, const char* label) {
        const Slice s;
        const std::string path = dir_->file("out.tsv");
        hxtest::writeFile(path, output);
        const std::string report = mustRun(script("score.py") + " " + shellQuote(dir_->file("windows.tsv")) + " " +
                                           shellQuote(path) + " " + shellQuote(s.truth) + " " + shellQuote(s.ref));
        std::map<std::string, long> v;
        std::istringstream in(report);
        std::string key, rest;
        // Reads the first token as the key and the rest of the line as the value; std::stol skips
        // the value's leading whitespace.
        while (in >> key && std::getline(in, rest))
            if (key != "miss") v[key] = std::stol(rest);
        std::cout << "[ figures  ] " << label << "\n" << report;
        return v;
    }

    static hxtest::TempDir* dir_;
};

hxtest::TempDir* MultiKmerRegionTest::dir_ = nullptr;

TEST_F(MultiKmerRegionTest, RecallOnTheSlice) {
    const harness::MultiKmerSettings defaults;
    const std::string one = assemble(defaults, 1);
    // The output has to be identical whether the windows run on 1 thread or 8.
    EXPECT_EQ(one, assemble(defaults, 8));
    const auto v = score(one, "multi-k-mer");
    EXPECT_GT(v.at("snp_truth"), 50);
    // Checks that SNP recall is at least 99.5% using integers only. For example, 200 truth SNPs
    // need at least 199 recalled, since 199*1000 >= 200*995.
    EXPECT_GE(v.at("snp_recalled") * 1000, v.at("snp_truth") * 995);
    EXPECT_GT(v.at("indel_truth"), 5);
    // Indel recall has to be at least 98%; for example, 50 truth indels need 49 recalled.
    EXPECT_GE(v.at("indel_recalled") * 100, v.at("indel_truth") * 98);
    EXPECT_EQ(v.at("ref_equal"), v.at("ref_checked"));

    harness::MultiKmerSettings coalign;
    coalign.coalign = true;
    // The co-aligned run is scored only at 8 threads and has a lower SNP bar of 98%.
    const auto c = score(assemble(coalign, 8), "multi-k-mer, co-aligned");
    EXPECT_GE(c.at("snp_recalled") * 100, c.at("snp_truth") * 98);
    EXPECT_EQ(c.at("ref_equal"), c.at("ref_checked"));
}

namespace {

// Writes one line per haplotype with its location, CIGAR and bases, so that whole result sets can
// be compared as text.
std::string resultText(const AssemblyResultSet& set) {
    std::string text;
    for (const Haplotype* h : set.haplotypes())
        text += h->loc.toString() + ' ' + cigarVectorToString(h->cigar) + ' ' + std::string(h->bases, h->length) + '\n';
    return text;
}

}  // namespace

TEST_F(MultiKmerRegionTest, DeepWindowResamplesReproducibly) {
    harness::Harness h(options(1));
    // The active window with the most clips, its clips copied 100 times.
    const harness::Region* source = nullptr;
    // The strict > keeps the first of several non-control regions that tie on clip count.
    for (const auto& r : h.regions())
        if (!r->window->control && (!source || r->clips.size() > source->clips.size())) source = r.get();
    ASSERT_NE(source, nullptr);
    harness::Region deep;
    deep.window = source->window;
    deep.active = source->active;
    deep.extended = source->extended;
    deep.refBases = source->refBases;
    // The haplotype borrows deep's own copy of the reference bases, so deep must outlive it.
    deep.refHaplotype.reset(Haplotype::borrowing(deep.refBases.data(), deep.refBases.size(), true));
    deep.refHaplotype->loc = source->extended;
    deep.refHaplotype->cigar = source->refHaplotype->cigar;
    // Copying each clip 100 times makes covered bases, and so the depth the assembler computes,
    // about 100 times that of source, well above the expected depth that the resampling targets.
    for (int copy = 0; copy < 100; ++copy)
        for (ReadClip c : source->clips) {
            c.mate = nullptr;
            deep.clips.push_back(c);
        }
    const harness::MultiKmerSettings settings;
    auto once = [&] {
        harness::MultiKmerHarnessAssembler assembler(settings);
        AssemblyResultSet set;
        assembler.assemble(deep, set);
        // Fewer resampled clips than input clips shows that resampling dropped some of them.
        EXPECT_LT(assembler.resampledClips.load(), int64_t(deep.clips.size()));
        return resultText(set);
    };
    const std::string first = once();
    // The reference bases appear in the text only if the result set holds the reference haplotype.
    EXPECT_NE(first.find(std::string(deep.refBases)), std::string::npos);
    EXPECT_EQ(first, once());
    std::vector<std::string> parallel(8);
    std::vector<std::thread> threads;
    // Each thread builds its own assembler, reads deep without changing it, and writes only its
    // own slot, which is captured by index.
    for (size_t t = 0; t < parallel.size(); ++t) threads.emplace_back([&, t] { parallel[t] = once(); });
    for (auto& t : threads) t.join();
    for (const auto& p : parallel) EXPECT_EQ(p, first);
}

}  // namespace
