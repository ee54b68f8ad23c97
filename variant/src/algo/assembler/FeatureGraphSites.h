// What reads show per reference position, for the feature-graph assembler: every read's allele
// at every position it covers (its base, an empty string for a deleted base, inserted bases
// joined to the base after them), the high-quality soft clips per anchor position, and the
// filter that keeps well-supported alleles and splits the sites into feature sites (two or
// more alleles) and single-feature sites (one allele that is not the reference base).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphParam.h"
#include "readdata/reads/ReadClip.h"

class Read;

struct Feature {
    std::string allele;  // empty: the position is deleted
    int32_t count = 0;   // reads showing it
};

struct FeatureSite {
    int32_t pos = 0;
    char refBase = 'N';
    // Allele additions (one per read, or per generated soft-clip allele), not reads.
    int32_t depth = 0;
    // Distinct alleles in order of first addition.
    std::vector<Feature> features;

    // Index of the allele in features, -1 when absent.
    int32_t find(const char* allele, size_t length) const;
    int32_t find(const std::string& allele) const { return find(allele.data(), allele.size()); }
    // Adds n to the allele's count (appending it when new) and 1 to the depth.
    void addAllele(const std::string& allele, int32_t n);
};

// Longer clips first; equal lengths in byte order.
struct CompareClipBases {
    bool operator()(const std::string& a, const std::string& b) const;
};
using ClipReadMap = std::map<std::string, std::vector<const Read*>, CompareClipBases>;

// The soft clips anchored at one position. Leading clips precede a read's first aligned base
// at this position and are stored reversed (first byte next to the alignment); trailing clips
// follow a read whose last aligned base is just before this position, in read order.
struct ClipCollection {
    ClipReadMap leading;
    ClipReadMap trailing;
};

// Whether a clip's read may contribute: enough query bases, mapping quality, mate on the same
// contig, and a reference span that meets [start, end).
bool isUsableFeatureClip(const ReadClip& clip, int32_t start, int32_t end,
                         const FeatureGraphParam& param);

// A clip's base qualities by query position; 0 outside the clip's query range.
class ClipQualities {
public:
    explicit ClipQualities(const ReadClip& clip);
    uint8_t operator[](int32_t queryPos) const {
        const int32_t i = queryPos - soff_;
        return quals_ && i >= 0 && i < length_ ? quals_[i] : 0;
    }

private:
    std::vector<uint8_t> buffer_;
    const uint8_t* quals_ = nullptr;
    int32_t soff_ = 0;
    int32_t length_ = 0;
};

// One site per position of [start, end) (refBases holds end - start bases), filled with the
// alleles of every usable clip; with extendSoftClip also the captured soft clips. Both outputs
// are refilled.
void collectFeatures(int32_t start, int32_t end, const std::vector<ReadClip>& clips,
                     const char* refBases, std::vector<FeatureSite>& sites,
                     std::vector<ClipCollection>& clipCollections, const FeatureGraphParam& param);

// Keeps the alleles with enough support at sites deep enough; appends, in position order, the
// sites left with two or more alleles to featureSites and those left with one non-reference
// allele to singleSites.
void filterFeatures(const std::vector<FeatureSite>& sites, std::vector<FeatureSite>& featureSites,
                    std::vector<FeatureSite>& singleSites, const FeatureGraphParam& param);
