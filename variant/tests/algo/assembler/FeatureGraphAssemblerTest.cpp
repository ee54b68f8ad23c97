// The feature-graph assembler end to end on hand-made reads: the branches by number of
// feature sites, the reference first, scores and order, the CIGAR of built haplotypes, and
// debug output that never changes the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/FeatureGraphTestSupport.h"
#include "algo/assembler/HaplotypeCigar.h"

namespace {

using fgtest::FeatureRegion;
using fgtest::otherBase;

// Bases of the region with edits: "p:X" puts base X at p, "p:-" deletes p, "p:+XY" inserts
// XY before p.
std::string spell(const FeatureRegion& r, int from, int to, const std::vector<std::string>& edits) {
    // Each position in [from, to) gives its reference base unless an edit names it. Edits are
    // matched by the integer before the colon and apply in list order, each to the result of the
    // previous one, so "1010:+GG" turns base X at 1010 into "GGX".
    std::string out;
    for (int p = from; p < to; ++p) {
        std::string base = r.at(p, 1);
        for (const std::string& e : edits) {
            const size_t colon = e.find(':');
            if (std::stoi(e.substr(0, colon)) != p) continue;
            const std::string what = e.substr(colon + 1);
            // A deletion leaves an empty string, so nothing is appended for p. An insertion is
            // prepended, so its bases come before p, the same I-before-M order the CIGAR loop in
            // BranchesByFeatureSiteCount builds.
            if (what == "-")
                base.clear();
            else if (what[0] == '+')
                base = what.substr(1) + base;
            else
                base = what;
        }
        out += base;
    }
    return out;
}

// p is an absolute position, so p - r.start indexes r.ref; the result is the single base otherBase
// gives for the reference base there.
std::string alt(const FeatureRegion& r, int p) { return std::string(1, otherBase(r.ref[size_t(p - r.start)])); }

// Parallel vectors with one entry per output haplotype, in the order the assembler returned them.
struct Result {
    std::vector<std::string> bases;
    std::vector<double> scores;
    std::vector<bool> isRef;
    std::vector<std::string> cigars;
};

// A new assembler is built for each call with the given debug flags and stream. Every returned
// haplotype must span exactly r.start to r.end(), which is checked here for each test.
Result run(const FeatureRegion& r, const FeatureGraphParam& param, int debugFlags = 0,
           std::ostream* debug = nullptr) {
    FeatureGraphAssembler assembler(&param, debugFlags, debug);
    AssemblyResultSet out;
    assembler.assemble(*r.refHaplotype, r.clips, out);
    Result res;
    for (const Haplotype* h : out.haplotypes()) {
        res.bases.emplace_back(h->bases, h->length);
        res.scores.push_back(h->score);
        res.isRef.push_back(h->isReference);
        res.cigars.push_back(cigarVectorToString(h->cigar));
        EXPECT_EQ(h->loc.start, r.start);
        EXPECT_EQ(h->loc.end, r.end());
    }
    return res;
}

// Only two reads carry the SNV, each added with the extra "" and 10 arguments, and the output must
// be the reference haplotype alone.
TEST(FeatureGraphAssembler, NoUsableReadsGiveTheReference) {
    FeatureRegion r(40);
    r.add(1005, "30M", spell(r, 1005, 1035, {"1010:" + alt(r, 1010)}), "", 10);
    r.add(1005, "30M", spell(r, 1005, 1035, {"1010:" + alt(r, 1010)}), "", 10);
    const Result res = run(r, FeatureGraphParam());
    ASSERT_EQ(res.bases.size(), 1u);
    EXPECT_TRUE(res.isRef[0]);
    EXPECT_EQ(res.bases[0], r.ref);

    // A one-base region.
    FeatureRegion one(1);
    // The 11-base read starts at 995, so its index-5 base, changed away from the reference, covers
    // the one-base region; the output is the reference and then that single alt base.
    std::string seq = hxtest::randomBases(11, 3);
    seq[5] = otherBase(one.ref[0]);
    for (int i = 0; i < 3; ++i) one.add(995, "11M", seq);
    const Result tiny = run(one, FeatureGraphParam());
    EXPECT_EQ(tiny.bases, (std::vector<std::string>{one.ref, seq.substr(5, 1)}));
}

TEST(FeatureGraphAssembler, BranchesByFeatureSiteCount) {
    const FeatureRegion shape(40);
    const std::string snp = "1010:" + alt(shape, 1010), snp2 = "1020:" + alt(shape, 1020);
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::vector<std::string>>> reads;  // copies, edits
        std::vector<std::vector<std::string>> expected;  // edits of each output, reference first
        std::vector<double> scores;
    };
    // A score of 0 marks an unscored haplotype. In the phased case the scores 4 and 3 equal the
    // copy counts of the two variant reads; the 2 reference-like reads give no extra haplotype.
    const std::vector<Case> cases = {
        {"singles only: one haplotype with all of them", {{3, {snp, "1025:-"}}},
         {{}, {snp, "1025:-"}}, {0, 0}},
        {"one site, three alleles; the reference allele is not added twice",
         {{3, {}}, {3, {snp}}, {3, {"1010:-"}}}, {{}, {"1010:-"}, {snp}}, {0, 0, 0}},
        {"one site, three alleles, and a single in every haplotype",
         {{3, {"1025:-"}}, {3, {snp, "1025:-"}}, {3, {"1010:-", "1025:-"}}},
         {{}, {"1010:-", "1025:-"}, {"1025:-"}, {snp, "1025:-"}}, {0, 0, 0, 0}},
        {"two phased sites: colours scored by support",
         {{4, {snp, snp2}}, {2, {}}, {3, {"1010:+GG", snp2}}},
         {{}, {snp, snp2}, {"1010:+GG", snp2}}, {0, 4, 3}},
    };
    for (const Case& c : cases) {
        FeatureRegion r(40);
        for (const auto& [copies, edits] : c.reads)
            for (int i = 0; i < copies; ++i) {
                const std::string seq = spell(r, 1005, 1035, edits);
                // One M per reference base, I and D where the edits say.
                std::string cigar;
                Cigar built;
                for (int p = 1005; p < 1035; ++p) {
                    std::string what;
                    for (const std::string& e : edits)
                        if (std::stoi(e.substr(0, e.find(':'))) == p) what = e.substr(e.find(':') + 1);
                    if (what == "-") {
                        built.append(CIGAR_D, 1);
                        continue;
                    }
                    if (!what.empty() && what[0] == '+') built.append(CIGAR_I, uint32_t(what.size() - 1));
                    built.append(CIGAR_M, 1);
                }
                r.add(1005, cigarVectorToString(built), seq);
            }
        const Result res = run(r, FeatureGraphParam());
        ASSERT_EQ(res.bases.size(), c.expected.size()) << c.what;
        std::vector<std::string> expected;
        // Expected haplotypes are spelled over the whole 1000 to 1040 window, though the reads
        // cover only 1005 to 1035.
        for (const auto& edits : c.expected) expected.push_back(spell(r, 1000, 1040, edits));
        // Unscored haplotypes after the reference: shorter first, then by bases.
        if (std::all_of(c.scores.begin(), c.scores.end(), [](double v) { return v == 0; }))
            std::sort(expected.begin() + 1, expected.end(), [](const std::string& a, const std::string& b) {
                return a.size() != b.size() ? a.size() < b.size() : a < b;
            });
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(res.bases[i], expected[i]) << c.what << " #" << i;
            EXPECT_EQ(res.isRef[i], i == 0) << c.what << " #" << i;
            EXPECT_DOUBLE_EQ(res.scores[i], c.scores[i]) << c.what << " #" << i;
            // The default CIGAR is the haplotype-to-reference alignment.
            Cigar expected;
            // The reference is the 40-base window, so each output CIGAR must equal a fresh
            // alignment of its bases to the window.
            ASSERT_TRUE(calculateCigar(r.ref.data(), 40, res.bases[i].data(),
                                       int32_t(res.bases[i].size()), expected));
            EXPECT_EQ(res.cigars[i], cigarVectorToString(expected)) << c.what << " #" << i;
        }
    }
}

// Two phased sites plus a single-feature site, used by the limits and debug tests.
FeatureRegion phased() {
    // Four reads carry the phased SNVs at 1010 and 1020 plus the one at 1030; two carry only 1030.
    // The 1030 alt is therefore in every variant read, a single-feature site.
    FeatureRegion r(40);
    const std::string a = "1010:" + alt(r, 1010), b = "1020:" + alt(r, 1020);
    for (int i = 0; i < 4; ++i) r.add(1005, "30M", spell(r, 1005, 1035, {a, b, "1030:" + alt(r, 1030)}));
    for (int i = 0; i < 2; ++i) r.add(1005, "30M", spell(r, 1005, 1035, {"1030:" + alt(r, 1030)}));
    return r;
}

TEST(FeatureGraphAssembler, ColourLimitsLeaveTheReference) {
    const FeatureRegion r = phased();
    FeatureGraphParam none;
    // A cap of 0 haplotypes still leaves the reference.
    none.maxHaplotype = 0;
    EXPECT_EQ(run(r, none).bases.size(), 1u);
    // Every scaffold removed: only the reference, though a single-feature site exists.
    FeatureGraphParam strict;
    // 5 is above the largest read support (4), so no scaffold survives.
    strict.minScaffoldSupport = 5;
    EXPECT_EQ(run(r, strict).bases.size(), 1u);
    FeatureGraphParam all;
    // -1 lifts the cap: the reference, then the two colours scored by their read counts, 4 and
    // then 2.
    all.maxHaplotype = -1;
    const Result res = run(r, all);
    ASSERT_EQ(res.bases.size(), 3u);
    EXPECT_EQ(res.scores, (std::vector<double>{0, 4, 2}));
}

TEST(FeatureGraphAssembler, DebugOutputNeverChangesHaplotypes) {
    const FeatureRegion r = phased();
    FeatureGraphParam param;
    param.extendSoftClip = true;
    const Result quiet = run(r, param);
    std::ostringstream trace;
    // Debug flags 7 with a stream must give the same bases, scores and CIGARs as the silent run;
    // only the trace differs.
    const Result loud = run(r, param, 7, &trace);
    EXPECT_EQ(quiet.bases, loud.bases);
    EXPECT_EQ(quiet.scores, loud.scores);
    EXPECT_EQ(quiet.cigars, loud.cigars);
    const std::string t = trace.str();
    EXPECT_NE(t.find("Single Features at chrT:1030("), std::string::npos) << t;
    EXPECT_NE(t.find("Features covered by color:\n"), std::string::npos) << t;
    // "3" here matches the three haplotypes of the uncapped run: the reference and the two
    // colours.
    EXPECT_NE(t.find("total haplotype: 3 \n"), std::string::npos) << t;
    EXPECT_NE(t.find("select 3 haplotypes\nhaplotype 0 : bases="), std::string::npos) << t;
}

TEST(FeatureGraphAssembler, CreateHaplotypeSpellsItsAlleles) {
    FeatureRegion r(40);
    // Positions are absolute and the region starts at 1000; each allele gets a count of 3.
    auto site = [&](int pos, std::vector<std::string> alleles) {
        FeatureSite s;
        s.pos = pos;
        s.refBase = r.ref[size_t(pos - 1000)];
        for (const std::string& a : alleles) s.features.push_back({a, 3});
        return s;
    };
    // "GT" before the reference base is an insertion ahead of 1005, and the empty allele at 1020
    // is a deletion.
    const std::string ins = "GT" + r.at(1005, 1), snp = alt(r, 1010);
    const std::vector<FeatureSite> sites = {site(1005, {r.at(1005, 1), ins}),
                                            site(1020, {r.at(1020, 1), ""}),
                                            site(1030, {r.at(1030, 1), alt(r, 1030)})};
    const std::vector<FeatureSite> singles = {site(1010, {snp})};
    // Choices {1, 1, -1} take the insertion at 1005 and the deletion at 1020 and leave 1030 as the
    // reference, while the single adds the SNV at 1010. The CIGAR follows the alleles: 5M for 1000
    // to 1004, 2I, 15M for 1005 to 1019, 1D at 1020, then 19M for 1021 to 1039.
    std::unique_ptr<Haplotype> h(
        createHaplotype(sites, {1, 1, -1}, singles, 1000, 1040, r.ref.data(), false));
    EXPECT_EQ(std::string(h->bases, h->length),
              spell(r, 1000, 1040, {"1005:+GT", "1010:" + snp, "1020:-"}));
    EXPECT_EQ(cigarVectorToString(h->cigar), "5M2I15M1D19M");
    EXPECT_FALSE(h->isReference);
    // The CIGAR read back by the event extraction gives the alleles.
    h->loc = GenomeLoc("chrT", 1000, 1040);
    EventMap events;
    // Insertions and deletions are reported anchored on the preceding base: the insertion at 1004
    // with that base plus "GT", the deletion from 1019 to 1021.
    h->getEvents(*r.refHaplotype, events, 0);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, INSERTION);
    EXPECT_EQ(events[0].loc.start, 1004);
    EXPECT_EQ(events[0].altBases(), r.at(1004, 1) + "GT");
    EXPECT_EQ(events[1].type, SNP);
    EXPECT_EQ(events[1].loc.start, 1010);
    EXPECT_EQ(events[2].type, DELETION);
    EXPECT_EQ(events[2].loc.start, 1019);
    EXPECT_EQ(events[2].loc.end, 1021);

    // Choice 0 at every site with no singles spells the reference, which with true as the last
    // argument is marked as such and aligned as 40M.
    std::unique_ptr<Haplotype> same(
        createHaplotype(sites, {0, 0, 0}, {}, 1000, 1040, r.ref.data(), true));
    EXPECT_TRUE(same->isReference);
    EXPECT_EQ(std::string(same->bases, same->length), r.ref);
    EXPECT_EQ(cigarVectorToString(same->cigar), "40M");
}

// Haplotypes of substituted bases only, from few to many and over low-complexity references
// where a gapped alignment competes with the mismatches: the CIGAR with calcCigar on is the
// haplotype-to-reference alignment, whichever way it is reached.
TEST(FeatureGraphAssembler, SubstitutionHaplotypesTakeTheAlignedCigar) {
    struct Case {
        const char* alphabet;
        int length;
        int substitutions;
    };
    const std::vector<Case> cases = {
        {"ACGT", 40, 1}, {"ACGT", 300, 2}, {"AC", 30, 2}, {"A", 20, 2}, {"AC", 30, 3}, {"AT", 12, 4},
        {"ACGT", 60, 5},
    };
    // A fixed seed makes the 350 trials repeat exactly.
    std::mt19937 rng(3);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (const Case& c : cases)
        for (int trial = 0; trial < 50; ++trial) {
            std::string ref;
            const int letters = int(strlen(c.alphabet));
            while (int(ref.size()) < c.length) ref += c.alphabet[pick(letters)];
            // Distinct positions, adjacent ones and the window's ends included by chance.
            std::vector<FeatureSite> singles;
            std::vector<int> at;
            while (int(at.size()) < c.substitutions) {
                const int p = pick(c.length);
                if (std::find(at.begin(), at.end(), p) == at.end()) at.push_back(p);
            }
            std::sort(at.begin(), at.end());
            for (int p : at) {
                FeatureSite s;
                s.pos = 1000 + p;
                s.refBase = ref[size_t(p)];
                // The reference base's index in "ACGT" is shifted by 1 to 3, modulo 4, so the new
                // base always differs; e.g. 'G' (index 2) with pick 2 gives (2+1+2)%4 = 1, 'C'.
                s.features.push_back({std::string(1, "ACGT"[(std::string("ACGT").find(s.refBase) + 1 + size_t(pick(3))) % 4]), 3});
                singles.push_back(s);
            }
            // No sites and no choices: the haplotype carries only the substitutions, with true as
            // the last argument.
            std::unique_ptr<Haplotype> h(createHaplotype({}, {}, singles, 1000, 1000 + c.length, ref.data(), true));
            Cigar expected;
            ASSERT_TRUE(calculateCigar(ref.data(), c.length, h->bases, int32_t(h->length), expected));
            EXPECT_EQ(cigarVectorToString(h->cigar), cigarVectorToString(expected))
                << ref << " -> " << std::string(h->bases, h->length);
        }
}

TEST(FeatureGraphAssembler, ScoreOrder) {
    // Haplotypes are compared only by score, length and the reference flag.
    auto make = [](const std::string& bases, double score, bool isRef) {
        std::unique_ptr<Haplotype> h(new Haplotype(bases.data(), bases.size(), isRef));
        h->score = score;
        return h;
    };
    const auto ref = make("ACGTA", 0, true);
    const auto deep = make("ACGTT", 3000, false);  // 3e9 millionths: past 32 bits
    const auto shallow = make("ACGTC", 2000, false);  // 2e9: still inside
    const auto shortTie = make("ACGT", 2000.0000001, false);
    // The reference sorts first whatever the scores; among the others the higher score goes first,
    // so 3000 precedes 2000.
    EXPECT_TRUE(compareHaplotypesByScore(ref.get(), deep.get()));
    EXPECT_FALSE(compareHaplotypesByScore(deep.get(), ref.get()));
    EXPECT_TRUE(compareHaplotypesByScore(deep.get(), shallow.get()));
    EXPECT_FALSE(compareHaplotypesByScore(shallow.get(), deep.get()));
    // Scores within a millionth tie; the shorter goes first.
    EXPECT_TRUE(compareHaplotypesByScore(shortTie.get(), shallow.get()));
    // The order is strict: a haplotype never sorts before itself.
    EXPECT_FALSE(compareHaplotypesByScore(deep.get(), deep.get()));
}

}  // namespace
