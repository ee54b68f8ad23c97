// Region genotyping's pieces against values worked out here: events grouped into sites and
// padded alleles, which clips take part at a site, the alternate-allele limit, genotype
// likelihoods from their textbook definition, and read realignment to haplotypes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StringRead.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/HapReads.h"
#include "algo/vcall/HaplotyperRealign.h"
#include "algo/vcall/HaplotyperSites.h"
#include "readdata/reads/ReadClip.h"

namespace {

// 60 bases without short repeats, so every read aligns in one place.
const std::string kRef = "GATCCTAGCAAGTCGTTACGGACTTCAGAGCTAAGCGTATCGGTCAAGCTTGCAACGTGA";
// Genome position of kRef's first base. The tests subtract it to index kRef, so position kStart +
// 10 is kRef[10].
constexpr int kStart = 1000;

// Builds a haplotype whose location runs from start for the CIGAR's reference length. So
// "11M3D46M" and "6M2I54M" both span 1000 to 1060, although they hold 57 and 62 bases.
std::unique_ptr<Haplotype> haplotype(const std::string& bases, const std::string& cigar, bool ref,
                                     int start = kStart) {
    auto h = std::make_unique<Haplotype>(bases.data(), bases.size(), ref);
    h->loc = GenomeLoc("c", start, start + int(parseCigarString(cigar).getReferenceLength()));
    h->cigar = parseCigarString(cigar);
    return h;
}

// Copies exactly length bytes from the allele, so the comparison does not depend on anything
// stored after them.
std::string text(const SiteAllele& a) { return std::string(a.bases, size_t(a.length)); }

TEST(HaplotyperSitesTest, EventsBecomePaddedAllelesWithTheirHaplotypes) {
    // h1: C>G at 5 followed by an insertion of TT; h2 and h4: the C>G alone; h3: deletion of
    // 3 bases after 10; h5: T>A at 10, which shares the site of the deletion.
    std::string h1 = kRef.substr(0, 5) + "G" + "TT" + kRef.substr(6);
    std::string h2 = kRef, h5 = kRef;
    h2[5] = 'G';
    // Chooses A unless the reference already has A there, so h5 always carries a real
    // substitution.
    h5[10] = kRef[10] == 'A' ? 'C' : 'A';
    const std::string h3 = kRef.substr(0, 11) + kRef.substr(14);
    std::vector<std::unique_ptr<Haplotype>> haps;
    haps.push_back(haplotype(kRef, "60M", true));
    haps.push_back(haplotype(h1, "6M2I54M", false));
    haps.push_back(haplotype(h2, "60M", false));
    haps.push_back(haplotype(h3, "11M3D46M", false));
    haps.push_back(haplotype(h2, "60M", false));
    haps.push_back(haplotype(h5, "60M", false));
    SiteMap sites;
    // Every haplotype, the reference included, is added under its own index, and those indices are
    // what the carrier lists below hold.
    for (size_t i = 0; i < haps.size(); ++i)
        addHaplotypeEvents(*haps[i], int(i), *haps[0], false, sites);
    // The SNP at 5 and h1's insertion straight after it share one site. h3's deletion anchored at
    // 10 shares another site with h5's SNP at 10.
    ASSERT_EQ(sites.size(), 2u);

    // d is the site's reference span, and padding is the number of reference bases appended to an
    // allele to reach it. At 10 the deletion covers kRef[10..13], so h5's one-base SNP gains the
    // three bases kRef[11..13], while the deletion allele is the bare anchor kRef[10].
    const struct {
        uint32_t pos;
        int d;
        std::vector<std::string> alleles;  // reference first
        std::vector<std::vector<int>> carriers;
        std::vector<int> padding;
        bool singleBase;
    } cases[] = {
        {kStart + 5, 1, {kRef.substr(5, 1), "GTT", "G"}, {{0, 3, 5}, {1}, {2, 4}}, {0, 0, 0}, false},
        {kStart + 10,
         4,
         {kRef.substr(10, 4), kRef.substr(10, 1), h5.substr(10, 1) + kRef.substr(11, 3)},
         {{0, 1, 2, 4}, {3}, {5}},
         {0, 0, 3},
         false},
    };
    // At 5 the reference allele is carried by haplotypes 0, 3 and 5, whose only changes lie at 10.
    // At 10, haplotype 1's insertion lies before the site, so it counts as reference there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        ASSERT_TRUE(sites.count(c.pos));
        const std::vector<SiteEntry>& entries = sites[c.pos];
        std::string storage;
        storage.reserve(siteStorageBytes(entries));
        // Capacity after the reserve. If it is unchanged afterwards, everything buildSiteAlleles
        // appended fit within the room siteStorageBytes asked for.
        const size_t capacity = storage.capacity();
        SiteAlleles site;
        // Reference text from the site's first base, e.g. kRef + 10 for the site at 1010, together
        // with the haplotype count.
        buildSiteAlleles(entries, kRef.data() + (c.pos - kStart), int(haps.size()), false, storage,
                         site);
        EXPECT_EQ(storage.capacity(), capacity);
        EXPECT_EQ(site.d, c.d);
        EXPECT_EQ(site.allSingleBase, c.singleBase);
        ASSERT_EQ(site.alleles.size(), c.alleles.size());
        for (size_t a = 0; a < c.alleles.size(); ++a) {
            EXPECT_EQ(text(site.alleles[a]), c.alleles[a]) << a;
            EXPECT_EQ(site.alleles[a].haplotypes, c.carriers[a]) << a;
            EXPECT_EQ(site.alleles[a].padding, c.padding[a]) << a;
        }
    }
}

TEST(HaplotyperSitesTest, GivenAllelesOnlyTakeTheirOwnPositions) {
    std::string h1 = kRef, h2 = kRef;
    h1[5] = 'G';
    h2[20] = kRef[20] == 'T' ? 'A' : 'T';
    std::vector<std::unique_ptr<Haplotype>> haps;
    haps.push_back(haplotype(kRef, "60M", true));
    haps.push_back(haplotype(h1, "60M", false));
    haps.push_back(haplotype(h2, "60M", false));
    // A given SNP at 5 with another base than the assembled one.
    const std::string givenRef = kRef.substr(5, 1), givenAlt = "A";
    SiteMap sites;
    // Pre-seeded given allele. With true passed below, addHaplotypeEvents only adds to positions
    // already in the map.
    sites[kStart + 5].push_back({-1, givenRef.data(), 1, givenAlt.data(), 1, 0});
    for (size_t i = 0; i < haps.size(); ++i)
        addHaplotypeEvents(*haps[i], int(i), *haps[0], true, sites);
    ASSERT_EQ(sites.size(), 1u);  // the event at 20 has no given site
    std::string storage;
    storage.reserve(siteStorageBytes(sites[kStart + 5]));
    SiteAlleles site;
    buildSiteAlleles(sites[kStart + 5], kRef.data() + 5, 3, true, storage, site);
    ASSERT_EQ(site.alleles.size(), 2u);  // the assembled G is not among the given alleles
    EXPECT_EQ(text(site.alleles[1]), "A");
    EXPECT_TRUE(site.alleles[1].haplotypes.empty());
    // h1 carries G, which is neither the reference nor a given allele. So only the reference and
    // h2, whose change is at 20, count as carrying the reference base.
    EXPECT_EQ(site.alleles[0].haplotypes, (std::vector<int>{0, 2}));
}

// The cases fit one rule: the site's span [p, p + d) must overlap the clip, widened first by the
// read bases outside [soff, eoff) and then by margin on each side. For 100-140 with soff 5 and
// eoff 45 of 50 bases, the end becomes 140 + 5 + 2 = 147, so p = 146 reaches and 147 does not.
TEST(HaplotyperSitesTest, ClipsReachASiteWithinTheMargin) {
    StringRead read;
    read.seq = std::string(50, 'A');
    read.baseQuals.assign(50, 30);
    read.sync();
    const struct {
        uint32_t sloc, eloc;
        int32_t soff, eoff;
        uint32_t p;
        int32_t d, margin;
        bool reaches;
    } cases[] = {
        {100, 150, 0, 50, 150, 3, 2, true},   // ends one base before a deletion site
        {100, 150, 0, 50, 150, 3, 0, false},
        {100, 150, 0, 50, 151, 1, 2, true},
        {100, 150, 0, 50, 152, 1, 2, false},
        {100, 150, 0, 50, 98, 1, 2, true},    // starts two bases after the site
        {100, 150, 0, 50, 97, 1, 2, false},
        {100, 150, 0, 50, 98, 1, 0, false},
        {100, 140, 5, 45, 146, 1, 2, true},   // unclipped read bases widen the span
        {100, 140, 5, 45, 147, 1, 2, false},
        {100, 140, 5, 45, 93, 1, 2, true},
        {100, 140, 5, 45, 92, 1, 2, false},
    };
    for (const auto& c : cases) {
        ReadClip clip;
        clip.read = &read;
        clip.sloc = c.sloc;
        clip.eloc = c.eloc;
        clip.soff = c.soff;
        clip.eoff = c.eoff;
        EXPECT_EQ(clipReachesSite(clip, c.p, c.d, c.margin), c.reaches)
            << c.sloc << "-" << c.eloc << " site " << c.p << " margin " << c.margin;
    }
}

// Each matrix row belongs to one clip. It has one column per allele, holding the best value among
// that allele's carriers, plus a last NonRef column; hap is read as three values per clip.
TEST(HaplotyperSitesTest, SiteMatrixTakesTheBestCarrierAndTheRunnerUpForNonRef) {
    SiteAlleles site;
    site.d = 1;
    site.alleles = {{"A", 1, 0, {0, 2}}, {"C", 1, 0, {1}}, {"G", 1, 0, {}}};
    StringRead read;
    read.seq = std::string(20, 'A');
    read.sync();
    std::vector<ReadClip> clips(3);
    for (ReadClip& c : clips) {
        c.read = &read;
        c.sloc = 100;
        c.eloc = 120;
        c.eoff = 20;
    }
    // This clip is out of reach of the site at 110, so its whole row is NaN, unlike the -inf given
    // to an allele without carriers.
    clips[2].sloc = 200;  // far from the site
    clips[2].eloc = 220;
    // Row 0 gives A max(-1, -2) = -1 and C -3. Row 1 gives A max(-4, -9) = -4 and C -1. G has no
    // carrier and gets -inf, and the NonRef column takes each row's second-best allele value, -3
    // and -4.
    const double hap[] = {-1, -3, -2, -4, -1, -9, -5, -5, -5};
    std::vector<double> matrix, scores;
    fillSiteMatrix(site, 110, true, clips, hap, 3, matrix, scores);
    const double inf = INFINITY;
    const double expected[] = {-1, -3, -inf, -3, -4, -1, -inf, -4};
    ASSERT_EQ(matrix.size(), 12u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(matrix[size_t(i)], expected[i]) << i;
    for (int i = 8; i < 12; ++i) EXPECT_TRUE(std::isnan(matrix[size_t(i)])) << i;
    // Reference and NonRef score 0. C's -4 equals its column's sum, -3 + -1, and G's carrier-less
    // column gives -inf.
    EXPECT_EQ(scores, (std::vector<double>{0, -4, -inf, 0}));
}

// Index 0 is always kept. Of the rest, the maxAlt highest scores stay, with an earlier index
// winning a tie, and the result lists indices in ascending order. A maxAlt of 0, or one no smaller
// than the number of alternates, keeps everything.
TEST(HaplotyperSitesTest, AlleleLimitKeepsTheHighestScoresAndEarlierTies) {
    const struct {
        std::vector<double> scores;
        int maxAlt;
        std::vector<int> kept;
    } cases[] = {
        {{0, -5, -3, -3}, 1, {0, 2}},
        {{0, -5, -3, -3}, 2, {0, 2, 3}},
        {{0, -3, -3}, 1, {0, 1}},
        {{0, -5, -3, -3}, 0, {0, 1, 2, 3}},
        {{0, -5, -3, -3}, 3, {0, 1, 2, 3}},
        {{0, -5, -3, 0}, 1, {0, 3}},  // the non-reference allele scores 0
    };
    for (const auto& c : cases) EXPECT_EQ(keepBestAlleles(c.scores, c.maxAlt), c.kept);
}

// log10 of the mean over the genotype's allele copies, summed over rows, then normalised.
std::vector<double> textbookLikelihoods(const std::vector<std::vector<double>>& rows, int alleles,
                                        int ploidy) {
    std::vector<std::vector<int>> genotypes;
    std::vector<int> g(size_t(ploidy), 0);
    // VCF order: the last allele index slowest.
    std::function<void(int, int)> walk = [&](int slot, int maxAllele) {
        // Every slot is filled, so g is one complete genotype.
        if (slot < 0) {
            genotypes.push_back(g);
            return;
        }
        // Each lower slot takes at most the allele of the slot above, so the top slot changes
        // slowest. Two alleles at ploidy 2 give 0/0, 0/1, 1/1; three give 0/0, 0/1, 1/1, 0/2, 1/2,
        // 2/2.
        for (int a = 0; a <= maxAllele; ++a) {
            g[size_t(slot)] = a;
            walk(slot - 1, a);
        }
    };
    walk(ploidy - 1, alleles - 1);
    std::vector<double> out;
    for (const std::vector<int>& genotype : genotypes) {
        double sum = 0;
        for (const std::vector<double>& row : rows) {
            double mean = 0;
            // Averages the linear likelihood over the genotype's copies. For example, 0/1 with row
            // {-0.05, -3.1} gives (10^-0.05 + 10^-3.1) / 2.
            for (int a : genotype) mean += std::pow(10.0, row[size_t(a)]) / ploidy;
            sum += std::log10(mean);
        }
        out.push_back(sum);
    }
    const double m = *std::max_element(out.begin(), out.end());
    // Subtracting the maximum puts the best genotype at 0. Scaling by -10 makes the value
    // non-negative before std::round, so -3.14 becomes 31.4, rounds to 31 and comes back as -3.1.
    for (double& v : out) v = std::round((v - m) * -10) * -0.1;
    return out;
}

TEST(HaplotyperSitesTest, GenotypeLikelihoodsFollowTheMeanOverAlleleCopies) {
    const std::vector<std::vector<double>> rows = {
        {-0.05, -3.1, -6.3}, {-2.7, -0.11, -4.9}, {-0.21, -2.2, -0.8}, {-1.3, -0.4, -2.6}};
    for (int ploidy : {1, 2, 3, 4}) {
        for (int alleles : {2, 3}) {
            SCOPED_TRACE(testing::Message() << "ploidy " << ploidy << " alleles " << alleles);
            std::vector<double> matrix;
            std::vector<std::vector<double>> used;
            for (const auto& row : rows) {
                // Only the first `alleles` columns of each row are used, both for the matrix and
                // for the textbook computation.
                matrix.insert(matrix.end(), row.begin(), row.begin() + alleles);
                used.emplace_back(row.begin(), row.begin() + alleles);
            }
            // A fifth row of another sample and a sixth row left out.
            matrix.insert(matrix.end(), {-9, -0.01, -9});
            // When only two alleles are in play, this drops the fifth row's third value, keeping
            // the row `alleles` wide.
            matrix.resize(matrix.size() - size_t(3 - alleles));
            // The sixth row is all NaN, the mark fillSiteMatrix leaves for a clip that does not
            // reach the site.
            matrix.insert(matrix.end(), size_t(alleles), NAN);
            std::vector<SampleLikelihoods> samples(3);
            // One sample index per row: rows 1 to 4 and the NaN row go to sample 0, row 5 to
            // sample 1, and none to sample 2. Sample 0 matching the four-row textbook values shows
            // that the NaN row is skipped and that row 5 stays with its own sample.
            siteGenotypeLikelihoods(matrix, alleles, {0, 0, 0, 0, 1, 0}, ploidy, samples);
            const std::vector<double> expected = textbookLikelihoods(used, alleles, ploidy);
            // The count follows the genotype walk, e.g. 15 genotypes for ploidy 4 over 3 alleles.
            ASSERT_EQ(samples[0].values.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_NEAR(samples[0].values[i], expected[i], 1e-9) << i;
            EXPECT_EQ(samples[0].ploidy, ploidy);
            // No row: every genotype equally likely.
            EXPECT_EQ(samples[2].values, std::vector<double>(expected.size(), 0.0));
        }
    }
}

struct RealignCase {
    const char* name;
    std::string hapBases, hapCigar;
    int readFrom, readLength;  // in haplotype bases
    uint32_t start;
    std::string cigar;
};

TEST(HaplotyperRealignTest, ReadsMoveToTheReferenceThroughTheirBestHaplotype) {
    const std::string del = kRef.substr(0, 20) + kRef.substr(23);
    const std::string ins = kRef.substr(0, 30) + "TTTT" + kRef.substr(30);
    // In the deletion haplotype, read bases 5..19 match kRef 5..19, kRef 20..22 are skipped, and
    // bases 20..44 map to kRef 23..47, giving 15M3D25M at 1005. A read starting at haplotype base
    // 20 begins at kRef 23 with no D. Insertion bases at a read's end or start become soft clips:
    // 4S after kRef 10..29, and 2S before kRef 30..47.
    const RealignCase cases[] = {
        {"inside a deletion haplotype", del, "20M3D37M", 5, 40, kStart + 5, "15M3D25M"},
        {"starts at the deletion", del, "20M3D37M", 20, 30, kStart + 23, "30M"},
        {"ends in an insertion", ins, "30M4I30M", 10, 24, kStart + 10, "20M4S"},
        {"starts in an insertion", ins, "30M4I30M", 32, 20, kStart + 30, "2S18M"},
    };
    for (const RealignCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto ref = haplotype(kRef, "60M", true);
        auto alt = haplotype(c.hapBases, c.hapCigar, false);
        StringRead read;
        read.readName = "r";
        read.seq = c.hapBases.substr(size_t(c.readFrom), size_t(c.readLength));
        read.baseQuals.assign(read.seq.size(), 30);
        read.sync();
        std::vector<ReadClip> clips(1);
        clips[0].read = &read;
        clips[0].eoff = read.len;
        // The alternate haplotype's -2 beats the reference's -20, so the read goes through
        // haplotype 1.
        const double likelihoods[] = {-20, -2};
        std::vector<std::unique_ptr<RealignedRead>> created(1);
        realignReadChunk({ref.get(), alt.get()}, likelihoods, *ref, clips, 0, 1, true, created);
        ASSERT_TRUE(created[0]);
        EXPECT_EQ(created[0]->hapIndex, 1);
        EXPECT_EQ(uint32_t(created[0]->pos), c.start);
        EXPECT_EQ(created[0]->getCigarString(), c.cigar);
        // The clip is repointed to the new read, starting at its reference position and covering
        // all of its bases.
        EXPECT_EQ(clips[0].read, created[0].get());
        EXPECT_EQ(clips[0].sloc, c.start);
        EXPECT_EQ(clips[0].soff, 0);
        EXPECT_EQ(clips[0].eoff, c.readLength);
    }
}

TEST(HaplotyperRealignTest, BestHaplotypeChoiceAndSkippedClips) {
    auto ref = haplotype(kRef, "60M", true);
    auto same = haplotype(kRef, "60M", false);
    StringRead read;
    read.readName = "r";
    read.seq = kRef.substr(10, 30);
    read.baseQuals.assign(30, 30);
    read.sync();
    const double nan = NAN, inf = INFINITY;
    const struct {
        std::vector<double> row;
        int hap;  // -1: the clip is left alone
    } cases[] = {
        {{-3, -3}, 0},     // equal maxima: the lower index
        {{-5, -3}, 1},
        {{nan, -3}, -1},   // no first value, whatever the others
        {{-inf, -inf}, -1},
        {{-inf, nan}, -1},
    };
    for (const auto& c : cases) {
        std::vector<ReadClip> clips(1);
        clips[0].read = &read;
        clips[0].sloc = kStart + 10;
        clips[0].eloc = kStart + 40;
        clips[0].eoff = 30;
        std::vector<std::unique_ptr<RealignedRead>> created(1);
        realignReadChunk({ref.get(), same.get()}, c.row.data(), *ref, clips, 0, 1, false, created);
        // A skipped clip keeps its original read and gets no RealignedRead.
        if (c.hap < 0) {
            EXPECT_FALSE(created[0]);
            EXPECT_EQ(clips[0].read, &read);
            continue;
        }
        ASSERT_TRUE(created[0]);
        EXPECT_EQ(created[0]->hapIndex, c.hap);
        // Both haplotypes match the reference, so the CIGAR is 30M whichever one wins.
        EXPECT_EQ(created[0]->getCigarString(), "30M");
    }
}

// The cases fit ten times the gap between the best and second-best value, capped at 254. Against
// -1, a second value of -2.04 gives 10, -26.4 gives 254 and -26.3 gives 253; one value alone gives
// 254, and no finite value gives 0.
TEST(HaplotyperRealignTest, MappingQualityIsTheMarginKeptBelow255) {
    const double inf = INFINITY;
    const struct {
        std::vector<double> row;
        int mapq;
    } cases[] = {
        {{-1, -2}, 10}, {{-2.04, -1}, 10}, {{-1, -1}, 0}, {{-1, -30}, 254},
        {{-1, -26.4}, 254}, {{-1, -26.3}, 253}, {{-1}, 254}, {{-inf, -inf}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realignedMappingQuality(c.row.data(), int(c.row.size())), c.mapq) << c.row[0];
}

}  // namespace
