// What both repeat algos' engines do around the shared measurement: the known-sites readers,
// the reference window a walk window needs, and the known variants that mask repeats.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/demo/RepeatModelTable.h"

class FAHandle;
class VCFCache;
struct VCFEvent;

// Opens each known-sites VCF in order; with a reference, a VCF whose contigs differ raises
// InvalidArgument "<algo>: contigs in vcf <path> are not compatible with the reference".
void openRepeatKnownSites(const std::string& algoName, const std::vector<std::string>& paths,
                          const FAHandle* reference,
                          std::vector<std::unique_ptr<VCFCache>>& readers);

// The reference [lo, top) the window [start, end) needs: from the longest unit before start
// to max-repeat-count copies of it after end. False when nothing could be fetched.
bool fetchRepeatWindow(FAHandle& reference, const char* contig, uint32_t start, uint32_t end,
                       const RepeatModelParam& param, std::vector<char>& bases, uint32_t& lo,
                       uint32_t& top);

// The sorted 0-based positions of the known variants in [start, end).
void knownRepeatSitePositions(std::vector<std::unique_ptr<VCFCache>>& readers, uint32_t start,
                              uint32_t end, std::vector<const VCFEvent*>& events,
                              std::vector<uint32_t>& sites);
