// The read-threading assembler: its k-mer size loop (too-short references, retries past
// reference repeats, low complexity, cycles left to pruning), its argument checks, and end to
// end on the committed 30x slice through the region harness: recall of events and of whole
// haplotypes against the truth set, at least freebayes' recall on the same windows, quiet
// control windows, and the same output for any thread count, any Smith-Waterman engine and
// any history of the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <map>
#include <set>
#include <random>
#include <sstream>

#include "ReadThreadingAssembler.h"
#include "SeqGraphTestSupport.h"
#include "RegionHarness.h"
#include "algo/assembler/AssemblyInput.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

const char kSample[] = "s1";

std::string randomBases(std::mt19937& rng, size_t n) {
    std::string s;
    while (s.size() < n) s += "ACGT"[rng() % 4];
    return s;
}

struct Assembly {
    explicit Assembly(std::string reference) : ref(std::move(reference)) {
        refHap.reset(Haplotype::borrowing(ref.data(), ref.size(), true));
        refHap->loc = GenomeLoc("chr1", 1000, 1000 + int(ref.size()));
        refHap->cigar.append(CIGAR_M, uint32_t(ref.size()));
        input.add("ref", kUnnamedSample, ref.data(), 0, int32_t(ref.size()), 1, true);
    }
    void read(const std::string& bases, int copies = 1) {
        texts.push_back(bases);
        for (int i = 0; i < copies; ++i)
            input.add("r", kSample, texts.back().data(), 0, int32_t(texts.back().size()), 1, false);
    }
    std::vector<int> kmerSizesOf(const std::vector<std::unique_ptr<AssemblyResult>>& results) const {
        std::vector<int> sizes;
        for (const auto& r : results) sizes.push_back(r->pGraph_ ? r->pGraph_->kmerSize : -1);
        return sizes;
    }

    std::string ref;
    std::unique_ptr<Haplotype> refHap;
    std::list<std::string> texts;
    AssemblyInput input;
};

TEST(HCLocalAssembler, KmerSizeListMustHoldPositiveSizes) {
    Assembly a("ACGTACGTTAGC");
    AssemblyResultSet result;
    HCLocalAssembler assembler;
    EXPECT_THROW(assembler.runLocalAssembly_(a.input, *a.refHap, result), InvalidArgument);
    for (const std::vector<int>& sizes : {std::vector<int>{}, std::vector<int>{10, 0}}) {
        assembler.kmerSizes = &sizes;
        try {
            assembler.runLocalAssembly_(a.input, *a.refHap, result);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find(sizes.empty() ? "k-mer size list" : "10,0"), std::string::npos)
                << e.what();
        }
    }
}

// A reference shorter than every k-mer size: one FAILED result per size, no retry, only the
// reference haplotype.
TEST(HCLocalAssembler, ShortReferenceGivesOnlyTheReference) {
    std::mt19937 rng(3);
    Assembly a(randomBases(rng, 9));
    a.read(a.ref, 5);
    const std::vector<int> sizes{10, 25};
    HCLocalAssembler assembler;
    assembler.kmerSizes = &sizes;
    std::vector<std::unique_ptr<AssemblyResult>> results;
    assembler.createGraphs(a.input, *a.refHap, results);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) EXPECT_EQ(r->status, AssemblyResult::FAILED);
    AssemblyResultSet set;
    assembler.runLocalAssembly_(a.input, *a.refHap, set);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_TRUE(set.haplotypes()[0]->isReference);
}

// A reference that repeats a stretch of n bases rejects every k-mer size up to n: the retries
// go up in steps of 10 from the largest size + 10 and stop at the first that gives a result;
// only the last one (85) takes repeated reference k-mers.
TEST(HCLocalAssembler, RetriesPastReferenceRepeats) {
    struct Case {
        size_t repeat;
        bool dontIncrease;
        std::vector<int> sizes;
    };
    for (const Case& c : {Case{30, false, {35}}, Case{70, false, {75}}, Case{78, false, {85}},
                          Case{30, true, {}}, Case{20, false, {25}}}) {
        std::mt19937 rng(11);
        const std::string rep = randomBases(rng, c.repeat);
        Assembly a(randomBases(rng, 100) + rep + randomBases(rng, 40) + rep + randomBases(rng, 100));
        a.read(a.ref.substr(0, 150), 3);
        a.read(a.ref.substr(a.ref.size() - 150), 3);
        const std::vector<int> sizes{10, 25};
        HCLocalAssembler assembler;
        assembler.kmerSizes = &sizes;
        assembler.dontIncreaseKmerSizes = c.dontIncrease;
        std::vector<std::unique_ptr<AssemblyResult>> results;
        assembler.createGraphs(a.input, *a.refHap, results);
        EXPECT_EQ(a.kmerSizesOf(results), c.sizes) << "repeat " << c.repeat;
        AssemblyResultSet set;
        HCLocalAssembler again;
        again.kmerSizes = &sizes;
        again.runLocalAssembly_(a.input, *a.refHap, set);
        ASSERT_GE(set.size(), 1u);
        EXPECT_EQ(std::string(set.haplotypes()[0]->bases, set.haplotypes()[0]->length), a.ref);
    }
}

// Windows of N, long tandem repeats (every size rejected up to the last retry), no reads, or a
// reference shorter than every k: each still ends with the reference haplotype, and without
// reads with nothing else.
TEST(HCLocalAssembler, BadInputStillGivesTheReference) {
    std::mt19937 rng(21);
    struct Case {
        const char* name;
        std::string ref;
        bool reads;
    };
    std::string tandem;
    while (tandem.size() < 300) tandem += "ACAGT";
    for (const Case& c : {Case{"all N", std::string(200, 'N'), true}, Case{"homopolymer", std::string(300, 'A'), true},
                          Case{"tandem repeat", tandem, true}, Case{"no reads", randomBases(rng, 200), false},
                          Case{"short", "ACGTAC", true}}) {
        Assembly a(c.ref);
        if (c.reads)
            for (size_t start = 0; start + 100 <= c.ref.size(); start += 25) a.read(c.ref.substr(start, 100), 2);
        const std::vector<int> sizes{10, 25};
        HCLocalAssembler assembler;
        assembler.kmerSizes = &sizes;
        AssemblyResultSet set;
        assembler.runLocalAssembly_(a.input, *a.refHap, set);
        ASSERT_GE(set.size(), 1u) << c.name;
        EXPECT_EQ(std::string(set.haplotypes()[0]->bases, set.haplotypes()[0]->length), c.ref) << c.name;
        EXPECT_EQ(set.size(), 1u) << c.name;
    }
}

// Ten distinct reference k-mers with unique vertices; reads of one repeated k-mer each. Three
// such k-mers are too many (4 x 3 > 10), two are not (8 <= 10); allowLowComplexity takes all.
TEST(HCLocalAssembler, LowComplexityGraphsAreRejected) {
    for (int repeated : {2, 3}) {
        for (bool allow : {false, true}) {
            Assembly a("ACGTTGCATCAGT");  // 13 bases: 10 distinct 4-mers
            for (int i = 0; i < repeated; ++i) a.read(std::string(6, "AGC"[i]));
            const std::vector<int> sizes{4};
            HCLocalAssembler assembler;
            assembler.kmerSizes = &sizes;
            const bool accepted = assembler.createGraph(a.input, *a.refHap, 4, allow, false, false) != nullptr;
            EXPECT_EQ(accepted, allow || repeated == 2) << repeated << " repeated, allow " << allow;
        }
    }
}

// One read jumps from late in the reference back to early on: a cycle of weight 1, which
// pruning removes. Looked for before pruning the graph is rejected; after, it is kept.
TEST(HCLocalAssembler, CyclesRemovedByPruningPassWhenCheckedAfter) {
    std::mt19937 rng(5);
    Assembly a(randomBases(rng, 120));
    a.read(a.ref.substr(0, 120), 4);
    a.read(a.ref.substr(50, 40) + a.ref.substr(20, 40));
    const std::vector<int> sizes{15};
    for (bool after : {false, true}) {
        HCLocalAssembler assembler;
        assembler.kmerSizes = &sizes;
        auto r = assembler.createGraph(a.input, *a.refHap, 15, false, false, after);
        EXPECT_EQ(r != nullptr, after) << "after " << after;
        if (r) {
            EXPECT_EQ(r->status, AssemblyResult::ASSEMBLED_VARIATION);
        }
    }
}

// An SNP and a 3-base deletion carried by reads: both haplotypes come back with their CIGARs.
TEST(HCLocalAssembler, AssemblesVariantHaplotypes) {
    std::mt19937 rng(9);
    Assembly a(randomBases(rng, 200));
    std::string snp = a.ref;
    snp[80] = snp[80] == 'A' ? 'G' : 'A';
    std::string del = a.ref;
    del.erase(140, 3);
    for (const std::string* h : {&a.ref, &snp, &del})
        for (size_t start = 0; start + 100 <= h->size(); start += 20) a.read(h->substr(start, 100), 2);
    const std::vector<int> sizes{10, 25};
    HCLocalAssembler assembler;
    assembler.kmerSizes = &sizes;
    AssemblyResultSet set;
    assembler.runLocalAssembly_(a.input, *a.refHap, set);
    std::map<std::string, std::string> cigars;
    for (const Haplotype* h : set.haplotypes())
        cigars[std::string(h->bases, h->length)] = cigarVectorToString(h->cigar);
    EXPECT_EQ(set.haplotypes()[0]->isReference, true);
    EXPECT_EQ(cigars[snp], "200M");
    EXPECT_EQ(cigars[del], "140M3D57M");
}

// Debug bit 4 dumps every stage of every k-mer size on standard error, each a graph dot
// accepts; without it nothing is written.
TEST(HCLocalAssembler, DebugDumpsParseWithDot) {
    std::mt19937 rng(9);
    Assembly a(randomBases(rng, 120));
    std::string snp = a.ref;
    snp[60] = snp[60] == 'A' ? 'G' : 'A';
    for (const std::string* h : {&a.ref, &snp})
        for (size_t start = 0; start + 60 <= h->size(); start += 10) a.read(h->substr(start, 60), 2);
    const std::vector<int> sizes{10, 25};
    for (int flags : {0, 4}) {
        HCLocalAssembler assembler;
        assembler.kmerSizes = &sizes;
        assembler.debugFlags = flags;
        AssemblyResultSet set;
        const std::string text =
            hxtest::captureStderr([&] { assembler.runLocalAssembly_(a.input, *a.refHap, set); });
        EXPECT_EQ(set.size(), 2u);
        if (flags == 0) {
            EXPECT_EQ(text, "");
            continue;
        }
        const auto dumps = hxtest::splitDumps(text);
        std::set<std::string> names;
        for (const auto& d : dumps) names.insert(d.first);
        for (const char* stage : {"0.0.raw_readthreading_graph", "0.0.pruneLowWeightChains",
                                  "0.0.recoverDanglingTails", "0.0.recoverDanglingHeads",
                                  "0.1.cleaned_readthreading_graph", "0.1.initial_seqgraph", "0.2.initial_seqgraph"})
            for (int k : sizes) {
                const std::string name =
                    "chr1:1001-1120-sequenceGraph." + std::to_string(k) + "." + stage + ".dot";
                EXPECT_EQ(names.count(name), 1u) << name;
            }
        EXPECT_EQ(names.count("sequenceGraph.25.5.final.dot"), 1u);
        hxtest::TempDir dir;
        std::string files;
        for (size_t i = 0; i < dumps.size(); ++i) {
            hxtest::writeFile(dir.file(std::to_string(i) + ".dot"), dumps[i].second);
            files += " " + dir.file(std::to_string(i) + ".dot");
        }
        const hxtest::CommandResult r = hxtest::run("dot -Tcanon -o /dev/null" + files);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// The committed 30x slice through the region harness.
class ReadThreadingRegions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new hxtest::TempDir;
        const hxtest::CommandResult r = hxtest::run(
            script("make_windows.py") + " " + shellQuote(path("germline.truth.vcf.gz")) + " " +
            shellQuote(path("confident.bed")) + " " + shellQuote(path("ref.fa")) + " " +
            shellQuote(dir_->file("windows.tsv")) + " " + shellQuote(dir_->file("truth.fa")));
        ASSERT_EQ(r.status, 0) << r.err;
        // A few dozen windows are enough to tell engines apart.
        std::istringstream all(hxtest::readFile(dir_->file("windows.tsv")));
        std::string line, head;
        for (int i = 0; i < 30 && std::getline(all, line); ++i) head += line + "\n";
        hxtest::writeFile(dir_->file("head.tsv"), head);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const char* name) { return hxtest::dataPath(std::string("sim30/") + name); }
    static std::string script(const char* name) {
        return std::string("/usr/bin/python3 ") + HX_REGION_HARNESS_SCRIPTS + "/" + name;
    }
    static harness::Options options(int threads) {
        harness::Options o;
        o.reference = path("ref.fa");
        o.bam = path("SIM001.bam");
        o.windows = dir_->file("windows.tsv");
        o.threads = threads;
        return o;
    }
    static std::map<std::string, long> score(const std::string& output, std::vector<std::string>* misses) {
        const std::string out = dir_->file("scored.tsv");
        hxtest::writeFile(out, output);
        const hxtest::CommandResult r =
            hxtest::run(script("score.py") + " " + shellQuote(dir_->file("windows.tsv")) + " " + shellQuote(out) +
                        " " + shellQuote(path("germline.truth.vcf.gz")) + " " + shellQuote(path("ref.fa")));
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, long> v;
        std::istringstream in(r.out);
        std::string key, rest;
        while (in >> key && std::getline(in, rest)) {
            if (key == "miss") {
                if (misses) misses->push_back(rest);
                continue;
            }
            v[key] = std::stol(rest);
        }
        return v;
    }
    static hxtest::TempDir* dir_;
};

hxtest::TempDir* ReadThreadingRegions::dir_ = nullptr;

// Checks every result set for its reference haplotype before the harness trims it.
class CheckedAssembler : public harness::ReadThreadingAssembler {
public:
    void assemble(const harness::Region& region, AssemblyResultSet& result) override {
        ReadThreadingAssembler::assemble(region, result);
        const Haplotype* ref = result.refHaplotype();
        if (!ref || std::string(ref->bases, ref->length) != region.refBases) ++missingReference;
    }
    std::atomic<int> missingReference{0};
};

TEST_F(ReadThreadingRegions, RecallsTruthAtLeastAsWellAsFreebayes) {
    CheckedAssembler assembler;
    std::ostringstream one, eight;
    harness::Harness(options(1)).run(assembler, one);
    harness::Harness h8(options(8));
    h8.run(assembler, eight);
    EXPECT_EQ(one.str(), eight.str());
    EXPECT_EQ(assembler.missingReference.load(), 0);

    // Exactly one reference among the trimmed haplotypes of a window.
    std::map<std::string, int> refs;
    std::istringstream lines(one.str());
    std::string line;
    while (std::getline(lines, line)) {
        const std::string window = line.substr(0, line.find('\t'));
        refs[window] += line.compare(window.size(), 3, "\t1\t") == 0;
    }
    for (const auto& [window, n] : refs) EXPECT_EQ(n, 1) << window;

    std::vector<std::string> misses;
    auto v = score(one.str(), &misses);
    for (const std::string& m : misses) std::cout << "miss" << m << "\n";
    std::cout << "snp " << v["snp_recalled"] << "/" << v["snp_truth"] << " indel " << v["indel_recalled"] << "/"
              << v["indel_truth"] << " haplotypes " << v["hap_recalled"] << "/" << v["hap_truth"] << " controls "
              << v["control_ref_only"] << "/" << v["control_windows"] << "\n";
    EXPECT_GT(v["snp_truth"], 50);
    EXPECT_GE(v["snp_recalled"] * 1000, v["snp_truth"] * 995);
    EXPECT_GT(v["indel_truth"], 5);
    EXPECT_GE(v["indel_recalled"] * 100, v["indel_truth"] * 98);
    EXPECT_GE(v["hap_recalled"] * 100, v["hap_truth"] * 95);
    EXPECT_EQ(v["ref_equal"], v["ref_checked"]);
    EXPECT_GT(v["control_windows"], 5);
    EXPECT_GE(v["control_ref_only"] * 10, v["control_windows"] * 9);

    // freebayes over the active windows, atomised, as one pseudo-window of events.
    std::string bed;
    for (const harness::Window& w : h8.windows())
        if (!w.control) bed += w.contig + "\t" + std::to_string(w.activeStart) + "\t" + std::to_string(w.activeEnd) + "\n";
    hxtest::writeFile(dir_->file("active.bed"), bed);
    const hxtest::CommandResult fb = hxtest::run(
        "freebayes -f " + shellQuote(path("ref.fa")) + " -t " + shellQuote(dir_->file("active.bed")) + " " +
        shellQuote(path("SIM001.bam")) + " | bcftools norm -f " + shellQuote(path("ref.fa")) + " -a -m -any");
    ASSERT_EQ(fb.status, 0) << fb.err;
    std::string pseudo;
    std::istringstream records(fb.out);
    while (std::getline(records, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string contig, pos, id, ref, alt;
        f >> contig >> pos >> id >> ref >> alt;
        pseudo += "fb\t0\t" + contig + ":1-10\t.\t" + pos + ":" + ref + ":" + alt + "\tN\n";
    }
    auto theirs = score(pseudo, nullptr);
    std::cout << "freebayes snp " << theirs["snp_recalled"] << " indel " << theirs["indel_recalled"] << "\n";
    EXPECT_GE(v["snp_recalled"], theirs["snp_recalled"]);
    EXPECT_GE(v["indel_recalled"], theirs["indel_recalled"]);
}

// Every Smith-Waterman engine gives the same haplotypes, CIGARs and scores.
TEST_F(ReadThreadingRegions, SameOutputForEverySmithWatermanEngine) {
    const std::string base = std::string(HX_REGION_HARNESS_PATH) + " --read-threading -t 2 --ref " +
                             shellQuote(path("ref.fa")) + " --bam " + shellQuote(path("SIM001.bam")) +
                             " --windows " + shellQuote(dir_->file("head.tsv"));
    std::string first;
    for (const char* engine : {"orig", "base-ra", "base-ar", "sse2-ra", "sse2-ar", "sse4-ra", "sse4-ar"}) {
        const hxtest::CommandResult r = hxtest::run(std::string("swimpl=") + engine + " " + base);
        ASSERT_EQ(r.status, 0) << engine << r.err;
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first) << engine;
    }
    EXPECT_NE(first, "");
}

// No state is carried from one assembly to the next: a window assembled first or after a
// thousand others on the same thread gives the same haplotypes, scores and CIGARs.
TEST_F(ReadThreadingRegions, NoStateCarriedBetweenAssemblies) {
    harness::Harness h(options(1));
    harness::ReadThreadingAssembler assembler;
    auto describe = [&](const harness::Region& region) {
        AssemblyResultSet set;
        assembler.assemble(region, set);
        std::ostringstream text;
        for (const Haplotype* hap : set.haplotypes()) text << hap->toString(true) << "\n";
        return text.str();
    };
    const auto& regions = h.regions();
    ASSERT_GT(regions.size(), 50u);
    std::vector<std::string> alone;
    for (size_t i = 0; i < 3; ++i) alone.push_back(describe(*regions[i]));
    for (int n = 0; n < 1000; ++n) describe(*regions[3 + size_t(n) % (regions.size() - 3)]);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(describe(*regions[i]), alone[i]) << i;
}

}  // namespace
