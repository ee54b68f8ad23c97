// What region genotyping needs from a task's reads before its sites are called: the
// haplotypes' events as sites, the read clips of the trimmed region, their likelihoods against
// every haplotype and their realignment to the best one. The task fills it where it runs, right
// after the assembly, so that only the calls and the writing stay with the consumer.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "algo/vcall/Allele.h"
#include "algo/vcall/HapReads.h"
#include "algo/vcall/HaplotyperSites.h"
#include "readdata/reads/ReadClip.h"

struct RegionReads {
    // False until filled; the consumer fills it itself when the task left it (traced regions,
    // whose trace must come out in genome order).
    bool ready = false;
    SiteMap sites;
    std::vector<Allele> hapAlleles;
    std::vector<ReadClip> clips;
    // Per clip, one log10 likelihood per haplotype; unused rows start with a negative NaN.
    std::vector<double> matrix;
    std::vector<int> sampleOf;
    size_t usable = 0;
    // The clips realigned to their best haplotypes, pointing into created where realigned.
    std::vector<ReadClip> realigned;
    std::vector<std::unique_ptr<RealignedRead>> created;
};
