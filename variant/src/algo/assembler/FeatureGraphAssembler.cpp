/*
 * Builds the candidate haplotypes of one region from the alleles reads show per position, and
 * hands them out ranked. assemble counts alleles with collectFeatures and may add soft-clip
 * alleles with handleSoftClips. filterFeatures then splits the sites into feature sites and single
 * sites. It builds one haplotype, one per allele, or one per scaffold colour, depending on how
 * many feature sites there are. createHaplotype merges both site lists by position into bases and
 * a CIGAR. A result set drops duplicates before compareHaplotypesByScore orders what goes into
 * out.
 */
#include "algo/assembler/FeatureGraphAssembler.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "algo/assembler/HaplotypeCigar.h"
#include "base/Exception.h"
#include "base/Logger.h"

namespace {

const Logger kLogger("FeatureGraphAssembler");

// Bit of debugFlags_ that turns on the trace in assemble; any other set bit only passes the stream
// to colorScaffolds for its coverage table.
constexpr int kDebugTrace = 4;

// Appends the allele's bases and the CIGAR it spells: empty is D 1, one base M 1, longer
// alleles the inserted bases then the base that follows them.
void appendAllele(const std::string& allele, std::string& bases, Cigar& cigar) {
    bases += allele;
    if (allele.empty()) {
        cigar.append(CIGAR_D, 1);
    } else {
        // For "ACG" this gives I 2 then M 1: three bases over the single reference position the
        // site replaces. An empty allele instead consumes that position with no bases.
        cigar.append(CIGAR_I, uint32_t(allele.size() - 1));
        cigar.append(CIGAR_M, 1);
    }
}

void printSoftClips(std::ostream& out, const char* contig, int32_t start,
                    const std::vector<SoftClipLists>& lists) {
    for (size_t k = 0; k < lists.size(); ++k)
        for (const bool leading : {true, false})
            for (const SoftClipEntry& e : leading ? lists[k].leading : lists[k].trailing) {
                out << (leading ? "leading" : "trailing") << " softclip at " << contig << ':'
                    << uint32_t(start + int32_t(k)) << ' ' << e.clip << " generates ";
                for (const ClipFeature& f : e.features) out << f.pos << ':' << f.allele << ' ';
                out << '\n';
            }
}

// How many substituted bases an equal-length haplotype may carry and still align to the
// reference as one M. A gapped path needs an insertion and a deletion: two gap opens and at
// least one lost match, never better than match + 2 * open below a perfect match; the
// all-match path loses match - mismatch per substitution. Below that loss it is the only
// optimum, so the aligner could give nothing else (2 with the fixed scores).
int maxUngappedSubstitutions() {
    const SMITHWATERMAN::SWParameters& p = hapToRefSWParameters;
    // -1 turns off the shortcut. The bound holds only for plain match/mismatch scores, with a
    // positive match above mismatch and gap scores that are not rewards.
    if (p.w_matrix || p.match <= 0 || p.match <= p.mismatch || p.gap_open > 0 || p.gap_extend > 0)
        return -1;
    // The -1 makes the bound strict. With match 10, mismatch -5 and gap_open -10, (10 + 20 - 1) /
    // 15 = 1; two substitutions would lose 30 and tie the gapped path.
    return (p.match - 2 * p.gap_open - 1) / (p.match - p.mismatch);
}

// Sets the haplotype's CIGAR to its alignment against the reference window when one exists.
void alignToReference(Haplotype& h, const char* refBases, int32_t refLen) {
    // Computed on the first call and reused, so later changes to hapToRefSWParameters are not seen
    // here.
    static const int maxSubstitutions = maxUngappedSubstitutions();
    if (h.length == 0 || refLen <= 0) return;
    if (h.length == uint64_t(refLen) && maxSubstitutions >= 0) {
        int substitutions = 0;
        // Counting stops once the limit is passed. A haplotype of the window's length within the
        // limit gets one M over the whole window without running the aligner.
        for (int32_t i = 0; i < refLen && substitutions <= maxSubstitutions; ++i)
            substitutions += h.bases[i] != refBases[i];
        if (substitutions <= maxSubstitutions) {
            h.cigar = Cigar{cigarElement(CIGAR_M, uint32_t(refLen))};
            return;
        }
    }
    Cigar computed;
    if (calculateCigar(refBases, refLen, h.bases, int32_t(h.length), computed))
        h.cigar = std::move(computed);
}

}  // namespace

Haplotype* createHaplotype(const std::vector<FeatureSite>& featureSites, const FeatureChoice& choice,
                           const std::vector<FeatureSite>& singleSites, int32_t start, int32_t end,
                           const char* refBases, bool calcCigar) {
    std::string bases;
    bases.reserve(size_t(std::max(end - start, 0)) + 16);
    Cigar cigar;
    // a is the first reference position not yet written. referenceStretch copies ref[a, to) as M
    // and leaves it to the caller to advance a.
    int32_t a = start;
    auto referenceStretch = [&](int32_t to) {
        if (to <= a) return;
        bases.append(refBases + (a - start), size_t(to - a));
        cigar.append(CIGAR_M, uint32_t(to - a));
    };
    // filterFeatures puts only non-reference alleles into single sites, so any single site makes
    // the haplotype non-reference.
    bool isReference = singleSites.empty();
    size_t si = 0, fi = 0;
    while (true) {
        while (fi < featureSites.size() && (fi >= choice.size() || choice[fi] < 0)) ++fi;
        const bool haveSingle = si < singleSites.size(), haveSite = fi < featureSites.size();
        if (!haveSingle && !haveSite) break;
        const FeatureSite* site;
        const std::string* allele;
        // A merge of two position-sorted lists. On a tie the single site would go first, which the
        // assert rules out.
        if (haveSingle && (!haveSite || singleSites[si].pos <= featureSites[fi].pos)) {
            assert(!haveSite || singleSites[si].pos != featureSites[fi].pos);
            site = &singleSites[si++];
            allele = &site->features[0].allele;
        } else {
            site = &featureSites[fi];
            allele = &site->features[size_t(choice[fi++])].allele;
            // Only a chosen allele equal to the lone reference base keeps the haplotype reference;
            // a deletion (empty allele) or an insertion does not.
            if (!(allele->size() == 1 && (*allele)[0] == site->refBase)) isReference = false;
        }
        // Sites never repeat a position; one that would go back is dropped, not misplaced.
        if (site->pos < a || site->pos >= end) continue;
        // Take start 100, end 110, a single site at 103 with allele "" and a feature site at 106
        // chosen as "GT". This appends M 3, D 1, M 2, I 1, M 1, then M 3 at the end, for ten
        // bases. Each site consumes one reference position whatever its allele's length.
        referenceStretch(site->pos);
        appendAllele(*allele, bases, cigar);
        a = site->pos + 1;
    }
    referenceStretch(end);

    Haplotype* h = new Haplotype(bases.data(), bases.size(), isReference);
    h->cigar = std::move(cigar);
    if (calcCigar) alignToReference(*h, refBases, end - start);
    return h;
}

bool compareHaplotypesByScore(const Haplotype* a, const Haplotype* b) {
    if (a == b) return false;
    if (a->isReference != b->isReference) return a->isReference;
    // In millionths, in 64 bits: 32 bits overflow once a colour has a few thousand reads.
    const int64_t sa = int64_t(a->score * 1000000.0), sb = int64_t(b->score * 1000000.0);
    if (sa != sb) return sa > sb;
    if (a->length != b->length) return a->length < b->length;
    // Lengths are equal here, so both sides are compared over the same number of bytes; strncmp
    // stops early at a NUL byte.
    return strncmp(a->bases, b->bases, size_t(a->length)) < 0;
}

FeatureGraphAssembler::FeatureGraphAssembler(const Param* param, int debugFlags,
                                             std::ostream* debugOut)
    : param_(param), debugFlags_(debugFlags), debug_(debugOut ? debugOut : &std::cerr) {}

void FeatureGraphAssembler::assemble(const Haplotype& reference, const std::vector<ReadClip>& clips,
                                     AssemblyResultSet& out) const {
    const Param& param = *param_;
    const int32_t start = reference.loc.start, end = reference.loc.end;
    const char* contig = reference.loc.contig ? reference.loc.contig : "";
    // refBases is read at offsets 0 to end - start - 1, so a shorter reference is rejected before
    // any walk. An empty or reversed span skips the check.
    if (end > start && reference.length < uint64_t(end - start))
        throw InvalidArgument(formatMessage(
            "Feature-graph assembly of %s:%d-%d: the reference haplotype has %llu bases for a "
            "span of %d", contig, start + 1, end, (unsigned long long)reference.length,
            end - start));
    const char* refBases = reference.bases;
    const bool trace = debugFlags_ & kDebugTrace;
    std::ostream& dbg = *debug_;

    // Seeded with the reference so that an identical candidate is discarded rather than listed
    // twice.
    AssemblyResultSet found;
    found.add(&reference);

    std::vector<FeatureSite> sites;
    std::vector<ClipCollection> clipCollections;
    collectFeatures(start, end, clips, refBases, sites, clipCollections, param);
    std::vector<SoftClipLists> softClips;
    if (param.extendSoftClip)
        handleSoftClips(start, end, refBases, clipCollections, sites, softClips,
                        param.extendSoftClipThresh);
    std::vector<FeatureSite> featureSites, singleSites;
    filterFeatures(sites, featureSites, singleSites, param);
    sites.clear();
    clipCollections.clear();

    if (trace) {
        if (param.extendSoftClip) printSoftClips(dbg, contig, start, softClips);
        for (const FeatureSite& s : featureSites) printFeatureSite(dbg, "Features", contig, s);
        for (const FeatureSite& s : singleSites) printFeatureSite(dbg, "Single Features", contig, s);
    }

    // The set keeps the first of equal haplotypes, so only new ones are aligned (every one
    // when tracing, which prints each).
    auto build = [&](const FeatureChoice& choice, double score) {
        std::unique_ptr<Haplotype> h(
            createHaplotype(featureSites, choice, singleSites, start, end, refBases, false));
        h->loc = GenomeLoc(reference.loc.contig, start, end);
        h->score = score;
        // held is the set's last entry when the add succeeded, and null when an equal haplotype
        // was already there. The local h is destroyed when the lambda returns either way.
        Haplotype* held = found.add(h.get()) ? found.haplotypes().back() : nullptr;
        if (param.calcCigar && (held || trace)) alignToReference(held ? *held : *h, refBases, end - start);
        if (trace) dbg << "haplotype: " << (held ? held : h.get())->toString(true) << " \n";
    };
    const size_t n = featureSites.size();
    // No feature sites: one haplotype carrying just the single sites. When there are none it
    // equals the reference and is discarded.
    if (n == 0) {
        build(FeatureChoice(), 0);
    } else if (n == 1) {
        // With one feature site no read linkage is needed: one haplotype per kept allele, all
        // scored 0.
        for (size_t a = 0; a < featureSites[0].features.size(); ++a)
            build(FeatureChoice{int32_t(a)}, 0);
    } else {
        ScaffoldMap scaffolds;
        // Two or more sites: reads are reduced to scaffolds and the vertices are coloured
        // greedily. Each colour, which by then chooses an allele at every site, becomes one
        // haplotype scored by its summed support.
        buildScaffolds(start, end, clips, featureSites, softClips, scaffolds, param);
        if (trace)
            for (const auto& [scaffold, count] : scaffolds)
                dbg << scaffoldString(scaffold, featureSites) << '(' << count << ")\n";
        const std::vector<ScaffoldVertex> vertices = scaffoldVertices(scaffolds);
        const std::vector<ScaffoldColor> colors = colorScaffolds(
            vertices, featureSites, param.maxHaplotype, contig, debugFlags_ ? &dbg : nullptr);
        for (const ScaffoldColor& c : colors) build(c.scaffold, c.score);
        if (trace)
            kLogger.log(Logger::kInfo, "%lu features, %lu scaffolds, %lu colors",
                        (unsigned long)n, (unsigned long)vertices.size(),
                        (unsigned long)colors.size());
    }
    if (trace) dbg << "total haplotype: " << found.size() << " \n";

    std::vector<Haplotype*> ordered = found.haplotypes();
    std::stable_sort(ordered.begin(), ordered.end(), compareHaplotypesByScore);
    for (const Haplotype* h : ordered) out.add(h);
    if (trace) {
        dbg << "select " << out.size() << " haplotypes\n";
        for (size_t i = 0; i < out.size(); ++i)
            dbg << "haplotype " << i << " : " << out.haplotypes()[i]->toString(true) << " \n";
    }
}
