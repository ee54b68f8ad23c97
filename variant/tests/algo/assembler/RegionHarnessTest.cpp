// The region harness on the committed 30x slice with the true haplotypes plugged in: every
// truth event comes back after normalisation by bcftools, reference haplotypes equal
// samtools faidx, control windows stay empty, and the output does not depend on the thread
// count. The k-mer table's counts over the same inputs equal jellyfish's.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "HarnessTestData.h"
#include "RegionHarness.h"
#include "TruthAssembler.h"
#include "algo/assembler/KmerTable.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

using harness::mustRun;
using harness::script;
using harness::Slice;

class RegionHarnessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new hxtest::TempDir;
        const Slice s;
        // make_windows.py takes the slice's truth, BED and reference files and writes the windows
        // table and the truth FASTA into the shared directory.
        mustRun(script("make_windows.py") + " " + shellQuote(s.truth) + " " + shellQuote(s.bed) +
                " " + shellQuote(s.ref) + " " + shellQuote(windows()) + " " +
                shellQuote(dir_->file("truth.fa")));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string windows() { return dir_->file("windows.tsv"); }
    static std::string harness(const std::string& extra) {
        const Slice s;
        // Paths are shell-quoted here, but extra is appended as given, so callers quote their own
        // arguments, as the truth path is quoted before use.
        return std::string(HX_REGION_HARNESS_PATH) + " --ref " + shellQuote(s.ref) + " --bam " +
               shellQuote(s.bam) + " --windows " + shellQuote(windows()) + " " + extra;
    }
    static hxtest::TempDir* dir_;
};

hxtest::TempDir* RegionHarnessTest::dir_ = nullptr;

TEST_F(RegionHarnessTest, TrueHaplotypesComeBackWhole) {
    const Slice s;
    const std::string truthFa = shellQuote(dir_->file("truth.fa"));
    // The same command runs with one thread and with eight, and both must print byte-identical
    // output; only then is the one-thread output scored.
    const std::string one = mustRun(harness("-t 1 --truth " + truthFa));
    const std::string eight = mustRun(harness("-t 8 --truth " + truthFa));
    EXPECT_EQ(one, eight);
    hxtest::writeFile(dir_->file("out.tsv"), one);

    // score.py prints one "key value" line per count, plus "miss" lines for events it could not
    // match.
    const std::string report = mustRun(script("score.py") + " " + shellQuote(windows()) + " " +
                                       shellQuote(dir_->file("out.tsv")) + " " +
                                       shellQuote(s.truth) + " " + shellQuote(s.ref));
    std::map<std::string, long> v;
    std::istringstream in(report);
    std::string key, rest;
    // operator>> reads the key and getline takes the rest of the line, leading space included,
    // which std::stol skips; miss lines are only checked and never stored, and a key that never
    // appears reads as 0 through operator[].
    while (in >> key && std::getline(in, rest)) {
        if (key == "miss") {
            // A miss is only acceptable as another spelling of the same haplotype.
            EXPECT_NE(rest.find("same_haplotype=yes"), std::string::npos) << rest;
            continue;
        }
        v[key] = std::stol(rest);
    }
    EXPECT_GT(v["snp_truth"], 50);
    EXPECT_EQ(v["snp_recalled"], v["snp_truth"]);
    EXPECT_GT(v["indel_truth"], 5);
    // Indel recall must reach 99%, kept in integers by cross-multiplying: with 200 truth indels,
    // 198 recalled passes (19800 >= 19800) and 197 fails.
    EXPECT_GE(v["indel_recalled"] * 100, v["indel_truth"] * 99) << report;
    EXPECT_EQ(v["hap_recalled"], v["hap_truth"]);
    EXPECT_GT(v["ref_checked"], 50);
    EXPECT_EQ(v["ref_equal"], v["ref_checked"]);
    EXPECT_GT(v["control_windows"], 5);
    EXPECT_EQ(v["control_no_haplotype"], v["control_windows"]);
}

// Windows at both contig ends and one whose reads all fail the mapping-quality cut: only the
// reference goes in, nothing comes out, nothing breaks.
TEST(RegionHarnessEdges, EdgesAndEmptyWindows) {
    const Slice s;
    hxtest::TempDir dir;
    const std::string path = dir.file("edges.tsv");
    // Each line has seven tab-separated fields; E1 starts at coordinate 0, E2 ends at 100000, and
    // the last field marks one window active and the other control.
    hxtest::writeFile(path, "E1\tchr20_30M\t0\t150\t0\t250\tactive\n"
                            "E2\tchr20_30M\t99850\t100000\t99750\t100000\tcontrol\n");
    harness::Options options;
    options.reference = s.ref;
    options.bam = s.bam;
    options.windows = path;
    options.minMapQual = 255;
    harness::Harness h(options);
    ASSERT_EQ(h.regions().size(), 2u);
    for (const auto& region : h.regions()) {
        EXPECT_TRUE(region->reads.empty());
        // Each window still yields exactly one input, the reference, and its bases span the
        // extended interval.
        ASSERT_EQ(region->input.sequences.size(), 1u);
        EXPECT_TRUE(region->input.sequences[0].isRef);
        EXPECT_EQ(region->refBases.size(), size_t(region->extended.length()));
    }
    // An empty truth FASTA gives the TruthAssembler no haplotypes, so run sees only reference
    // inputs and must write nothing.
    hxtest::writeFile(dir.file("none.fa"), "");
    harness::TruthAssembler onlyReference(dir.file("none.fa"));
    std::ostringstream out;
    h.run(onlyReference, out);
    EXPECT_EQ(out.str(), "");

    // The second line keeps only three fields; loadWindows must throw InvalidArgument with a
    // message naming the file and the 1-based line number.
    hxtest::writeFile(path, "E1\tchr20_30M\t0\t150\t0\t250\tactive\nE2\tchr20_30M\t10\n");
    try {
        harness::loadWindows(path);
        ADD_FAILURE() << "a short line was accepted";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string(e.what()).find(path + " line 2"), std::string::npos) << e.what();
    }
}

// Per-k-mer counts of kmerize ids over every window's inputs, against jellyfish count + dump
// (non-canonical) of the same bytes; k-mers of A/C/G/T only, as jellyfish counts.
TEST_F(RegionHarnessTest, KmerCountsMatchJellyfish) {
    const Slice s;
    harness::Options options;
    options.reference = s.ref;
    options.bam = s.bam;
    options.windows = windows();
    harness::Harness h(options);
    const std::string fasta = dir_->file("inputs.fa");
    std::ostringstream inputs;
    h.writeInputs(inputs);
    hxtest::writeFile(fasta, inputs.str());

    for (int k : {10, 25}) {
        KmerTable table;
        std::vector<int64_t> perId;
        std::vector<int32_t> ids;
        for (const auto& region : h.regions())
            for (const AssemblySequence& seq : region->input.sequences) {
                // kmerize refills ids with the table id of each k-mer in seq; perId grows on
                // demand, zero-filled, because a call can return ids past its current size.
                table.kmerize(seq, k, ids);
                for (int32_t id : ids) {
                    if (size_t(id) >= perId.size()) perId.resize(size_t(id) + 1, 0);
                    ++perId[size_t(id)];
                }
            }
        std::map<std::string, int64_t> ours;
        // Counts are summed by k-mer text, which is the key jellyfish dumps; k-mers containing
        // anything other than A, C, G or T are left out because jellyfish does not count them.
        for (int32_t id = 0; id < table.size(); ++id) {
            const Kmer* kmer = table.entry(id).kmer;
            const std::string text(kmer->bases, size_t(kmer->length));
            if (text.find_first_not_of("ACGT") == std::string::npos) ours[text] += perId[size_t(id)];
        }
        const std::string jf = dir_->file("k" + std::to_string(k) + ".jf");
        // Without -C, jellyfish counts k-mers as read rather than canonical, matching the table;
        // -s sizes its hash and -t 1 uses one thread.
        mustRun("jellyfish count -m " + std::to_string(k) + " -s 2M -t 1 -o " + shellQuote(jf) +
                " " + shellQuote(fasta));
        std::map<std::string, int64_t> theirs;
        std::istringstream dump(mustRun("jellyfish dump -c " + shellQuote(jf)));
        std::string kmer;
        int64_t count;
        while (dump >> kmer >> count) theirs[kmer] = count;
        EXPECT_GT(theirs.size(), 1000u);
        EXPECT_EQ(ours.size(), theirs.size()) << "k " << k;
        EXPECT_TRUE(ours == theirs) << "k " << k;
    }
}

}  // namespace
