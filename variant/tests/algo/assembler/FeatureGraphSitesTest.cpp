// Feature collection and filtering: the allele each read shows per position, the read filter,
// soft-clip capture and the support filter, on hand-made reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphSites.h"
#include "algo/assembler/FeatureGraphTestSupport.h"

namespace {

using fgtest::FeatureRegion;
using fgtest::otherBase;

// Per position of [from, to): the alleles ("-" for an empty one) joined by '/', "." for none.
std::string describe(const std::vector<FeatureSite>& sites, int start, int from, int to) {
    std::string out;
    for (int p = from; p < to; ++p) {
        const FeatureSite& s = sites[size_t(p - start)];
        std::string cell;
        for (const Feature& f : s.features)
            cell += (cell.empty() ? "" : "/") + (f.allele.empty() ? "-" : f.allele);
        out += (out.empty() ? "" : " ") + (cell.empty() ? "." : cell);
    }
    return out;
}

std::vector<FeatureSite> collect(const FeatureRegion& r, const FeatureGraphParam& param,
                                 std::vector<ClipCollection>* clipsOut = nullptr) {
    std::vector<FeatureSite> sites;
    std::vector<ClipCollection> clips;
    collectFeatures(r.start, r.end(), r.clips, r.ref.data(), sites, clips, param);
    if (clipsOut) *clipsOut = clips;
    return sites;
}

TEST(FeatureGraphCollect, AlleleStringsPerRead) {
    FeatureRegion r(40);
    const std::string b = r.ref;
    auto base = [&](int p) { return std::string(1, b[size_t(p - 1000)]); };
    struct Case {
        const char* what;
        std::string cigar, seq, qual;
        int pos;
        std::string expected;  // describe() over [1004, 1010)
    };
    std::string snp = r.at(1002, 10);
    snp[3] = otherBase(snp[3]);
    std::string lowQual(10, '?');
    lowQual[3] = '0';  // Phred 15: not above the default 15
    std::string lowBeforeDel(10, '?');
    lowBeforeDel[4] = '0';
    std::string lowAfterIns(12, '?');
    lowAfterIns[7] = '0';
    const std::vector<Case> cases = {
        {"snp", "10M", snp, "", 1002,
         base(1004) + " " + std::string(1, snp[3]) + " " + base(1006) + " " + base(1007) + " " +
             base(1008) + " " + base(1009)},
        {"insertion joined to the next base", "5M2I5M", r.at(1002, 5) + "GT" + r.at(1007, 5), "",
         1002, base(1004) + " " + base(1005) + " " + base(1006) + " GT" + base(1007) + " " +
                   base(1008) + " " + base(1009)},
        {"deletion", "5M2D5M", r.at(1002, 5) + r.at(1009, 5), "", 1002,
         base(1004) + " " + base(1005) + " " + base(1006) + " - - " + base(1009)},
        {"low-quality base", "10M", r.at(1002, 10), lowQual, 1002,
         base(1004) + " . " + base(1006) + " " + base(1007) + " " + base(1008) + " " + base(1009)},
        {"deletion after a low-quality base", "5M2D5M", r.at(1002, 5) + r.at(1009, 5),
         lowBeforeDel, 1002, base(1004) + " " + base(1005) + " . - - " + base(1009)},
        {"insertion then a low-quality base", "5M2I5M", r.at(1002, 5) + "GT" + r.at(1007, 5),
         lowAfterIns, 1002, base(1004) + " " + base(1005) + " " + base(1006) + " GT" + base(1007) +
                                " " + base(1008) + " " + base(1009)},
    };
    for (const Case& c : cases) {
        FeatureRegion one(40);
        one.add(c.pos, c.cigar, c.seq, c.qual);
        const std::vector<FeatureSite> sites = collect(one, FeatureGraphParam());
        EXPECT_EQ(describe(sites, 1000, 1004, 1010), c.expected) << c.what;
        for (const FeatureSite& s : sites) EXPECT_EQ(s.depth, int(s.features.size())) << c.what;
    }
}

TEST(FeatureGraphCollect, RegionEdgesAndReadFilter) {
    FeatureRegion r(40);
    // An insertion at the region end stops the read: nothing is recorded for it.
    r.add(1030, "10M2I", r.at(1030, 10) + "GG");
    // An insertion at the window start: the window clip begins with it.
    r.add(1000, "2I8M", "TT" + r.at(1000, 8));
    // Skipped: 9 query bases, mapping quality 19, mate on another contig.
    r.add(1010, "9M", r.at(1010, 9));
    r.add(1010, "10M", r.at(1010, 10), "", 19);
    r.add(1010, "10M", r.at(1010, 10), "", 60, 0x1, 1);
    const std::vector<FeatureSite> sites = collect(r, FeatureGraphParam());
    EXPECT_EQ(describe(sites, 1000, 1038, 1040), r.at(1038, 1) + " " + r.at(1039, 1));
    EXPECT_EQ(describe(sites, 1000, 1000, 1002), "TT" + r.at(1000, 1) + " " + r.at(1001, 1));
    EXPECT_EQ(describe(sites, 1000, 1010, 1020), ". . . . . . . . . .");

    FeatureGraphParam loose;
    loose.minReadLength = 9;
    loose.minMapQual = 19;
    const std::vector<FeatureSite> more = collect(r, loose);
    EXPECT_EQ(more[10].depth, 2);  // the mate on another contig stays out
    EXPECT_EQ(more[19].depth, 1);

    // One-base region; an empty one.
    FeatureRegion tiny(1);
    tiny.add(999, "3M", r.at(1000, 3));
    EXPECT_EQ(collect(tiny, FeatureGraphParam()).size(), 1u);
    std::vector<FeatureSite> none;
    std::vector<ClipCollection> noClips;
    collectFeatures(5, 5, tiny.clips, "", none, noClips, FeatureGraphParam());
    EXPECT_TRUE(none.empty());
}

TEST(FeatureGraphCollect, CountsDepthAndFirstSightOrder) {
    FeatureRegion r(30);
    std::string alt = r.at(1005, 10);
    alt[5] = otherBase(alt[5]);
    r.add(1005, "10M", alt);
    r.add(1005, "10M", r.at(1005, 10));
    r.add(1005, "10M", alt);
    // A clip with one read twice adds twice: depth counts additions.
    r.addClip(r.reads[1].get());
    const std::vector<FeatureSite> sites = collect(r, FeatureGraphParam());
    const FeatureSite& s = sites[10];
    ASSERT_EQ(s.features.size(), 2u);
    EXPECT_EQ(s.features[0].allele, std::string(1, alt[5]));
    EXPECT_EQ(s.features[0].count, 2);
    EXPECT_EQ(s.features[1].count, 2);
    EXPECT_EQ(s.depth, 4);
}

TEST(FeatureGraphCollect, SoftClipCapture) {
    FeatureRegion r(40);
    FeatureGraphParam param;
    param.extendSoftClip = true;
    // Leading clip of 4 good bases: stored reversed, nearest base first.
    r.add(1020, "4S10M", "ACGT" + r.at(1020, 10));
    // The base next to the alignment is poor: nothing captured.
    r.add(1021, "3S10M", "GGG" + r.at(1021, 10), "??0" + std::string(10, '?'));
    // Trailing clip ends at its first poor base.
    r.add(1005, "10M4S", r.at(1005, 10) + "TTCA", std::string(12, '?') + "0?");
    // A soft clip after a hard clip is a leading clip.
    r.add(1025, "5H2S10M", "CA" + r.at(1025, 10));
    std::vector<ClipCollection> clips;
    collect(r, param, &clips);
    ASSERT_EQ(clips[20].leading.size(), 1u);
    EXPECT_EQ(clips[20].leading.begin()->first, "TGCA");
    EXPECT_TRUE(clips[21].leading.empty());
    ASSERT_EQ(clips[15].trailing.size(), 1u);
    EXPECT_EQ(clips[15].trailing.begin()->first, "TT");
    ASSERT_EQ(clips[25].leading.size(), 1u);
    EXPECT_EQ(clips[25].leading.begin()->first, "AC");
    EXPECT_TRUE(clips[35].trailing.empty());

    // Off: clips are not collected and soft-clipped bases give no alleles.
    collect(r, FeatureGraphParam(), &clips);
    for (const ClipCollection& c : clips) EXPECT_TRUE(c.leading.empty() && c.trailing.empty());
}

TEST(FeatureGraphFilter, SupportThresholds) {
    struct Case {
        const char* what;
        std::vector<Feature> features;
        int depth;
        int minDepth;
        const char* featureAlleles;  // kept alleles of a feature site, or ""
        const char* singleAllele;    // the kept allele of a single-feature site, or ""
    };
    const std::vector<Case> cases = {
        {"1 of 10 dropped", {{"A", 9}, {"C", 1}}, 10, 0, "", ""},
        {"2 of 150 kept", {{"A", 148}, {"C", 2}}, 150, 0, "A/C", ""},
        {"2 of 250 below 1%", {{"A", 248}, {"C", 2}}, 250, 0, "", ""},
        {"only deletion kept", {{"", 5}, {"C", 1}}, 6, 0, "", "-"},
        {"only an alternative base", {{"C", 5}, {"A", 1}}, 6, 0, "", "C"},
        {"insertion allele", {{"A", 8}, {"GTA", 2}}, 10, 0, "A/GTA", ""},
        {"three alleles", {{"A", 5}, {"C", 3}, {"", 2}}, 10, 0, "A/C/-", ""},
        {"too shallow", {{"A", 5}, {"C", 5}}, 10, 11, "", ""},
        {"minDepth below zero", {{"A", 5}, {"C", 5}}, 10, -3, "A/C", ""},
    };
    for (const Case& c : cases) {
        FeatureSite s;
        s.pos = 7;
        s.refBase = 'A';
        s.depth = c.depth;
        s.features = c.features;
        FeatureGraphParam param;
        param.minDepth = c.minDepth;
        std::vector<FeatureSite> featureSites, singles;
        filterFeatures({s}, featureSites, singles, param);
        std::string kept;
        for (const FeatureSite& t : featureSites)
            for (const Feature& f : t.features)
                kept += (kept.empty() ? "" : "/") + (f.allele.empty() ? "-" : f.allele);
        EXPECT_EQ(kept, c.featureAlleles) << c.what;
        std::string single;
        for (const FeatureSite& t : singles) {
            ASSERT_EQ(t.features.size(), 1u) << c.what;
            single = t.features[0].allele.empty() ? "-" : t.features[0].allele;
            EXPECT_EQ(t.depth, c.depth) << c.what;
        }
        EXPECT_EQ(single, c.singleAllele) << c.what;
    }
}

}  // namespace
