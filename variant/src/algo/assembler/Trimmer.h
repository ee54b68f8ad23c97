// Cuts the haplotypes of an active region down to the stretch that holds variation: the
// variant span of the events inside the active region, padded, gives the trimmed active
// region, the trimmed extended region and the haplotype region every haplotype is cut to.
#pragma once

#include <ostream>
#include <vector>

#include "algo/assembler/Haplotype.h"

struct TrimParams {
    // Pad of the variant span when an indel or break end overlaps the active region; in
    // trimWithEvents the pad of an indel outside a repeat.
    int indelPad = 150;
    // Pad when only SNPs overlap.
    int snpPad = 20;
    // trimWithEvents: added to the repeat extent of an indel inside a repeat.
    int repeatPad = 75;
    // The extended window is the active region widened by this on both sides.
    int regionMargin = 25;
    // trim takes the unpadded variant span as the trimmed active region.
    bool useVariantSpan = false;
    // Widen the haplotype region over positions next to indels and break ends.
    bool extendOverIndels = false;
    // Widen the haplotype region by the longest deletion overlap of any haplotype.
    bool extendOverDeletions = false;
};

namespace Trimmer {

// The germline trim. Events are extraEvents followed by every haplotype's events against
// refHaplotype. Without events the outputs are left as they are; without a reference
// haplotype no haplotype comes out and both regions are empty. The trimmed haplotypes are
// new and belong to the caller. Debug text goes to debug when at least two came out.
void trim(const TrimParams& params, const GenomeLoc& activeRegion, int regionExtension,
          const Haplotype* refHaplotype, const std::vector<Haplotype*>& haplotypes,
          const EventMap& extraEvents, GenomeLoc& trimmedActive, GenomeLoc& trimmedExtended,
          std::vector<Haplotype*>& trimmed, std::ostream* debug);

// As trim, but each event is padded by the repeat it lies in.
void trimWithEvents(const TrimParams& params, const GenomeLoc& activeRegion,
                    const Haplotype* refHaplotype, const std::vector<Haplotype*>& haplotypes,
                    const EventMap& extraEvents, GenomeLoc& trimmedActive,
                    GenomeLoc& trimmedExtended, std::vector<Haplotype*>& trimmed,
                    std::ostream* debug);

// Cuts every haplotype that overlaps window to it (bases and CIGAR) and appends the new
// haplotypes in compareHaplotypes order; duplicates after cutting and haplotypes whose cut
// CIGAR starts or ends in an indel are dropped. Reference haplotypes are cut first, so a
// duplicate never replaces them.
void trimCigar(const GenomeLoc& window, const std::vector<Haplotype*>& haplotypes,
               std::vector<Haplotype*>& trimmed);

}  // namespace Trimmer

// The haplotype region for an extended region: widened over positions beside indel and
// break-end events and by the longest deletion overlap, as the flags say; within the
// reference haplotype's span.
GenomeLoc extendTrimWindow(const GenomeLoc& extended, const Haplotype& refHaplotype,
                           const std::vector<Haplotype*>& haplotypes, const EventMap& events,
                           bool extendOverIndels, bool extendOverDeletions);
