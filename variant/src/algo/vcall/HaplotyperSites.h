// The sites of one genotyped region: the haplotypes' events grouped by reference position,
// the padded alleles of each site with the haplotypes that carry them, the per-read allele
// likelihoods drawn from the per-haplotype matrix, the alternate-allele limit and the
// per-sample genotype likelihoods.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/vcall/AlleleCount.h"

class Haplotype;
struct ReadClip;

// Marks an insertion or deletion entry.
constexpr uint32_t kIndelSiteEntry = 0x80000000u;
// Marks a soft-clipped haplotype end (a single breakend); with kBreakendAtStart the clip is
// at the haplotype's start.
constexpr uint32_t kBreakendSiteEntry = 0x40000000u;
constexpr uint32_t kBreakendAtStart = 0x20000000u;

// One candidate at a site: the haplotype it came from (-1 for a given allele), its reference
// and alternate bases (borrowed).
struct SiteEntry {
    int32_t hap = -1;
    const char* ref = nullptr;
    int32_t refLen = 0;
    const char* alt = nullptr;  // null: no alternate bases
    int32_t altLen = 0;
    uint32_t flags = 0;
};

using SiteMap = std::map<uint32_t, std::vector<SiteEntry>>;

// Adds the events of haplotype `index` against the reference haplotype. Events of a kind not
// among variantTypes (bits: 1 SNPs, 2 indels, 8 break ends) and events with bases other than
// A, C, G, T are skipped; with givenOnly, so are events whose start has no site yet. Two
// events of one haplotype at one position merge into one entry spanning both; a break end
// never merges with its neighbours.
void addHaplotypeEvents(const Haplotype& haplotype, int32_t index, const Haplotype& reference,
                        bool givenOnly, SiteMap& sites, int variantTypes = 3);

// Bytes the padded alleles of a site need in the allele storage.
size_t siteStorageBytes(const std::vector<SiteEntry>& entries);

struct SiteAllele {
    const char* bases = nullptr;
    int32_t length = 0;
    int32_t padding = 0;        // reference bases appended after the entry's own bases
    std::vector<int> haplotypes;  // the haplotypes that carry it
};

struct SiteAlleles {
    int32_t d = 0;  // reference length of the site
    bool allSingleBase = true;
    std::vector<SiteAllele> alleles;  // reference first
};

// The alleles of the site at refAtP (at least the site's largest reference length of
// reference bases): alleles equal after padding to d share one entry; the reference allele
// lists the haplotypes (of hapCount) without an event here. Padded texts are appended to
// storage, which must have room (siteStorageBytes) so that earlier texts do not move.
void buildSiteAlleles(const std::vector<SiteEntry>& entries, const char* refAtP, int hapCount,
                      bool given, std::string& storage, SiteAlleles& out);

// A single-breakend allele text: '.' first or last.
bool isBreakendText(const char* bases, int32_t length);

// The haplotype of allele column m's list (carriers, not empty) that the reads favouring the
// allele support most: a read whose site-matrix row (columns values, reference first) holds
// no other value above its value at m minus 0.2 adds its likelihood-matrix values (hapCount
// per row) to the listed haplotypes; the largest sum wins, the first listed on ties.
int selectBreakendHaplotype(int m, int columns, size_t rows, int hapCount,
                            const std::vector<int>& carriers, const double* hapMatrix,
                            const double* siteMatrix);

// Whether a clip takes part at a site [p, p + d) with the given margin: its reference span
// widened by its unaligned read bases reaches the site.
bool clipReachesSite(const ReadClip& clip, uint32_t p, int32_t d, int32_t margin);

// The site matrix: per clip, one value per allele (reference first, then the real
// alternates, then the symbolic non-reference allele when nonRef) from the per-haplotype
// matrix hapMatrix (hapCount columns). Unused rows and clips that do not reach the site
// (margin 2) get NaN. scores: per allele, the sum of its non-NaN values for real alternates,
// 0 for the reference and the non-reference allele.
void fillSiteMatrix(const SiteAlleles& site, uint32_t p, bool nonRef,
                    const std::vector<ReadClip>& clips, const double* hapMatrix, int hapCount,
                    std::vector<double>& matrix, std::vector<double>& scores);

// The alleles kept (indices into the allele list, reference first and in list order): all
// when maxAlt is 0 or not exceeded, else the reference and the maxAlt highest-scoring
// alternates, earlier ones winning ties.
std::vector<int> keepBestAlleles(const std::vector<double>& scores, int maxAlt);

// Per called sample, normalised log10 genotype likelihoods in VCF order from the rows of the
// matrix (columns alleles); sampleOf gives each row's sample (-1 for none). A sample without
// a usable row gets all zeros.
void siteGenotypeLikelihoods(const std::vector<double>& matrix, int columns,
                             const std::vector<int>& sampleOf, int ploidy,
                             std::vector<SampleLikelihoods>& samples);
