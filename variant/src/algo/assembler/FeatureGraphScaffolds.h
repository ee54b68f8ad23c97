// Scaffolds and colouring for the feature-graph assembler. A read's scaffold is the allele it
// carries at each feature site (its choice); equal scaffolds are counted. Two scaffolds
// conflict when they carry different alleles at a common site. Colouring greedily gives
// non-conflicting scaffolds one colour, taking them by first site and support; every colour
// becomes one haplotype.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphSites.h"
#include "algo/assembler/FeatureGraphSoftClips.h"

// One entry per feature site: the chosen allele's index, or -1 for none.
using FeatureChoice = std::vector<int32_t>;

// At the first difference, -1 goes after every allele index, otherwise the smaller index
// first; so scaffolds come in ascending order of the first site they cover.
struct CompareScaffolds {
    bool operator()(const FeatureChoice& a, const FeatureChoice& b) const;
};
using ScaffoldMap = std::map<FeatureChoice, int32_t, CompareScaffolds>;

struct ScaffoldVertex {
    FeatureChoice scaffold;
    int32_t support = 0;
    int32_t first = 0;  // smallest index with a choice
    int32_t end = 0;    // one past the largest index with a choice
};

struct ScaffoldColor {
    FeatureChoice scaffold;
    double score = 0;  // the supports of its vertices
};

void countScaffold(ScaffoldMap& map, const FeatureChoice& scaffold);

// Counts the scaffold of every usable read over the feature sites, soft-clip alleles
// included when extendSoftClip is set; consecutive clips of one read make one scaffold.
// Scaffolds seen fewer than param.minScaffoldSupport times are removed.
void buildScaffolds(int32_t start, int32_t end, const std::vector<ReadClip>& clips,
                    const std::vector<FeatureSite>& featureSites,
                    const std::vector<SoftClipLists>& softClips, ScaffoldMap& scaffolds,
                    const FeatureGraphParam& param);

// The vertices of the map, in map order.
std::vector<ScaffoldVertex> scaffoldVertices(const ScaffoldMap& scaffolds);

// The colours of the vertices, best first, at most maxHaplotype (compared unsigned), with
// every unchosen site given the site's last allele. With a debug stream, also prints how
// much support of each allele the colours cover.
std::vector<ScaffoldColor> colorScaffolds(const std::vector<ScaffoldVertex>& vertices,
                                          const std::vector<FeatureSite>& featureSites,
                                          int maxHaplotype, const char* contig,
                                          std::ostream* coverageDebug);

// "index:pos_" and the allele ("-" when empty) and "+" per chosen site.
std::string scaffoldString(const FeatureChoice& scaffold,
                           const std::vector<FeatureSite>& featureSites);

// "Features at contig:pos(ref,depth) " then "allele(count) " per allele ("-" when empty).
void printFeatureSite(std::ostream& out, const char* label, const char* contig,
                      const FeatureSite& site, const std::vector<int32_t>* counts = nullptr);
