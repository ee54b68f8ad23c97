// Cutting haplotypes to the haplotype region, and widening that region over indels.
#include <algorithm>
#include <memory>
#include <set>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Trimmer.h"
#include "base/Logger.h"

namespace {

const Logger& assemblerLog() {
    // A function-local static is built once, on first use.
    static const Logger log("HCAssembler");
    return log;
}

// The haplotype cut to [cutStart, cutEnd) (reference positions relative to its start), or
// null when the cut starts or ends in an indel or the CIGAR cannot be cut.
Haplotype* cutHaplotype(const Haplotype& h, const GenomeLoc& window, int cutStart, int cutEnd) {
    // cs and ce are the cut bounds relative to the haplotype's reference start, the same frame as
    // refPos, which counts the reference bases the CIGAR has covered.
    const int cs = cutStart - h.loc.start;
    const int ce = cutEnd - h.loc.start;
    Cigar cut;
    int64_t refPos = 0, hapPos = 0;
    int64_t alnStart = -1, alnEnd = -1;
    for (size_t i = 0; i < h.cigar.size(); ++i) {
        const uint32_t op = cigarOp(h.cigar[i]);
        const int64_t len = cigarLen(h.cigar[i]);
        // The walk stops once the reference reaches the cut end. A soft clip at that point is
        // still processed, so a trailing clip can be kept.
        if (refPos >= ce && op != CIGAR_S) break;
        switch (op) {
        case CIGAR_M:
        case CIGAR_EQ:
        case CIGAR_X:
        case CIGAR_D: {
            const bool query = op != CIGAR_D;
            // Example: a 10M at refPos 5 with cs 8 and ce 12 gives from 8 and to 12, and appends
            // 4M.
            const int64_t from = std::max<int64_t>(refPos, cs);
            const int64_t to = std::min<int64_t>(refPos + len, ce);
            if (to > from) cut.append(op, uint32_t(to - from));
            // A deletion consumes no haplotype bases, so a cut starting inside one maps to the
            // current haplotype position with no offset.
            if (alnStart < 0 && cs >= refPos && cs < refPos + len)
                alnStart = hapPos + (query ? cs - refPos : 0);
            // The test uses <=, so a cut end that falls exactly on this operation's end is counted
            // here.
            if (ce > refPos && ce <= refPos + len) alnEnd = hapPos + (query ? ce - refPos : 0);
            refPos += len;
            if (query) hapPos += len;
            break;
        }
        case CIGAR_I:
            // An insertion is kept only at or after the cut start. One sitting exactly at the cut
            // end is never reached, because the walk stops first.
            if (refPos >= cs) cut.append(op, uint32_t(len));
            hapPos += len;
            break;
        case CIGAR_S:
            // A trailing clip is kept whole and extends the haplotype span to its end. Setting i
            // to the size makes the loop stop after its increment.
            if (i != 0) {
                cut.append(op, uint32_t(len));
                alnEnd = hapPos + len;
                i = h.cigar.size();  // a trailing clip ends the walk
            } else {
                // A leading clip is kept only when the cut starts at the haplotype's start.
                // Otherwise its bases are only skipped over in hapPos.
                if (cs == 0) {
                    cut.append(op, uint32_t(len));
                    alnStart = 0;
                }
                hapPos += len;
            }
            break;
        default:
            assemblerLog().log(Logger::kWarn, "haplotype %s: CIGAR %s cannot be trimmed, dropped",
                               h.loc.contig ? h.loc.toString().c_str() : "?",
                               cigarVectorToString(h.cigar).c_str());
            return nullptr;
        }
    }
    // The cut must map to a non-empty-ordered range inside the haplotype's bases.
    if (alnStart < 0 || alnEnd < alnStart || uint64_t(alnEnd) > h.length) {
        assemblerLog().log(Logger::kWarn,
                           "haplotype %s: CIGAR %s does not span its location, dropped",
                           h.loc.contig ? h.loc.toString().c_str() : "?",
                           cigarVectorToString(h.cigar).c_str());
        return nullptr;
    }
    if (cut.empty()) return nullptr;
    const uint32_t firstOp = cigarOp(cut[0]), lastOp = cigarOp(cut.back());
    // A cut that starts or ends on an indel is dropped without a warning.
    if (firstOp == CIGAR_I || firstOp == CIGAR_D || lastOp == CIGAR_I || lastOp == CIGAR_D)
        return nullptr;
    // The caller owns the new haplotype. It copies the bases [alnStart, alnEnd) and is placed at
    // [cutStart, cutEnd) on the window's contig.
    Haplotype* out = new Haplotype(h.bases + alnStart, uint64_t(alnEnd - alnStart), h.isReference);
    out->loc = GenomeLoc(window.contig, cutStart, cutEnd);
    out->score = h.score;
    out->cigar = std::move(cut);
    return out;
}

}  // namespace

void Trimmer::trimCigar(const GenomeLoc& window, const std::vector<Haplotype*>& haplotypes,
                        std::vector<Haplotype*>& trimmed) {
    std::set<Haplotype*, HaplotypeLess> unique;
    auto cutInto = [&](const Haplotype& h) {
        // Haplotypes that do not overlap the window are skipped; both ranges are treated as
        // half-open.
        if (h.loc.start >= window.end || window.start >= h.loc.end) return;
        std::unique_ptr<Haplotype> cut(cutHaplotype(h, window, std::max(window.start, h.loc.start),
                                                    std::min(window.end, h.loc.end)));
        // The set keeps the first of any haplotypes that HaplotypeLess counts as equal, and the
        // unique_ptr deletes the rest. Reference haplotypes are cut first, so they win such ties.
        if (cut && unique.insert(cut.get()).second) cut.release();
    };
    for (const Haplotype* h : haplotypes)
        if (h->isReference) cutInto(*h);
    for (const Haplotype* h : haplotypes)
        if (!h->isReference) cutInto(*h);
    // trimmed is appended to, not cleared, in HaplotypeLess order.
    trimmed.insert(trimmed.end(), unique.begin(), unique.end());
}

namespace {

// Widens region while the positions at its ends are marked, within [refStart, refEnd].
void widenOverMarks(GenomeLoc& region, const std::vector<bool>& marks, int refStart, int refEnd) {
    // marks is indexed by position minus refStart. The start moves left while it is marked; the
    // end moves right while it or the position before it is marked.
    auto marked = [&](int pos) { return marks[size_t(pos - refStart)]; };
    while (region.start > refStart && marked(region.start)) --region.start;
    while (region.end < refEnd && (marked(region.end) || (region.end > refStart && marked(region.end - 1)))) ++region.end;
}

}  // namespace

GenomeLoc extendTrimWindow(const GenomeLoc& extended, const Haplotype& refHaplotype,
                           const std::vector<Haplotype*>& haplotypes, const EventMap& events,
                           bool extendOverIndels, bool extendOverDeletions) {
    GenomeLoc region = extended;
    // With neither option set, the region is returned as given, without clamping.
    if (!extendOverIndels && !extendOverDeletions) return region;
    const int refStart = refHaplotype.loc.start, refEnd = refHaplotype.loc.end;
    // The region is clamped into the reference haplotype's span, with end never below start.
    region.start = std::max(region.start, refStart);
    region.end = std::max(region.start, std::min(region.end, refEnd));
    std::vector<bool> marks(size_t(refEnd - refStart + 1), false);
    if (extendOverIndels) {
        for (const HaplotypeEvent& e : events) {
            if (e.type == SNP) continue;
            // Example: a deletion at [100,103) marks positions 99 through 103, one beyond each
            // side, within the reference span.
            for (int p = std::max(refStart, e.loc.start - 1); p < std::min(refEnd, e.loc.end + 1); ++p)
                marks[size_t(p - refStart)] = true;
        }
    }
    widenOverMarks(region, marks, refStart, refEnd);
    if (extendOverDeletions) {
        int64_t widest = 0;
        for (const Haplotype* h : haplotypes) {
            EventMap own;
            // Each haplotype's own events are taken against the reference haplotype.
            h->getEvents(refHaplotype, own, 0);
            int64_t sum = 0;
            for (const HaplotypeEvent& e : own)
                if (e.type == DELETION)
                    sum += int64_t(std::min(e.loc.end, region.end)) - std::max(e.loc.start, region.start);
            widest = std::max(widest, sum);
        }
        // The region grows by the largest per-haplotype deletion total on both sides, is clamped
        // to the reference span, and is then widened again over the indel marks.
        region.start = int(std::max<int64_t>(refStart, region.start - widest));
        region.end = int(std::min<int64_t>(refEnd, region.end + widest));
        widenOverMarks(region, marks, refStart, refEnd);
    }
    return region;
}
