/*
 * Trims haplotypes around the events found in an active region. Both entry points gather events
 * through trimEvents and take the span of the events that overlap the active region. They pad that
 * span and derive a trimmed active region and a trimmed extended region. finishTrim widens the
 * extended region into the haplotype region with extendTrimWindow, cuts the haplotypes with
 * trimCigar and writes the debug text. trim pads the whole span with one pad, chosen by whether
 * any indel overlaps; trimWithEvents pads each event by the repeat its longer allele forms.
 */
#include "algo/assembler/Trimmer.h"

#include <algorithm>
#include <string>

namespace {

struct Span {
    int start;
    int end;
};

// extraEvents, then each haplotype's events against the reference haplotype.
EventMap collectEvents(const Haplotype& ref, const std::vector<Haplotype*>& haplotypes,
                       const EventMap& extraEvents) {
    // extraEvents are copied first, and every haplotype's events are added to the same map.
    EventMap events = extraEvents;
    for (const Haplotype* h : haplotypes) h->getEvents(ref, events, 0);
    return events;
}

bool overlaps(const HaplotypeEvent& e, const GenomeLoc& active) {
    // The overlap is half-open: an event [10,12) misses an active region [12,20).
    return e.loc.start < active.end && e.loc.end > active.start;
}

// The active region widened by the margin, within the reference haplotype.
Span extendedWindow(const GenomeLoc& active, int margin, const GenomeLoc& ref) {
    // Example: active [30,100), margin 25 and reference [0,110) give [5,110).
    return {std::max(std::max(0, active.start - margin), ref.start),
            std::min(active.end + margin, ref.end)};
}

Span intersect(Span a, const GenomeLoc& b) {
    return {std::max(a.start, b.start), std::min(a.end, b.end)};
}

void emitDebug(std::ostream* debug, const GenomeLoc& active, const GenomeLoc& extended,
               const GenomeLoc& hapRegion, const Haplotype& ref,
               const std::vector<Haplotype*>& out, size_t first) {
    if (!debug || out.size() - first < 2) return;
    std::ostream& os = *debug;
    os << "after trim :\n"
       << "active region " << active.toString() << "\n"
       << "extended active region " << extended.toString() << "\n"
       << "haplotype region " << hapRegion.toString() << "\n";
    // Reference haplotypes are listed first, then all the appended ones, numbered from 0.
    for (size_t i = first; i < out.size(); ++i) {
        if (!out[i]->isReference) continue;
        os << "refHaplotype : ";
        out[i]->print(os, ref, false);
        os << "\n";
    }
    for (size_t i = first; i < out.size(); ++i) {
        os << (i - first) << " : ";
        out[i]->print(os, ref, false);
        os << "\n";
    }
}

// Sets the trimmed regions and cuts the haplotypes to the haplotype region of the trimmed
// extended region.
void finishTrim(const TrimParams& params, const char* contig, Span active, Span extended,
                const Haplotype& ref, const std::vector<Haplotype*>& haplotypes,
                const EventMap& events, GenomeLoc& trimmedActive, GenomeLoc& trimmedExtended,
                std::vector<Haplotype*>& trimmed, std::ostream* debug) {
    trimmedActive = GenomeLoc(contig, active.start, active.end);
    trimmedExtended = GenomeLoc(contig, extended.start, extended.end);
    const GenomeLoc hapRegion = extendTrimWindow(trimmedExtended, ref, haplotypes, events,
                                                 params.extendOverIndels,
                                                 params.extendOverDeletions);
    // first marks where this call's haplotypes begin in trimmed, which may already hold others, so
    // the debug text covers only the new ones.
    const size_t first = trimmed.size();
    Trimmer::trimCigar(hapRegion, haplotypes, trimmed);
    emitDebug(debug, trimmedActive, trimmedExtended, hapRegion, ref, trimmed, first);
}

// The reference and alternative alleles of an event; bases the haplotype does not hold
// (an anchor before its first base) come from the reference.
void eventAlleles(const HaplotypeEvent& e, const Haplotype& ref, std::string& refAllele,
                  std::string& altAllele) {
    // Offsets into the reference haplotype's bases are clipped to it: with the haplotype at 100
    // and an event [98,103), from is 0, to is 3 and the reference allele is 3 bases.
    const int64_t from = std::max<int64_t>(0, int64_t(e.loc.start) - ref.loc.start);
    const int64_t to = std::min<int64_t>(int64_t(ref.length), int64_t(e.loc.end) - ref.loc.start);
    refAllele.assign(ref.bases + from, size_t(std::max<int64_t>(0, to - from)));
    // A deletion at the haplotype's first base has its anchor before the haplotype.
    altAllele = e.offset < 0 ? refAllele.substr(0, 1) : e.altBases();
}

// How many of the bases follow the unit cyclically from pattern index phase, stopping at
// the first difference.
int64_t followUnit(const char* bases, int64_t n, const std::string& unit, int64_t phase) {
    // Example: unit CA at phase 1 and bases ACAG match A, C and A, then stop at G, giving 3.
    int64_t k = 0;
    while (k < n && bases[k] == unit[size_t((phase + k) % int64_t(unit.size()))]) ++k;
    return k;
}

// An allele's repeat extent: its bases after the anchor that follow the unit, continued
// into the reference after the event when the whole allele does.
int64_t repeatExtent(const std::string& allele, const std::string& unit, const Haplotype& ref,
                     int64_t refAfter) {
    // The first base is the anchor and is not counted; an empty allele gives 0.
    const int64_t n = int64_t(allele.size()) - 1;
    if (n < 0) return 0;
    int64_t k = followUnit(allele.data() + 1, n, unit, 0);
    // Phase n continues the unit's cycle where the allele stopped. The reference is only read when
    // the whole allele tail follows the unit.
    if (k == n && refAfter >= 0 && refAfter < int64_t(ref.length))
        k += followUnit(ref.bases + refAfter, int64_t(ref.length) - refAfter, unit, n);
    return k;
}

int repeatAwarePad(const TrimParams& params, const HaplotypeEvent& e, const Haplotype& ref) {
    if (e.type == SNP) return params.snpPad;
    std::string refAllele, altAllele;
    eventAlleles(e, ref, refAllele, altAllele);
    const std::string& longer = refAllele.size() > altAllele.size() ? refAllele : altAllele;
    // L counts the longer allele's bases after its anchor; when there are none, indelPad is used.
    const int64_t L = int64_t(longer.size()) - 1;
    if (L <= 0) return params.indelPad;
    const char* seq = longer.data() + 1;
    int64_t u = L;
    // The unit is the smallest period that divides L and repeats over all of seq, or else the
    // whole tail. For the tail CACA, c=1 fails at A and c=2 fits, so the unit is CA.
    for (int64_t c = 1; c <= L / 2; ++c) {
        if (L % c) continue;
        bool periodic = true;
        for (int64_t i = c; i < L && periodic; ++i) periodic = seq[i] == seq[i - c];
        if (periodic) {
            u = c;
            break;
        }
    }
    const std::string unit(seq, size_t(u));
    const int64_t after = int64_t(e.loc.end) - ref.loc.start;
    // Example: alleles TCACA and T with CACAG after the event. The reference allele follows CA for
    // 4 bases, then 4 more in the reference at phase 4, so d=8. The alternative has no tail and
    // follows 4 reference bases, so a=4. The pad is max(8,4)+75 = 83 with the default repeatPad.
    const int64_t d = repeatExtent(refAllele, unit, ref, after);
    const int64_t a = repeatExtent(altAllele, unit, ref, after);
    // If either allele holds less than one whole unit, the plain indel pad applies; extents are
    // then rounded down to whole units.
    if (d < u || a < u) return params.indelPad;
    return int(std::max(d - d % u, a - a % u) + params.repeatPad);
}

// The events to trim by; false when there is nothing to trim. Without a reference haplotype
// both regions become empty; without events the outputs stay as the caller left them.
bool trimEvents(const GenomeLoc& active, const Haplotype* ref,
                const std::vector<Haplotype*>& haplotypes, const EventMap& extraEvents,
                GenomeLoc& trimmedActive, GenomeLoc& trimmedExtended, EventMap& events) {
    // Without a reference haplotype both regions become empty at 0, and nothing is appended to
    // trimmed.
    if (!ref) {
        trimmedActive = GenomeLoc(active.contig, 0, 0);
        trimmedExtended = GenomeLoc(active.contig, 0, 0);
        return false;
    }
    events = collectEvents(*ref, haplotypes, extraEvents);
    return !events.empty();
}

}  // namespace

void Trimmer::trim(const TrimParams& params, const GenomeLoc& activeRegion, int regionExtension,
                   const Haplotype* refHaplotype, const std::vector<Haplotype*>& haplotypes,
                   const EventMap& extraEvents, GenomeLoc& trimmedActive,
                   GenomeLoc& trimmedExtended, std::vector<Haplotype*>& trimmed,
                   std::ostream* debug) {
    EventMap events;
    if (!trimEvents(activeRegion, refHaplotype, haplotypes, extraEvents, trimmedActive,
                    trimmedExtended, events))
        return;
    const Haplotype& ref = *refHaplotype;

    const Span ext = extendedWindow(activeRegion, params.regionMargin, ref.loc);
    // If no event overlaps the active region, span stays the active region itself and the SNP pad
    // applies.
    Span span{activeRegion.start, activeRegion.end};
    bool any = false, indel = false;
    for (const HaplotypeEvent& e : events) {
        if (!overlaps(e, activeRegion)) continue;
        span = any ? Span{std::min(span.start, e.loc.start), std::max(span.end, e.loc.end)}
                   : Span{e.loc.start, e.loc.end};
        any = true;
        // A single overlapping non-SNP event switches the whole span to indelPad.
        indel = indel || e.type != SNP;
    }
    span = intersect(span, ref.loc);
    const int pad = indel ? params.indelPad : params.snpPad;
    // Padding is limited by the reference haplotype and the extended window but never cuts into
    // the span. For span [100,110), pad 20, window start 90 and reference start 0, the start is
    // max(80,0,90)=90.
    const Span padded{
        std::min(span.start, std::max({std::max(0, span.start - pad), ref.loc.start, ext.start})),
        std::max(span.end, std::min({span.end + pad, ref.loc.end, ext.end}))};

    // useVariantSpan takes the bare event span; either way the result is cut back to the original
    // active region.
    const Span active = intersect(params.useVariantSpan ? span : padded, activeRegion);
    // w is how far the padding reached past the active region on its wider side, capped by
    // regionExtension: padded [90,135) and active [95,125) give max(0,10,5)=10.
    const int w = std::min(regionExtension,
                           std::max({0, padded.end - active.end, active.start - padded.start}));
    // The active region is widened by w on both sides and kept within the reference haplotype,
    // giving [85,135) in the example.
    const Span extended = intersect(Span{std::max(0, active.start - w), active.end + w}, ref.loc);
    finishTrim(params, activeRegion.contig, active, extended, ref, haplotypes, events,
               trimmedActive, trimmedExtended, trimmed, debug);
}

void Trimmer::trimWithEvents(const TrimParams& params, const GenomeLoc& activeRegion,
                             const Haplotype* refHaplotype,
                             const std::vector<Haplotype*>& haplotypes,
                             const EventMap& extraEvents, GenomeLoc& trimmedActive,
                             GenomeLoc& trimmedExtended, std::vector<Haplotype*>& trimmed,
                             std::ostream* debug) {
    EventMap events;
    if (!trimEvents(activeRegion, refHaplotype, haplotypes, extraEvents, trimmedActive,
                    trimmedExtended, events))
        return;
    const Haplotype& ref = *refHaplotype;

    const Span ext = extendedWindow(activeRegion, params.regionMargin, ref.loc);
    Span span{activeRegion.start, activeRegion.end};
    // With no overlapping event, both spans stay the active region, so the extended region becomes
    // the active region cut to the margin window.
    Span padded = span;
    bool any = false;
    for (const HaplotypeEvent& e : events) {
        if (!overlaps(e, activeRegion)) continue;
        // The padded span is the union of every overlapping event widened by its own pad.
        const int pad = repeatAwarePad(params, e, ref);
        if (!any) {
            span = {e.loc.start, e.loc.end};
            padded = {e.loc.start - pad, e.loc.end + pad};
            any = true;
        } else {
            span = {std::min(span.start, e.loc.start), std::max(span.end, e.loc.end)};
            padded = {std::min(padded.start, e.loc.start - pad), std::max(padded.end, e.loc.end + pad)};
        }
    }
    // Here the trimmed active region is the bare event span within the active region.
    const Span active = intersect(span, activeRegion);
    // Padded ends may fall outside the reference haplotype or below 0; ext already lies within the
    // reference haplotype and bounds them.
    const Span extended{std::max(padded.start, ext.start), std::min(padded.end, ext.end)};
    finishTrim(params, activeRegion.contig, active, extended, ref, haplotypes, events,
               trimmedActive, trimmedExtended, trimmed, debug);
}
