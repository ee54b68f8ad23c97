// Soft-clip extension for the feature-graph assembler: the clips captured per anchor are
// merged when one is the beginning of a longer one, aligned to the reference beside the
// anchor, and an accepted alignment's alleles are added to the sites like read alleles and
// kept per clip so that the reads carrying the clip get them in their scaffolds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphSites.h"

struct ClipFeature {
    int32_t pos = 0;
    std::string allele;
};

// One merged clip at one anchor.
struct SoftClipEntry {
    std::string clip;                 // as stored in the clip collection
    std::vector<const Read*> reads;   // sorted by address, for membership tests only
    std::vector<ClipFeature> features;  // empty when the clip was not aligned or rejected

    bool hasRead(const Read* read) const;
};

// The merged clips anchored at one position.
struct SoftClipLists {
    std::vector<SoftClipEntry> leading;
    std::vector<SoftClipEntry> trailing;
};

// Merges and aligns the clips of every anchor of [start, end) (refBases: end - start bases)
// and adds the alleles of accepted alignments to sites. lists is refilled, one per position.
// An alignment is accepted when it scores at least the clip length times scoreThreshold.
void handleSoftClips(int32_t start, int32_t end, const char* refBases,
                     const std::vector<ClipCollection>& clipCollections,
                     std::vector<FeatureSite>& sites, std::vector<SoftClipLists>& lists,
                     int32_t scoreThreshold);
