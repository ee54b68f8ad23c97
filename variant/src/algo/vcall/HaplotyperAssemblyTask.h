// One active-region piece of the haplotype caller: the engine fills in the regions, the
// reference bases, the reads and their clips, the activity and any given alleles; running the
// task assembles the clips into candidate haplotypes and trims them to the stretch that holds
// variation. Tasks run on the pool or inline and are consumed in creation order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/GenomeLoc.h"
#include "algo/assembler/Haplotype.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/HaplotyperRegionReads.h"
#include "readdata/reads/ReadClip.h"

class Read;
struct CallerModule;

// A given allele at a position, held by value: the reader that produced it recycles its text.
struct GivenAllele {
    int32_t hapIndex = -1;
    std::string ref;
    std::string alt;  // empty: no alternate bases
    int32_t flags = 0;
};

struct Haplotyper::AssemblyTask {
    enum State : int { CREATED = 0, TAKEN = 1, CONSUMED = 2 };

    // Runs the assembly; fills haplotypes, trimmedRegion and trimmedExtRegion.
    void operator()();

    std::atomic<int> state{CREATED};
    std::future<void> future;
    bool submitted = false;
    GenomeLoc gvcfGap, region, extRegion, trimmedRegion, trimmedExtRegion;
    std::string refBases;
    std::vector<Read*> reads;
    std::vector<ReadClip> clips;
    std::vector<std::unique_ptr<Haplotype>> haplotypes;
    // Filled after the assembly for region genotyping.
    RegionReads genotyping;
    std::vector<double> activity;
    std::map<uint32_t, std::vector<GivenAllele>> sites;
    int minDepth = 0;
    bool isGVCF = false;
    int varType = 0;
    const HaplotyperParam* param = nullptr;
    // Log, traced loci and locks of the caller; null: the haplotype caller's.
    const CallerModule* module = nullptr;
    AssemblyHistograms* histograms = nullptr;
    // Test hook: replaces the assemblers when set (it fills the result set itself).
    std::function<void(Haplotyper::AssemblyTask&)>* assemblerOverride = nullptr;
};
