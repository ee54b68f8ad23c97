// Read realignment to haplotypes.
#include "algo/vcall/HaplotyperRealign.h"

#include <algorithm>
#include <cmath>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeCigar.h"
#include "algo/assembler/SmithWaterman.h"
#include "algo/vcall/HapReads.h"
#include "base/Exception.h"
#include "readdata/reads/ReadClip.h"

void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const double* likelihoods,
                      const Haplotype& reference, std::vector<ReadClip>& clips, uint32_t first,
                      uint32_t last, bool checkLengths,
                      std::vector<std::unique_ptr<RealignedRead>>& created) {
    const size_t n = haplotypes.size();
    if (n == 0) return;
    SMITHWATERMAN::SWPairwiseAlignment aligner(SMITHWATERMAN::ClipEnds);
    Cigar swCigar, cigar1, cigar2;
    for (uint32_t i = first; i < last; ++i) {
        const double* row = likelihoods + size_t(i) * n;
        // A NaN first entry skips the whole row, even when later entries are finite.
        if (std::isnan(row[0])) continue;
        double bestValue = -INFINITY;
        // best starts one past the last haplotype; NaN and -infinity never compare greater than
        // -INFINITY, so a row with no usable value leaves best at n and the clip is skipped below.
        size_t best = n;
        for (size_t j = 0; j < n; ++j)
            if (row[j] > bestValue) {
                bestValue = row[j];
                best = j;
            }
        if (best == n) continue;
        ReadClip& clip = clips[i];
        const Haplotype& hap = *haplotypes[best];
        const int32_t len = clip.eoff - clip.soff;
        if (len <= 0 || hap.length == 0) continue;
        const char* bases = clip.read->getBases() + clip.soff;
        swCigar.clear();
        SMITHWATERMAN::SWResult result(&swCigar);
        // Only the clip's bases from soff to eoff are aligned to the chosen haplotype; a negative
        // result.offset means no alignment was found and the clip keeps its old placement.
        aligner.align(result, hap.bases, int32_t(hap.length), bases, len, hapToRefSWParameters);
        if (result.offset < 0) continue;
        cigar1.clear();
        const int32_t offset = applyCigarToCigar(swCigar, hap.cigar, cigar1, result.offset);
        // The composed offset is relative to the haplotype's first base, so adding hap.loc.start
        // gives the contig position: offset 12 on a haplotype starting at 5000 places the read at
        // 5012.
        const int64_t start = int64_t(offset) + hap.loc.start;
        cigar2.clear();
        leftAlignCigarSequentially(cigar1, reference.bases, bases,
                                   int32_t(start - reference.loc.start), 0, cigar2, false);
        if (checkLengths) {
            const char* failed = swCigar.getReadLength() != uint32_t(len) ? "swCigar"
                                 : cigar1.getReadLength() != uint32_t(len) ? "cigar1"
                                 : cigar2.getReadLength() != uint32_t(len) ? "cigar2"
                                                                           : nullptr;
            if (failed)
                throw RuntimeError(formatMessage("Haplotyper: realigned %s of read %s covers %u "
                                                 "bases, not %d",
                                                 failed, clip.read->name,
                                                 failed[0] == 's' ? swCigar.getReadLength()
                                                 : failed[5] == '1' ? cigar1.getReadLength()
                                                                    : cigar2.getReadLength(),
                                                 len));
        }
        // Each result goes to the slot of its own clip index, so calls on disjoint ranges write
        // disjoint slots.
        created[i] = std::make_unique<RealignedRead>(clip, uint32_t(start), cigar2, int(best), true);
    }
}

uint8_t realignedMappingQuality(const double* row, int haplotypes) {
    double best = -INFINITY, second = -INFINITY;
    for (int j = 0; j < haplotypes; ++j) {
        if (row[j] > best) {
            second = best;
            best = row[j];
        } else if (row[j] > second) {
            second = row[j];
        }
    }
    // Example: best -1.0 and second -3.5 give 25. With a single haplotype, second stays -infinity,
    // q is +infinity and the result is 254.
    const double q = std::round(10.0 * (best - second));
    // When every value is -infinity, best minus second is NaN, which fails q >= 0 and yields 0.
    if (!(q >= 0)) return 0;
    return uint8_t(std::min(q, 254.0));
}
