// Given-alleles mode of the pileup genotyper: the records of a VCF, trimmed to their shortest
// form, become the window's SNP, indel and reference-only sites.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "algo/annotator/AnnotationContext.h"
#include "algo/vcall/GenotyperEngine.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFEvent.h"

namespace {

// The allele's text with a known symbolic allele replaced by its one-byte code.
std::string alleleText(const char* text, size_t length) {
    // A bracketed allele of at least three characters becomes a one-byte string from
    // lookupSymbolicAllele; other text is copied as is.
    if (length >= 3 && text[0] == '<' && text[length - 1] == '>')
        return std::string(lookupSymbolicAllele(text, int32_t(length)), 1);
    return std::string(text, length);
}

// Rejects an empty allele, "*", a single control byte, and any text with letters other than A, C,
// G, T or N.
bool usableAlt(const std::string& alt) {
    if (alt.empty() || alt == "*") return false;
    if (alt.size() == 1 && uint8_t(alt[0]) < 32) return false;
    for (char c : alt)
        if (!strchr("ACGTNacgtn", c)) return false;
    return true;
}

std::string upper(std::string text) {
    for (char& c : text) c = char(toupper(uint8_t(c)));
    return text;
}

// Drops the bases every allele shares at the end, then at the start (moving pos), keeping at
// least one base of each.
void trimAlleles(std::string& ref, std::vector<std::string>& alts, uint32_t& pos) {
    // Example: REF ACGT, ALT AT. Shortest is 2, the shared final T is dropped, and trimming stops
    // with one base left, giving ACG to A. A second example: CA and TA trim to C and T. Prefix
    // trimming then moves pos forward by the number of bases removed.
    size_t shortest = ref.size();
    for (const std::string& alt : alts) shortest = std::min(shortest, alt.size());
    size_t suffix = 0;
    while (suffix + 1 < shortest) {
        const char c = ref[ref.size() - 1 - suffix];
        bool same = true;
        for (const std::string& alt : alts) same &= alt[alt.size() - 1 - suffix] == c;
        if (!same) break;
        ++suffix;
    }
    ref.resize(ref.size() - suffix);
    for (std::string& alt : alts) alt.resize(alt.size() - suffix);
    shortest -= suffix;
    size_t prefix = 0;
    while (prefix + 1 < shortest) {
        bool same = true;
        for (const std::string& alt : alts) same &= alt[prefix] == ref[prefix];
        if (!same) break;
        ++prefix;
    }
    ref.erase(0, prefix);
    for (std::string& alt : alts) alt.erase(0, prefix);
    pos += uint32_t(prefix);
}

}  // namespace

// Rebuilds all three site maps for the window. Each returns the alleles of the given VCF records
// that start in [start, end) and whose FILTER is "." or PASS.
bool Genotyper::Engine::loadGivenAlleles(uint32_t& start, uint32_t& end) {
    givenSnps.clear();
    indelSites.clear();
    referenceSites.clear();
    given->fetch(start, end);
    givenEvents_.clear();
    given->getEvents(start, end, givenEvents_);
    const bool snps = settings_.variantTypes & CALL_SNP;
    const bool indels = settings_.variantTypes & CALL_INDEL;
    // The bounds start inverted, so the first accepted record sets both of them through min and
    // max.
    uint32_t newStart = end, newEnd = start;
    std::vector<std::string> alts;
    std::vector<AlleleSpan> spans;
    for (const VCFEvent* event : givenEvents_) {
        // Only records starting inside the window are taken, so a record is never loaded by two
        // windows.
        if (event->pos < 0 || uint32_t(event->pos) < start || uint32_t(event->pos) >= end)
            continue;
        const char* filter = event->column(VCFEvent::kFilter);
        if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) continue;
        uint32_t pos = uint32_t(event->pos);
        const char* refText = event->column(VCFEvent::kRef);
        std::string ref = upper(alleleText(refText, strlen(refText)));
        alts.clear();
        const char* altText = event->column(VCFEvent::kAlt);
        if (strcmp(altText, ".") != 0) {
            for (const char* p = altText;;) {
                const char* comma = strchr(p, ',');
                const std::string alt = alleleText(p, comma ? size_t(comma - p) : strlen(p));
                if (usableAlt(alt)) alts.push_back(upper(alt));
                if (!comma) break;
                p = comma + 1;
            }
        }
        int mask = 0;
        if (!ref.empty() && !alts.empty()) {
            trimAlleles(ref, alts, pos);
            spans.clear();
            for (const std::string& alt : alts) spans.push_back({alt.data(), int32_t(alt.size())});
            mask = VariantCallAlgo::variantTypeMask({ref.data(), int32_t(ref.size())}, spans);
        }
        // A record with no REF, no usable ALT, or a zero type mask is reference-only. A SNP or
        // indel record of a type that is not being called is not stored, but it still widens the
        // window.
        bool referenceOnly = ref.empty() || alts.empty() || mask == 0;
        if (mask == VT_SNP && snps) {
            std::vector<AlleleSpan>& list = givenSnps[pos];
            // The first record at a position decides its alleles; later records there add nothing.
            if (list.empty()) {
                // An N has no row in the base tables: such alleles are not genotyped.
                for (const std::string& alt : alts) {
                    const int base = baseIndexTable[uint8_t(alt[0])];
                    // The span points into the static baseLetters, not into alt, so it stays valid
                    // after the local strings are reused.
                    if (base < 4 && alt != ref) list.push_back({&baseLetters[base], 1});
                }
                if (list.empty()) {
                    givenSnps.erase(pos);
                    referenceOnly = true;
                }
            }
        } else if ((mask & VT_INDEL) && indels) {
            std::vector<IndelAllele>& list = indelSites[pos];
            if (list.empty())
                for (const std::string& alt : alts) list.push_back({ref, alt, kGiven});
        }
        // A reference-only record marks its position only if no site of any kind is there yet.
        if (referenceOnly && !referenceSites.count(pos) && !givenSnps.count(pos) &&
            !indelSites.count(pos))
            referenceSites[pos] = true;
        newStart = std::min(newStart, pos);
        newEnd = std::max(newEnd, pos + 1);
    }
    start = newStart;
    end = newEnd;
    // False when no site of any kind was loaded, and exec then skips the window.
    return !givenSnps.empty() || !indelSites.empty() || !referenceSites.empty();
}
