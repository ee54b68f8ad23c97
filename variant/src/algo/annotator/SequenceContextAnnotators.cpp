/*
 * Computes sequence-context INFO fields from the reference window: for an indel, the repeat unit
 * of the longer allele's bases after the anchor and the unit counts in the reference and each
 * emitted alternate (STR, RU, RPA), and the window's GC percentage (GC). matchedBases reads an
 * allele and then the window after the anchor to count unit bases.
 */
#include "algo/annotator/SequenceContextAnnotators.h"

#include <vector>

#include "algo/annotator/ReadSupport.h"
#include "readdata/vcf/VCFRecord.h"

std::string repeatUnit(const char* bases, int length) {
    // Periods are tried from the shortest and must divide the length: "ATAT" gives "AT", "ATA"
    // gives itself, and an empty text gives an empty unit.
    for (int p = 1; p <= length / 2; ++p) {
        if (length % p != 0) continue;
        int k = 0;
        while (k + p < length && bases[k] == bases[k + p]) ++k;
        if (k + p >= length) return std::string(bases, size_t(p));
    }
    return std::string(bases, size_t(length));
}

namespace {

// Bases of the allele after its anchor that repeat the unit from its start; when all do, the
// count goes on along the reference after the anchor in the phase the allele left.
// `ownMatched` gets the count within the allele.
int matchedBases(const AnnotationContext& c, const AlleleSpan& allele, const std::string& unit,
                 int& ownMatched) {
    const int u = int(unit.size());
    int matched = 0;
    while (matched < allele.length - 1 && allele.data[1 + matched] == unit[size_t(matched % u)])
        ++matched;
    ownMatched = matched;
    if (matched < allele.length - 1) return matched;
    // The window is read from c.pos + 1, so the bases the allele itself spans on the reference are
    // counted again; annotate subtracts them.
    const int phase = (allele.length - 1) % u;
    for (int j = 0;; ++j) {
        const int at = c.pos + 1 + j;
        if (at < c.windowStart || at >= c.windowEnd) break;
        if (c.windowBases[at - c.windowStart] != unit[size_t((phase + j) % u)]) break;
        ++matched;
    }
    return matched;
}

}  // namespace

void TandemRepeatAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
    if (!c.windowBases || c.ref.length < 1) return;
    std::string unit;
    int refRepeats = 0;
    std::vector<int> altRepeats;
    bool any = false;
    for (size_t i = 0; i < altCount(c); ++i) {
        if (!isEmittedAlt(c, i)) continue;
        any = true;
        const AlleleSpan& alt = (*c.alts)[i];
        // An alternate as long as the reference is no indel and stops the whole record's
        // annotation.
        if (alt.length == c.ref.length) return;
        const AlleleSpan& longer = alt.length > c.ref.length ? alt : c.ref;
        unit = repeatUnit(longer.data + 1, longer.length - 1);
        const int u = int(unit.size());
        int refOwn = 0, altOwn = 0;
        const int refMatched = matchedBases(c, c.ref, unit, refOwn);
        const int altMatched = matchedBases(c, alt, unit, altOwn);
        // Window T ACACAC G, ref TAC, alt T, unit AC: the reference matches 2 own bases plus 6
        // from the window, 8; the alternate 0 plus 6. f = 1 removes the unit counted twice, giving
        // RPA 3 and 2.
        const int f = refOwn / u;
        refRepeats = refMatched / u - f;
        const int repeats = altMatched / u - f;
        if (refRepeats == 0 || repeats == 0) return;
        altRepeats.push_back(repeats);
    }
    if (!any) return;
    // RU and the reference count come from the last emitted alternate; RPA is written reference
    // first, then each alternate in order.
    setInfo(record, "RU", "%s", unit.c_str());
    setInfoFlag(record, "STR", true);
    setInfoInt(record, "RPA", refRepeats);
    for (int repeats : altRepeats) setInfoInt(record, "RPA", repeats);
}

void GCContentAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
    int at = 0, gc = 0;
    for (int k = 0; c.windowBases && k < c.windowEnd - c.windowStart; ++k) {
        switch (c.windowBases[k]) {
            case 'A':
            case 'T':
                ++at;
                break;
            case 'C':
            case 'G':
                ++gc;
                break;
            default:
                break;
        }
    }
    // Only uppercase A, C, G, T count. With no G or C the percentage is 0, which also covers a
    // window without any counted base; 30 GC and 70 AT give 30.00.
    setInfo(record, "GC", "%.2f", gc == 0 ? 0.0 : 100.0 * gc / (gc + at));
}
