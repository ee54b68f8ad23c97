// Realignment of read clips to the haplotype each supports best, and from there to the
// reference, so that the reads of the haplotype BAM and of later steps agree with the calls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class Haplotype;
class RealignedRead;
struct ReadClip;

// Realigns clips [first, last). likelihoods holds clip i's log10 likelihood for haplotype j
// at i * haplotypes.size() + j. A clip whose first value is NaN, with no value above
// -infinity, or that does not align is left as it is; any other gets a new RealignedRead,
// stored in created[i], and is rewritten to cover it. Calls on disjoint ranges may run
// concurrently. checkLengths: RuntimeError when a CIGAR's read length differs from the clip's.
void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const double* likelihoods,
                      const Haplotype& reference, std::vector<ReadClip>& clips, uint32_t first,
                      uint32_t last, bool checkLengths,
                      std::vector<std::unique_ptr<RealignedRead>>& created);

// The mapping quality of a read placed by its likelihoods: ten times the margin of the best
// haplotype over the second, rounded, kept below the BAM field's 255 ("unknown").
uint8_t realignedMappingQuality(const double* row, int haplotypes);
