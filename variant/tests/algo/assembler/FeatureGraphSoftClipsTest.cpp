// Soft-clip extension: prefix merging, alignment beside the anchor, score threshold and the
// alleles an accepted alignment adds, on hand-made clipped reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphSoftClips.h"
#include "algo/assembler/FeatureGraphTestSupport.h"

namespace {

using fgtest::FeatureRegion;
using fgtest::otherBase;

struct Extended {
    std::vector<FeatureSite> sites;
    std::vector<SoftClipLists> lists;
};

Extended extend(const FeatureRegion& r, int threshold = -10) {
    FeatureGraphParam param;
    param.extendSoftClip = true;
    Extended e;
    std::vector<ClipCollection> clips;
    collectFeatures(r.start, r.end(), r.clips, r.ref.data(), e.sites, clips, param);
    handleSoftClips(r.start, r.end(), r.ref.data(), clips, e.sites, e.lists, threshold);
    return e;
}

std::string features(const SoftClipEntry& e) {
    std::string out;
    for (const ClipFeature& f : e.features) out += std::to_string(f.pos) + ":" + f.allele + " ";
    return out;
}

TEST(FeatureGraphSoftClips, PrefixMergeAndReferenceClip) {
    FeatureRegion r(40);
    // Clips of 4 and 2 bases at anchor 1020, the shorter being the part next to the alignment.
    const Read* a = r.add(1020, "4S10M", r.at(1016, 14));
    const Read* b = r.add(1020, "2S10M", r.at(1018, 12));
    const Extended e = extend(r);
    ASSERT_EQ(e.lists[20].leading.size(), 1u);
    const SoftClipEntry& entry = e.lists[20].leading[0];
    std::vector<const Read*> both{a, b};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(entry.reads, both);
    EXPECT_TRUE(entry.hasRead(a) && entry.hasRead(b));
    std::string expected;
    for (int p = 1016; p < 1020; ++p) expected += std::to_string(p) + ":" + r.at(p, 1) + " ";
    EXPECT_EQ(features(entry), expected);
    for (int p = 1016; p < 1020; ++p) {
        const FeatureSite& s = e.sites[size_t(p - 1000)];
        ASSERT_EQ(s.features.size(), 1u) << p;
        EXPECT_EQ(s.features[0].count, 2) << p;
        EXPECT_EQ(s.depth, 1) << p;
    }
}

TEST(FeatureGraphSoftClips, RegionEdges) {
    FeatureRegion r(40);
    // Leading clip anchored at the first position: an entry without features.
    r.add(1000, "3S10M", "GGA" + r.at(1000, 10));
    // Trailing clip anchored at the last position: aligned against that one base.
    r.add(1029, "10M1S", r.at(1029, 11));
    const Extended e = extend(r);
    ASSERT_EQ(e.lists[0].leading.size(), 1u);
    EXPECT_TRUE(e.lists[0].leading[0].features.empty());
    ASSERT_EQ(e.lists[39].trailing.size(), 1u);
    EXPECT_EQ(features(e.lists[39].trailing[0]), "1039:" + r.at(1039, 1) + " ");
    EXPECT_EQ(e.sites[39].depth, 1);
    EXPECT_EQ(e.sites[39].features[0].count, 1);
}

TEST(FeatureGraphSoftClips, ScoreThreshold) {
    // A 10-base trailing clip with three spread mismatches scores 7 * 25 - 3 * 50 = 25.
    FeatureRegion r(40);
    std::string clip = r.at(1020, 10);
    for (int i : {2, 5, 8}) clip[size_t(i)] = otherBase(clip[size_t(i)]);
    r.add(1010, "10M10S", r.at(1010, 10) + clip);
    for (int threshold : {0, 5}) {
        const Extended e = extend(r, threshold);
        ASSERT_EQ(e.lists[20].trailing.size(), 1u);
        const SoftClipEntry& entry = e.lists[20].trailing[0];
        if (threshold == 0) {
            ASSERT_EQ(entry.features.size(), 10u);
            EXPECT_EQ(entry.features[2].pos, 1022);
            EXPECT_EQ(entry.features[2].allele, std::string(1, clip[2]));
        } else {
            EXPECT_TRUE(entry.features.empty()) << "25 < 10 * 5 must be rejected";
            EXPECT_EQ(e.sites[22].depth, 0);
        }
    }
}

TEST(FeatureGraphSoftClips, InsertionInClipFollowsTheBaseBefore) {
    // A trailing clip carrying 4 inserted bases after its fifth base: the allele is the base
    // before them plus the inserted bases, unlike a read allele, which ends with the base after.
    FeatureRegion r(60);
    // Inserted bases unlike both neighbours, so the gap has one place.
    const char c = *std::find_if(std::begin("ACG"), std::end("ACG"),
                                 [&](char x) { return x != r.ref[24] && x != r.ref[25]; });
    const std::string inserted(4, c);
    const std::string clip = r.at(1020, 5) + inserted + r.at(1025, 20);
    r.add(1010, "10M29S", r.at(1010, 10) + clip);
    const Extended e = extend(r);
    ASSERT_EQ(e.lists[20].trailing.size(), 1u);
    const SoftClipEntry& entry = e.lists[20].trailing[0];
    ASSERT_FALSE(entry.features.empty());
    bool found = false;
    for (const ClipFeature& f : entry.features)
        if (f.allele.size() > 1) {
            EXPECT_EQ(f.pos, 1024);
            EXPECT_EQ(f.allele, r.at(1024, 1) + inserted);
            found = true;
        }
    EXPECT_TRUE(found) << features(entry);
}

TEST(FeatureGraphSoftClips, HardClipThenSoftClipIsLeading) {
    FeatureRegion r(40);
    r.add(1020, "5H4S10M", r.at(1016, 14));
    const Extended e = extend(r);
    ASSERT_EQ(e.lists[20].leading.size(), 1u);
    EXPECT_EQ(e.lists[20].leading[0].features.size(), 4u);
    // Nothing is aligned after the read's end.
    EXPECT_TRUE(e.lists[30].trailing.empty());
    for (int p = 1030; p < 1040; ++p) EXPECT_EQ(e.sites[size_t(p - 1000)].depth, 0) << p;
}

}  // namespace
