// The multi-k-mer assembler's parts against independent oracles: parameter derivation and
// depth adaptation against scipy's binomial and Poisson distributions, candidate ranking,
// read resampling, CIGAR normalisation and whole assemblies of hand-made regions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "support/TestSupport.h"

namespace {

// Exact decimal text of a double for the oracle scripts.
std::string num(double v) {
    char buf[64];
    // %.17g prints enough digits for Python to read back exactly the same double.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Runs a script with Debian's Python (scipy) and returns the numbers it prints.
std::vector<double> pythonNumbers(const std::string& script) {
    hxtest::TempDir dir;
    const std::string path = dir.file("oracle.py");
    hxtest::writeFile(path, script);
    // A nonzero exit status fails the test and shows the script's stderr.
    const hxtest::CommandResult r = hxtest::run("/usr/bin/python3 " + hxtest::shellQuote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<double> values;
    std::istringstream in(r.out);
    double v;
    while (in >> v) values.push_back(v);
    return values;
}

// derive fills the Param through its reference argument; this wraps it to return one by value.
MultiKmerAssembler::Param derived(int k, int pf, double af, double rate, double len) {
    MultiKmerAssembler::Param p;
    MultiKmerAssembler::Param::derive(k, pf, p, af, rate, len);
    return p;
}

}  // namespace

TEST(MultiKmerParamTest, BinomialTailMatchesScipy) {
    struct Case {
        int n, m;
        double p;
    };
    // Each case is n trials, count m and probability p; m 0 is clamped so the oracle takes the cdf
    // at 0.
    const std::vector<Case> cases = {{100, 2, 0.21875}, {50, 5, 0.1}, {1000, 15, 0.05}, {30, 1, 0.3}, {200, 0, 0.2}};
    std::string script = "from scipy.stats import binom\nimport math\n";
    for (const Case& c : cases)
        script += "print(binom.logcdf(" + std::to_string(std::max(c.m - 1, 0)) + ", " + std::to_string(c.n) + ", " +
                  num(c.p) + ") / math.log(10))\n";
    const std::vector<double> expected = pythonNumbers(script);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_NEAR(binomialLowerTail(cases[i].n, cases[i].m, std::log10(cases[i].p)), expected[i], 1e-3) << i;
}

TEST(MultiKmerParamTest, DeriveMatchesScipy) {
    struct Case {
        int k, pf;
        double af, rate, len;
    };
    const std::vector<Case> cases = {{10, 2, 0.25, 1e-9, 80}, {10, 2, 0.25, 0.01, 80}, {25, 3, 0.5, 1e-6, 150},
                                     {10, 1, 0.25, 1e-9, 80}, {10, 0, 0.125, 1e-4, 100}};
    // The oracle depth starts at 10 and rises by 5 while the log10 binomial tail at p = af * (len
    // - k) / len is still at or above log10 of the rate; z starts at 3 and rises by 0.2 until the
    // normal survival falls below the rate. Worked: k 10, af 0.25 and len 80 give p = 0.25 * 70 /
    // 80 = 0.21875.
    std::string script =
        "from scipy.stats import binom, norm\nimport math\n"
        "def derive(k, pf, af, rate, rl):\n"
        "    p = af * (rl - k) / rl; m = max(pf, 1); d = 10\n"
        "    while binom.logcdf(m - 1, d, p) / math.log(10) >= math.log10(rate): d += 5\n"
        "    z = 3.0\n"
        "    while not norm.sf(z) < rate: z += 0.2\n"
        "    print(d, z)\n";
    for (const Case& c : cases)
        script += "derive(" + std::to_string(c.k) + "," + std::to_string(c.pf) + "," + num(c.af) + "," + num(c.rate) +
                  "," + num(c.len) + ")\n";
    const std::vector<double> expected = pythonNumbers(script);
    ASSERT_EQ(expected.size(), 2 * cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto p = derived(c.k, c.pf, c.af, c.rate, c.len);
        // The oracle prints the depth as a float, so it is truncated to int for the comparison.
        EXPECT_EQ(p.depthThreshold, int(expected[2 * i])) << i;
        EXPECT_NEAR(p.z, expected[2 * i + 1], 1e-9) << i;
        EXPECT_DOUBLE_EQ(p.log10MissingRate, std::log10(c.rate));
    }
    // The germline defaults, and a rate already passed at z 3.
    EXPECT_EQ(derived(10, 2, 0.25, 1e-9, 80).depthThreshold, 100);
    EXPECT_NEAR(derived(10, 2, 0.25, 1e-9, 80).z, 6.0, 1e-9);
    // The normal survival at 3 is about 0.00135, already below 0.01, so z never moves from 3.
    EXPECT_DOUBLE_EQ(derived(10, 2, 0.25, 0.01, 80).z, 3.0);
}

TEST(MultiKmerParamTest, DeriveEndsForEveryRateAndRefusesBadOnes) {
    // Rates so small that 1 - rate rounds to 1, and allele fractions of huge ploidies.
    EXPECT_GT(derived(10, 2, 0.25, 1e-20, 80).z, 9.0);
    EXPECT_GT(derived(10, 2, 0.25, 1e-300, 80).z, 30.0);
    // An allele fraction of 1e-9 makes p tiny, so the depth search runs into the cap.
    EXPECT_EQ(derived(10, 2, 1e-9, 1e-9, 80).depthThreshold, MultiKmerAssembler::kMaxDepthThreshold);
    // Zero, negative, one and above, and NaN must each throw an InvalidArgument naming the missing
    // rate; reaching ADD_FAILURE means nothing was thrown.
    for (double rate : {0.0, -1e-9, 1.0, 2.0, std::nan("")}) {
        MultiKmerAssembler::Param p;
        try {
            MultiKmerAssembler::Param::derive(10, 2, p, 0.25, rate, 80);
            ADD_FAILURE() << rate;
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find("missing rate"), std::string::npos) << e.what();
        }
    }
    MultiKmerAssembler::Param p;
    EXPECT_THROW(MultiKmerAssembler::Param::derive(10, 2, p, 0.0, 1e-9, 80), InvalidArgument);
    // With a read length of 10 equal to k, the oracle's p would be 0.
    EXPECT_THROW(MultiKmerAssembler::Param::derive(10, 2, p, 0.25, 1e-9, 10), InvalidArgument);
}

TEST(MultiKmerParamTest, AdaptToDepthMatchesScipy) {
    struct Case {
        int minDp, readLen, k, pf;
    };
    const std::vector<Case> cases = {{50, 100, 10, 2},  {100, 100, 10, 2}, {200, 100, 10, 2}, {400, 100, 10, 2},
                                     {1000, 100, 10, 2}, {1000, 150, 10, 2}, {300, 100, 25, 3}, {5000, 100, 10, 2}};
    const auto param = derived(10, 2, 0.25, 1e-9, 80);
    // The oracle keeps k and the prune factor below the depth threshold. Otherwise it raises k by
    // 5 while 0.6 * L > k and the tail at p = (L - 5 - k) * af / L is at most log10 of the rate.
    // It then takes the prune factor from a Poisson quantile when the mean is below 100, or from a
    // normal bound above that, capped at 15 and never below the starting value.
    std::string script =
        "from scipy.stats import binom, poisson\nimport math\n"
        "def adapt(dp, L, k, pf, af, rate, z, thr):\n"
        "    if dp < thr: return k, pf\n"
        "    while 0.6 * L > k:\n"
        "        p = (L - 5 - k) * af / L\n"
        "        if binom.logcdf(max(pf - 1, 0), dp, p) / math.log(10) > math.log10(rate): return k, pf\n"
        "        k += 5\n"
        "    c = (L - k) * af / L; mean = dp * c\n"
        "    count = int(poisson.ppf(rate, mean)) if mean < 100 else int(mean - z * math.sqrt((1 - c) * mean))\n"
        "    return k, max(pf, min(15, count))\n";
    for (const Case& c : cases)
        script += "print(*adapt(" + std::to_string(c.minDp) + "," + std::to_string(c.readLen) + "," +
                  std::to_string(c.k) + "," + std::to_string(c.pf) + ",0.25,1e-9," + num(param.z) + "," +
                  std::to_string(param.depthThreshold) + "))\n";
    const std::vector<double> expected = pythonNumbers(script);
    ASSERT_EQ(expected.size(), 2 * cases.size());
    int changedPrune = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Worked: the first case's depth of 50 is under the germline threshold of 100, so k 10 and
        // prune factor 2 must stay.
        MultiKmerAssembler a(param, cases[i].minDp);
        a.minKmerSize = cases[i].k;
        a.pruneFactor = cases[i].pf;
        a.adaptToDepth(cases[i].readLen);
        EXPECT_EQ(a.minKmerSize, int(expected[2 * i])) << i;
        EXPECT_EQ(a.pruneFactor, int(expected[2 * i + 1])) << i;
        // For L 100 the bound on k is 60, which is 0.6 * L; for L 150 it becomes 90.
        EXPECT_LE(a.minKmerSize, 60 + (cases[i].readLen - 100));
        EXPECT_LE(a.pruneFactor, 15);
        changedPrune += a.pruneFactor != cases[i].pf;
    }
    // At least one case must raise the prune factor, so the Poisson and normal branches are
    // exercised.
    EXPECT_GT(changedPrune, 0);
    // No clips (average 0) and reads too short for a k-mer with margin change nothing.
    for (const auto& [k, len] : std::vector<std::pair<int, int>>{{10, 0}, {5, 10}}) {
        MultiKmerAssembler a(param, 1000);
        a.minKmerSize = k;
        a.adaptToDepth(len);
        EXPECT_EQ(a.minKmerSize, k) << len;
        EXPECT_EQ(a.pruneFactor, 2) << len;
    }
}

namespace {

struct Sequences {
    std::vector<std::string> texts;
    AssemblyInput input;
    void add(const std::string& s) { texts.push_back(s); }
    // Pointers are taken once every text is in place.
    AssemblyInput& build(const std::vector<int>& counts) {
        // Clearing first lets build run again with new counts; counts[i] goes with texts[i].
        input.sequences.clear();
        for (size_t i = 0; i < texts.size(); ++i)
            input.add("s", kUnnamedSample, texts[i].c_str(), 0, int32_t(texts[i].size()), counts[i], false);
        return input;
    }
};

std::vector<int> order(const std::vector<HapCoverInfo>& info) {
    std::vector<int> out;
    // Lists the haplotype indexes in the order the ranking put them.
    for (const auto& i : info) out.push_back(i.hapIndex);
    return out;
}

}  // namespace

TEST(EvaluateHapsTest, RanksByUniqueCover) {
    // Worked: haplotype 1 holds AAAAC, AACCC and CCCCG for a cover of 3, haplotype 0 holds GGGGT
    // and TTTCC for 2, and haplotype 2 holds GTACG for 1, so the covers together reach 6.
    const std::vector<const char*> haps = {"GGGGTTTTCC", "AAAACCCCGG", "ACGTACGTAA"};
    Sequences s;
    for (const char* t : {"AAAAC", "AACCC", "CCCCG", "GGGGT", "TTTCC", "GTACG"}) s.add(t);
    std::vector<HapCoverInfo> info;
    evaluateHaps(s.build({1, 1, 1, 1, 1, 1}), haps, info);
    EXPECT_EQ(order(info), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(info[0].initialUniqueCover, 3);
    EXPECT_EQ(info.back().cumulativeUniqueCover, 6);

    // Two equal haplotypes share every sequence; removing the first makes the second unique.
    const std::vector<const char*> twins = {"AAAACCCCGG", "AAAACCCCGG", "GGGGTTTTCC"};
    evaluateHaps(s.build({1, 1, 1, 1, 1, 1}), twins, info);
    // Index 1 comes first although its initial unique cover is 0 and index 2 starts at 2.
    EXPECT_EQ(order(info), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(info[0].initialUniqueCover, 0);
    EXPECT_EQ(info[0].uniqueCover, 3);

    // A given allele (count 1000) in one haplotype puts it first.
    evaluateHaps(s.build({1, 1, 1, 1, 1, 1000}), haps, info);
    EXPECT_EQ(info[0].hapIndex, 2);
    // The count of 1000 weighs its sequence, so a single sequence outranks all the others.
    EXPECT_GE(info[0].initialUniqueCover, 1000);

    // No sequences: reverse index order, all covers 0.
    AssemblyInput empty;
    evaluateHaps(empty, haps, info);
    // With all covers tied at 0, the higher index is ranked first.
    EXPECT_EQ(order(info), (std::vector<int>{2, 1, 0}));
    for (const auto& i : info) EXPECT_EQ(i.totalCover + i.uniqueCover + i.cumulativeUniqueCover, 0);
}

namespace {

// Reads of length 100, perPosition of them starting at each of positions consecutive bases.
struct ClipFixture {
    std::vector<std::unique_ptr<Read>> reads;
    std::vector<ReadClip> clips;
    // Each clip's start, sloc, equals its read's pos, so clips can be grouped by start.
    ClipFixture(int positions, int perPosition) {
        for (int p = 0; p < positions; ++p)
            for (int i = 0; i < perPosition; ++i) {
                reads.push_back(std::make_unique<Read>());
                reads.back()->pos = 1000 + p;
                reads.back()->len = 100;
                ReadClip c;
                c.read = reads.back().get();
                c.sloc = uint32_t(1000 + p);
                clips.push_back(c);
            }
    }
};

std::vector<const Read*> readsOf(const std::vector<ReadClip>& clips) {
    std::vector<const Read*> out;
    for (const auto& c : clips) out.push_back(c.read);
    return out;
}

}  // namespace

TEST(ResampleReadClipsTest, KeepsAnEvenReproducibleShare) {
    // 100 starts with 30 reads each make 3000 clips.
    ClipFixture f(100, 30);
    std::vector<ReadClip> out, again;
    resampleReadClips(f.clips, out, 100, 1000);
    // With arguments 100 and 1000, the 3000 clips come down to 2000, exactly 20 at each start.
    ASSERT_EQ(out.size(), 2000u);
    std::vector<int> perStart(100, 0);
    for (const auto& c : out) ++perStart[size_t(c.read->pos - 1000)];
    for (int n : perStart) EXPECT_EQ(n, 20);
    const std::vector<const Read*> kept = readsOf(out);
    // No clip is kept twice.
    EXPECT_EQ(std::set<const Read*>(kept.begin(), kept.end()).size(), 2000u);
    resampleReadClips(f.clips, again, 100, 1000);
    // A second call on the same input picks the same reads in the same order.
    EXPECT_EQ(readsOf(out), readsOf(again));

    // A target below the bin count still keeps one clip per start.
    resampleReadClips(f.clips, out, 100, 50);
    EXPECT_EQ(out.size(), 100u);
    // Targets at or above the clip count copy everything in order, also past 32 bits.
    ClipFixture small(100, 3);
    for (int depth : {1000, 30000000}) {
        resampleReadClips(small.clips, out, 100, depth);
        EXPECT_EQ(readsOf(out), readsOf(small.clips)) << depth;
    }
    // An empty input leaves out empty, so out is cleared rather than appended to.
    resampleReadClips({}, out, 100, 1000);
    EXPECT_TRUE(out.empty());
}

namespace {

std::unique_ptr<Haplotype> referenceHaplotype(const std::string& bases, int start) {
    // The haplotype is handed the string's buffer; loc spans start to start plus length, with one
    // M covering every base.
    auto h = std::make_unique<Haplotype>(bases.data(), bases.size(), true);
    h->loc = GenomeLoc("chr1", start, start + int(bases.size()));
    h->cigar = Cigar{cigarElement(CIGAR_M, uint32_t(bases.size()))};
    return h;
}

}  // namespace

TEST(NormalizeHapCigarTest, RebuildsFromBaseComparison) {
    const std::string ref = "ACGTACGTACGTTTTTGGGGCCCCAAAA";
    const auto refHap = referenceHaplotype(ref, 100);
    struct Case {
        std::string hap, cigar;
        int start;
        std::string expected;
        int newStart, newEnd;
    };
    std::string snp = ref;
    snp[5] = 'T';
    // Two bases are inserted after base 10 and, at 684, the first two bases are replaced; 683
    // drops bases 8 and 9.
    const std::string ins = ref.substr(0, 10) + "TT" + ref.substr(10);
    const std::string del = ref.substr(0, 8) + ref.substr(10);
    const std::string head = "GG" + ref.substr(2);
    const std::string tail = ref.substr(0, 26) + "CC";
    const std::vector<Case> cases = {
        {snp, "28M", 100, "28M", 100, 128},
        {ins, "10M2I18M", 100, "10M2I18M", 100, 128},
        {del, "8M2D18M", 100, "8M2D18M", 100, 128},
        {head, "28M", 100, "2S26M", 102, 128},
        {tail, "28M", 100, "26M2S", 100, 126},
        {ref.substr(4), "24M", 104, "24M", 104, 128},
    };
    for (const Case& c : cases) {
        Cigar cigar = parseCigarString(c.cigar);
        // end starts at 0 and is set by the call from the rebuilt alignment.
        int start = c.start, end = 0;
        // A mismatching head or tail becomes a soft clip and moves start or end past it: GG at the
        // front gives 2S26M from 102.
        normalizeHapCigar(cigar, c.hap.data(), int32_t(c.hap.size()), start, end, *refHap);
        EXPECT_EQ(cigarVectorToString(cigar), c.expected) << c.cigar;
        EXPECT_EQ(start, c.newStart) << c.cigar;
        EXPECT_EQ(end, c.newEnd) << c.cigar;
    }
}

namespace {

// Spells a haplotype from the reference through its CIGAR: the check every added haplotype
// must pass.
std::string spell(const Haplotype& h, const std::string& ref, int refStart) {
    std::string out;
    // r walks the reference from the haplotype's offset, q walks the haplotype's own bases.
    int r = h.loc.start - refStart, q = 0;
    for (uint32_t e : h.cigar) {
        const uint32_t op = cigarOp(e), n = cigarLen(e);
        if (op == CIGAR_M) {
            out += std::string(h.bases + q, n);
            for (uint32_t i = 0; i < n; ++i) {
                // An M run that reaches past the end of ref returns <outside>, so the comparison
                // with the bases fails.
                if (r + int(i) >= int(ref.size())) return "<outside>";
            }
            q += int(n);
            r += int(n);
        } else if (op == CIGAR_I || op == CIGAR_S) {
            out += std::string(h.bases + q, n);
            q += int(n);
        } else if (op == CIGAR_D) {
            r += int(n);
        }
    }
    return out;
}

std::string randomBases(size_t n, unsigned seed) {
    // A fresh generator per call means the same seed always gives the same bases.
    std::mt19937 rng(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
    return s;
}

// Reads of readLen bases every step bases over each haplotype, copies times.
struct TiledReads {
    std::vector<std::string> texts;
    void tile(const std::string& hap, int readLen, int step, int copies) {
        for (int c = 0; c < copies; ++c)
            for (size_t p = 0; p + size_t(readLen) <= hap.size(); p += size_t(step)) texts.push_back(hap.substr(p, size_t(readLen)));
    }
    std::unique_ptr<AssemblyInput> input(const Haplotype& ref) const {
        auto in = std::make_unique<AssemblyInput>();
        // The reference goes in first with count 1 and the reference flag set; reads follow with
        // count 1. The pointers point into texts, so this object must outlive the input.
        in->add("ref", kUnnamedSample, ref.bases, 0, int32_t(ref.length), 1, true);
        for (const auto& t : texts) in->add("read", kUnnamedSample, t.c_str(), 0, int32_t(t.size()), 1, false);
        return in;
    }
};

std::set<std::string> basesOf(const AssemblyResultSet& set) {
    std::set<std::string> out;
    // A set compares the assembled bases without regard to order or duplicates.
    for (const Haplotype* h : set.haplotypes()) out.insert(std::string(h->bases, h->length));
    return out;
}

MultiKmerAssembler makeAssembler() {
    MultiKmerAssembler::Param p;
    MultiKmerAssembler::Param::derive(10, 2, p, 0.25, 1e-9, 80);
    // 30 is the minimum depth, as in the adaptation test; min and max k are then both pinned to
    // 10.
    MultiKmerAssembler a(p, 30);
    a.minKmerSize = a.maxKmerSize = 10;
    a.pruneFactor = 2;
    return a;
}

}  // namespace

TEST(MultiKmerAssemblerTest, TandemRepeatGrowsUntilAcyclicAndYieldsBothAlleles) {
    // Five copies of a 6-base unit cycle at k 10; the alternative allele drops one copy.
    const std::string left = randomBases(90, 1), right = randomBases(90, 2), unit = "ACGTTG";
    std::string refBases = left, alt = left;
    // Five copies of the 6-base unit make 30 repeated bases, so 10-mers inside the repeat recur
    // every 6 bases and close a cycle at k 10.
    for (int i = 0; i < 5; ++i) refBases += unit;
    for (int i = 0; i < 4; ++i) alt += unit;
    refBases += right;
    alt += right;
    const auto ref = referenceHaplotype(refBases, 5000);
    TiledReads reads;
    reads.tile(refBases, 60, 3, 3);
    reads.tile(alt, 60, 3, 3);
    const auto input = reads.input(*ref);

    MultiKmerAssembler a = makeAssembler();
    a.maxKmerSize = 10;
    auto assembled = a.assembleKmerPaths(*input, *ref);
    ASSERT_EQ(assembled->status, MultiKmerAssemblyResult::ASSEMBLED_VARIATION);
    // The graph that was finally kept has k above 10 although maxKmerSize is 10, and it has no
    // cycles.
    EXPECT_GT(assembled->pGraph_->k, 10);
    EXPECT_FALSE(assembled->pGraph_->markLoops());

    for (bool coalign : {false, true}) {
        SCOPED_TRACE(coalign ? "co-alignment" : "batch alignment");
        MultiKmerAssembler b = makeAssembler();
        b.coalignHaplotypes = coalign;
        AssemblyResultSet set;
        b.runLocalAssembly_(*input, *ref, set);
        ASSERT_GE(set.size(), 2u);
        // The reference haplotype must come first in the set.
        EXPECT_TRUE(set.haplotypes()[0]->isReference);
        const auto got = basesOf(set);
        EXPECT_TRUE(got.count(refBases));
        EXPECT_TRUE(got.count(alt));
        for (const Haplotype* h : set.haplotypes()) {
            EXPECT_EQ(spell(*h, refBases, 5000), std::string(h->bases, h->length)) << cigarVectorToString(h->cigar);
            if (std::string(h->bases, h->length) == alt) {
                // The alternative spans all 210 reference bases but only 204 of its own, so its
                // alignment must carry the 6-base drop.
                EXPECT_EQ(h->cigar.getReferenceLength(), refBases.size());
                EXPECT_EQ(h->cigar.getReadLength(), alt.size());
            }
        }
    }
}

TEST(MultiKmerAssemblerTest, SnpAndDeletionBatchAndCoaligned) {
    const std::string refBases = randomBases(240, 3);
    std::string snp = refBases;
    // Base 80 is forced to differ from the reference, whatever it was.
    snp[80] = snp[80] == 'A' ? 'C' : 'A';
    // Bases 150 to 157 are removed, leaving 240 - 158 = 82 after the gap, as in 150M8D82M.
    const std::string del = refBases.substr(0, 150) + refBases.substr(158);
    const auto ref = referenceHaplotype(refBases, 700);
    TiledReads reads;
    reads.tile(snp, 70, 2, 2);
    reads.tile(del, 70, 2, 2);
    const auto input = reads.input(*ref);
    for (bool coalign : {false, true}) {
        SCOPED_TRACE(coalign ? "co-alignment" : "batch alignment");
        MultiKmerAssembler a = makeAssembler();
        a.coalignHaplotypes = coalign;
        AssemblyResultSet set;
        a.runLocalAssembly_(*input, *ref, set);
        const auto got = basesOf(set);
        EXPECT_TRUE(got.count(snp));
        EXPECT_TRUE(got.count(del));
        for (const Haplotype* h : set.haplotypes()) {
            const std::string b(h->bases, h->length);
            EXPECT_EQ(spell(*h, refBases, 700), b);
            if (b == snp) {
                EXPECT_EQ(cigarVectorToString(h->cigar), "240M");
            }
            if (b == del) {
                EXPECT_EQ(cigarVectorToString(h->cigar), "150M8D82M");
            }
        }
    }
}

TEST(MultiKmerAssemblerTest, ShortReferenceAndHugeWindowsGiveOnlyTheReference) {
    // Eight bases are fewer than k 10, and with no reads the set must hold only the reference.
    const std::string refBases = randomBases(8, 4);
    const auto ref = referenceHaplotype(refBases, 0);
    TiledReads reads;
    const auto input = reads.input(*ref);
    MultiKmerAssembler a = makeAssembler();
    AssemblyResultSet set;
    a.runLocalAssembly_(*input, *ref, set);
    EXPECT_EQ(set.size(), 1u);

    const std::string big = randomBases(40000, 5);
    const auto bigRef = referenceHaplotype(big, 0);
    const auto bigInput = reads.input(*bigRef);
    MultiKmerAssembler b = makeAssembler();
    testing::internal::CaptureStderr();
    // A 40000-base window makes the assembly fail and report the window size on stderr.
    auto assembled = b.assembleKmerPaths(*bigInput, *bigRef);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(assembled->status, MultiKmerAssemblyResult::FAILED);
    EXPECT_NE(err.find("reference window of 40000 bases"), std::string::npos) << err;
}

TEST(MultiKmerAssemblerTest, PathBoundKeepsOnlyTheReference) {
    // Thirty bubbles in a row: 2^30 paths.
    const auto ref = referenceHaplotype(randomBases(200, 6), 0);
    MultiKmerAssemblyResult result;
    // The status is preset to assembled variation, so buildHaplotypes goes on to walk the graph.
    result.status = MultiKmerAssemblyResult::ASSEMBLED_VARIATION;
    result.pGraph_ = std::make_unique<GRAPH::KmerPathGraph>();
    GRAPH::KmerPathGraph& g = *result.pGraph_;
    g.k = 3;
    g.kmers.resize(31);
    for (int i = 0; i < 30; ++i) {
        // Each of the 30 bubbles doubles the number of paths, past the bound of 10000.
        g.addPath(i, i + 1, "ACGAACG", 1);
        g.addPath(i, i + 1, "ACGTACG", 0);
    }
    MultiKmerAssembler a = makeAssembler();
    AssemblyResultSet set;
    set.add(ref.get());
    TiledReads reads;
    testing::internal::CaptureStderr();
    a.buildHaplotypes(result, *ref, set, *reads.input(*ref));
    const std::string err = testing::internal::GetCapturedStderr();
    // The set still holds only the reference that was added before the call, and a warning names
    // the bound.
    EXPECT_EQ(set.size(), 1u);
    EXPECT_NE(err.find("WARN"), std::string::npos) << err;
    EXPECT_NE(err.find("more than 10000 candidate paths"), std::string::npos) << err;
}
