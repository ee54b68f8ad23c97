/*
 * Prepares what the repeat engines need around a walk window. This covers the known-sites VCF
 * readers, and the reference bases covering the window plus room for the longest repeat past its
 * end. It also covers the sorted positions of known variants inside the window.
 */
#include "algo/demo/RepeatWindow.h"

#include <algorithm>
#include <map>

#include "base/Exception.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

void openRepeatKnownSites(const std::string& algoName, const std::vector<std::string>& paths,
                          const FAHandle* reference,
                          std::vector<std::unique_ptr<VCFCache>>& readers) {
    std::vector<Contig> contigs;
    std::map<std::string, int> indexOf;
    // The reference contigs are read once and checked against every VCF.
    if (!paths.empty() && reference) reference->getContigs(contigs, indexOf);
    for (const std::string& path : paths) {
        auto cache = std::make_unique<VCFCache>(path, GenomeIndex::Param{});
        if (reference && !cache->checkReference(contigs, indexOf, false))
            throw InvalidArgument(formatMessage(
                "%s: contigs in vcf %s are not compatible with the reference", algoName.c_str(),
                path.c_str()));
        // Readers opened before a failing VCF remain in readers.
        readers.push_back(std::move(cache));
    }
}

bool fetchRepeatWindow(FAHandle& reference, const char* contig, uint32_t start, uint32_t end,
                       const RepeatModelParam& param, std::vector<char>& bases, uint32_t& lo,
                       uint32_t& top) {
    const uint64_t U = param.maxRepeatUnitSize;
    lo = start < U ? 0 : uint32_t(start - U);
    // For start 1000, end 2000, unit size 3 and 100 copies, lo is 997 and hi is 2300; hi is capped
    // at UINT32_MAX.
    const uint64_t hi = std::min<uint64_t>(uint64_t(end) + U * param.maxRepeatCount, UINT32_MAX);
    bases.resize(size_t(hi - lo));
    const int32_t got = reference.fetch(contig, lo, uint32_t(hi), bases.data());
    if (got <= 0) return false;
    // Near a contig end, fetch returns fewer bases; top marks the end of the real bases while
    // bases keeps its full size.
    top = lo + uint32_t(got);
    return true;
}

void knownRepeatSitePositions(std::vector<std::unique_ptr<VCFCache>>& readers, uint32_t start,
                              uint32_t end, std::vector<const VCFEvent*>& events,
                              std::vector<uint32_t>& sites) {
    sites.clear();
    for (auto& cache : readers) {
        events.clear();
        cache->fetch(start, end);
        cache->getEvents(start, end, events);
        for (const VCFCache::Event* e : events)
            if (e->pos >= int32_t(start) && e->pos < int32_t(end)) sites.push_back(uint32_t(e->pos));
    }
    std::sort(sites.begin(), sites.end());
}
