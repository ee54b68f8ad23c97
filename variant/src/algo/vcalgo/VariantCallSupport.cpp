// AD and DP of a called site from the read evidence the caller passes: reads whose
// likelihood rows favour one allele, or the bases of a pileup at the site.
#include <cmath>
#include <cstdlib>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

int sampleOf(const Read& read) { return read.readGroup ? read.readGroup->sampleIndex : -1; }

// The read's base at the site within its usable span, or 0. Of a short fragment's two
// overlapping reads only one copy of the adapter-free insert counts: a forward read stops at
// the fragment end, a reverse read starts at its mate.
char usableBase(const Read& read, uint32_t site) {
    int64_t start = read.pos, end = read.end;
    const int32_t t = read.isize;
    const uint16_t f = read.flag;
    if (t != 0 && std::abs(t) <= 100 && (f & BAM_FPAIRED) && !(f & BAM_FUNMAP) &&
        !(f & BAM_FMUNMAP) && bool(f & BAM_FREVERSE) != bool(f & BAM_FMREVERSE)) {
        if (!(f & BAM_FREVERSE)) {
            if (!(int64_t(read.mpos) + t < read.pos)) end = std::min(end, int64_t(read.pos) + std::abs(t));
        } else if (!(int64_t(read.end) <= int64_t(read.mpos) + 1)) {
            start = std::max(start, int64_t(read.mpos));
        }
    }
    if (int64_t(site) < start || int64_t(site) >= end) return 0;
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, site, site + 1, READ_BLOCK_MATCH);
    if (!ReadBlockIterator::next(read, it) || it.refStart != site || it.refPos <= site) return 0;
    return read.getBases()[it.queryStart];
}

bool isACGT(char base) { return base == 'A' || base == 'C' || base == 'G' || base == 'T'; }

}  // namespace

bool VariantCallAlgo::Engine::countSupport(const AnnotationContext& context, int sample,
                                           std::vector<int>& ad, int& dp) const {
    const std::vector<AlleleSpan>& alts = *context.alts;
    const int altCount = int(alts.size());
    const int wanted = caller.sampleIndex[size_t(sample)];
    const uint32_t site = uint32_t(context.pos);
    // Output AD slot of each allele (REF 0, kept ALTs after it), -1 for a dropped ALT.
    std::vector<int> slot(size_t(altCount) + 1, -1);
    slot[0] = 0;
    int alleles = 1;
    for (int a = 0; a < altCount; ++a)
        if (alts[size_t(a)].length > 0) slot[size_t(a) + 1] = alleles++;
    ad.assign(size_t(alleles), 0);
    dp = 0;

    if (context.readClips && context.readLikelihoods) {
        const std::vector<ReadClip>& clips = *context.readClips;
        const int ploidy = (*context.sampleLikelihoods)[size_t(sample)].ploidy;
        const bool baseDepth = ploidy != 2 && context.pileup;
        for (size_t c = 0; c < clips.size(); ++c) {
            const Read& read = *clips[c].read;
            if (sampleOf(read) != wanted) continue;
            const double* row = context.readLikelihoods + c * size_t(altCount + 1);
            int bestAllele = -1;
            if (!std::isnan(row[0])) {
                double best = -INFINITY, second = -INFINITY;
                for (int a = 0; a <= altCount; ++a) {
                    if (slot[size_t(a)] < 0) continue;
                    if (row[a] > best) {
                        second = best;
                        best = row[a];
                        bestAllele = a;
                    } else if (row[a] > second) {
                        second = row[a];
                    }
                }
                if (!(best - second > 0.2)) bestAllele = -1;
            }
            if (bestAllele >= 0) ++ad[size_t(slot[size_t(bestAllele)])];
            if (baseDepth)
                dp += isACGT(usableBase(read, site));
            else if (bestAllele >= 0 || context.pileup)
                ++dp;
        }
        return true;
    }
    if (context.pileup) {
        // The allele of each first base; later alleles win over earlier ones.
        int byBase[256];
        std::fill(byBase, byBase + 256, -1);
        byBase[uint8_t(context.ref.data[0])] = 0;
        for (int a = 0; a < altCount; ++a)
            if (slot[size_t(a) + 1] > 0) byBase[uint8_t(alts[size_t(a)].data[0])] = slot[size_t(a) + 1];
        for (const Read* read : *context.pileup) {
            if (uint32_t(read->pos) > site) break;
            if (uint32_t(read->end) <= site || sampleOf(*read) != wanted) continue;
            const char base = usableBase(*read, site);
            if (!base) continue;
            const int allele = byBase[uint8_t(base)];
            if (allele >= 0) ++ad[size_t(allele)];
            dp += isACGT(base);
        }
        return true;
    }
    return false;
}
