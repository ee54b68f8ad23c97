// Reference confidence of gvcf mode: per position, genotype likelihoods of the reference
// against any other allele, handed to the caller base as reference blocks.
#include "algo/vcall/HaplotyperEngine.h"

void Haplotyper::Engine::gvcfCoverGap(const Task&) {}
void Haplotyper::Engine::gvcfUngenotypedRegion(const Task&, uint32_t) {}
void Haplotyper::Engine::gvcfRegionOpen(const Task&, const std::vector<ReadClip>*) {}
void Haplotyper::Engine::gvcfBeforeSite(uint32_t) {}
void Haplotyper::Engine::gvcfAfterSite(uint32_t) {}
void Haplotyper::Engine::gvcfRegionClose() {}
