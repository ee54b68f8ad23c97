// Scaffolds and colouring: which allele each read carries at the feature sites, how equal
// scaffolds are counted, and how conflicting ones split into colours, ties included.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphScaffolds.h"
#include "algo/assembler/FeatureGraphTestSupport.h"

namespace {

using fgtest::FeatureRegion;
using fgtest::otherBase;

// Gives every allele a count of 2, so depth is twice the allele count. For example, two alleles
// give depth 4, the "(A,4)" and "(C,4)" in the debug text below.
FeatureSite site(int pos, char ref, std::vector<std::string> alleles) {
    FeatureSite s;
    s.pos = pos;
    s.refBase = ref;
    for (std::string& a : alleles) s.features.push_back({a, 2});
    s.depth = 2 * int(s.features.size());
    return s;
}

// Two SNP sites: A/G and C/T.
std::vector<FeatureSite> twoSites() { return {site(10, 'A', {"A", "G"}), site(20, 'C', {"C", "T"})}; }

// Takes counted scaffolds through scaffoldVertices and colorScaffolds against the two fixed sites,
// under contig "chrT".
std::vector<ScaffoldColor> color(const ScaffoldMap& map, int maxHaplotype,
                                 std::ostream* debug = nullptr) {
    return colorScaffolds(scaffoldVertices(map), twoSites(), maxHaplotype, "chrT", debug);
}

// Writes each colour's scaffold entries and its score truncated to int. For example, scaffold
// {0,0} with score 4 gives "[0,0,]4 ".
std::string text(const std::vector<ScaffoldColor>& colors) {
    std::string out;
    for (const ScaffoldColor& c : colors) {
        out += "[";
        for (int32_t v : c.scaffold) out += std::to_string(v) + ",";
        out += "]" + std::to_string(int(c.score)) + " ";
    }
    return out;
}

// In the first case the colour {0,0} scores 4 because it is scaffold {0,0} (3) plus the {-1,0}
// read (1), which has no allele at site 0.
TEST(FeatureGraphColor, ConflictsJoinsAndTies) {
    struct Case {
        const char* what;
        ScaffoldMap map;
        int maxHaplotype;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"conflict at site 0; the site-1 read joins the better colour",
         {{{0, 0}, 3}, {{1, 0}, 2}, {{-1, 0}, 1}}, 128, "[0,0,]4 [1,0,]2 "},
        {"equal support: the larger scaffold goes first and wins the join tie",
         {{{0, 0}, 2}, {{1, 0}, 2}, {{-1, 0}, 1}}, 128, "[1,0,]3 [0,0,]2 "},
        {"equal scores: reversed scaffold order", {{{0, 0}, 2}, {{1, 1}, 2}}, 128,
         "[1,1,]2 [0,0,]2 "},
        {"maxHaplotype 1 keeps the first", {{{0, 0}, 2}, {{1, 1}, 2}}, 1, "[1,1,]2 "},
        {"maxHaplotype 0 keeps none", {{{0, 0}, 2}, {{1, 1}, 2}}, 0, ""},
        {"negative maxHaplotype: no limit", {{{0, 0}, 2}, {{1, 1}, 2}}, -1, "[1,1,]2 [0,0,]2 "},
        {"an unreached site takes its last allele", {{{0, -1}, 3}, {{1, -1}, 1}}, 128,
         "[0,1,]3 [1,1,]1 "},
    };
    for (const Case& c : cases) EXPECT_EQ(text(color(c.map, c.maxHaplotype)), c.expected) << c.what;

    // The debug text gives each site's reference base with its depth, then the support per allele.
    // A(3) G(2) leave out the read with -1 at site 0, while C(6) adds all three scaffolds: 3 + 2 +
    // 1.
    std::ostringstream debug;
    EXPECT_EQ(text(color(cases[0].map, 128, &debug)), cases[0].expected);
    EXPECT_EQ(debug.str(),
              "Features covered by color:\nFeatures at chrT:10(A,4) A(3) G(2) \n"
              "Features at chrT:20(C,4) C(6) T(0) \n");
}

// The keys come out in the order {0,1}, {0,-1}, {1,-1}, {-1,1}, whatever the insertion order. The
// repeated {-1,1} is counted twice, not stored twice.
TEST(FeatureGraphColor, MapOrderAndScaffoldText) {
    ScaffoldMap map;
    for (const FeatureChoice& c : {FeatureChoice{-1, 1}, FeatureChoice{1, -1}, FeatureChoice{0, 1},
                                   FeatureChoice{0, -1}, FeatureChoice{-1, 1}})
        countScaffold(map, c);
    std::vector<FeatureChoice> keys;
    for (const auto& [k, n] : map) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<FeatureChoice>{{0, 1}, {0, -1}, {1, -1}, {-1, 1}}));
    EXPECT_EQ(map.at({-1, 1}), 2);
    std::vector<FeatureSite> sites = twoSites();
    // An empty allele prints as "-" in scaffoldString. Each entry there is written as
    // index:pos_allele followed by "+".
    sites[1].features[1].allele = "";
    EXPECT_EQ(scaffoldString({0, 1}, sites), "0:10_A+1:20_-+");
}

// Reads over a 40-base region with SNP sites at 1010 and 1020 and a deletion site at 1030.
struct ScaffoldRegion {
    FeatureRegion r{40};
    std::vector<FeatureSite> sites;
    ScaffoldRegion() {
        // Allele 0 at each site is the read's reference base and allele 1 the other base. The
        // third site's alternative is empty, which makes it a deletion.
        sites.push_back(site(1010, r.ref[10], {r.at(1010, 1), std::string(1, otherBase(r.ref[10]))}));
        sites.push_back(site(1020, r.ref[20], {r.at(1020, 1), std::string(1, otherBase(r.ref[20]))}));
        sites.push_back(site(1030, r.ref[30], {r.at(1030, 1), ""}));
    }
    // Bases of [from, from + n) with the alternative base at the SNP sites in alts.
    std::string spell(int from, int n, std::vector<int> alts) const {
        std::string s = r.at(from, n);
        // Offsets are taken from 'from', so every position in alts must lie inside [from, from +
        // n).
        for (int p : alts) s[size_t(p - from)] = otherBase(s[size_t(p - from)]);
        return s;
    }
    // minSupport becomes minScaffoldSupport; the default of 0 keeps every scaffold.
    ScaffoldMap build(int minSupport = 0) const {
        FeatureGraphParam param;
        param.minScaffoldSupport = minSupport;
        ScaffoldMap map;
        buildScaffolds(r.start, r.end(), r.clips, sites, {}, map, param);
        return map;
    }
};

// Each key is written as one entry per site, then its count. For example, "1,1,-1,:1" is the
// alternative at the first two sites, -1 at the third, and one read.
std::string text(const ScaffoldMap& map) {
    std::string out;
    for (const auto& [k, n] : map) {
        for (int32_t v : k) out += std::to_string(v) + ",";
        out += ":" + std::to_string(n) + " ";
    }
    return out;
}

TEST(FeatureGraphScaffolds, ReadsToScaffolds) {
    ScaffoldRegion s;
    // One read in two consecutive clips: one scaffold.
    const Read* both = s.r.add(1005, "20M", s.spell(1005, 20, {1010, 1020}));
    // Cuts the read's clip at query offset 10 (position 1015), and the next clip continues from
    // there. With the two clips adjacent in the list, both sites land in one scaffold.
    s.r.clips.back().eoff = 10;
    s.r.clips.back().eloc = 1015;
    s.r.addClip(both);
    s.r.clips.back().soff = 10;
    s.r.clips.back().sloc = 1015;
    EXPECT_EQ(text(s.build()), "1,1,-1,:1 ");

    // A clip of another read between them: two scaffolds.
    s.r.add(1008, "20M", s.spell(1008, 20, {}));
    // The swap puts the other read's clip between the two halves, so each half counts on its own:
    // "1,-1,-1" and "-1,1,-1".
    std::swap(s.r.clips[1], s.r.clips.back());
    EXPECT_EQ(text(s.build()), "0,0,-1,:1 1,-1,-1,:1 -1,1,-1,:1 ");
}

TEST(FeatureGraphScaffolds, SupportAndDeletions) {
    ScaffoldRegion s;
    // Three equal reads give count 3. Support 3 keeps the scaffold and 4 drops it, so the
    // threshold is inclusive.
    for (int i = 0; i < 3; ++i) s.r.add(1005, "20M", s.spell(1005, 20, {1010}));
    EXPECT_EQ(text(s.build(3)), "1,0,-1,:3 ");
    EXPECT_EQ(text(s.build(4)), "");

    // A deletion counts only after a kept base; the collection walk records it either way.
    ScaffoldRegion d;
    // 8M from 1022 ends at 1029, and the 1D falls on the deletion site 1030.
    d.r.add(1022, "8M1D9M", d.r.at(1022, 8) + d.r.at(1031, 9));
    std::string poor(17, '?');
    // Makes the base at 1029, just before the deletion, poor. This read's deletion is then not
    // counted, leaving count 1.
    poor[7] = '0';
    d.r.add(1022, "8M1D9M", d.r.at(1022, 8) + d.r.at(1031, 9), poor);
    EXPECT_EQ(text(d.build()), "-1,-1,1,:1 ");
}

}  // namespace
