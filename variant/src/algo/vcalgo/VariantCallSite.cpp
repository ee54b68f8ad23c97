// Per-site calling shared by every caller: the allele-count decision (QUAL, which ALTs stay)
// and the record it leads to (site columns, genotypes, PL/GQ, known-site ID, annotations).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "algo/vcalgo/VariantCallAlgo.h"
#include "algo/vcall/GenotypeAlleleCounts.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFEvent.h"

namespace {

// callAlleles removes an ALT by giving it a non-positive length in place, so ALT positions still
// line up with genotype and likelihood order.
bool dropped(const AlleleSpan& allele) { return allele.length <= 0; }

int clampToInt(double value) {
    // NaN fails the comparison and so maps to INT_MAX.
    if (!(value < double(INT_MAX))) return INT_MAX;  // NaN too
    if (value <= double(INT_MIN)) return INT_MIN;
    return int(value);
}

int clampToInt(long long value) {
    return int(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
}

std::string noCall(int ploidy) {
    std::string gt;
    // Ploidy 2 gives "./."; a ploidy of 0 or below still gives a single ".".
    for (int i = 0; i < std::max(ploidy, 1); ++i) gt += i ? "/." : ".";
    return gt;
}

}  // namespace

int VariantCallAlgo::Engine::callAlleles(const AlleleSpan& ref, std::vector<AlleleSpan>& alts,
                                         const std::vector<SampleLikelihoods>& sampleLikelihoods,
                                         double& qual, int mode, double callThreshold,
                                         double emitThreshold, int model, bool isSnp) {
    // Forwards the engine's own priors, allele-count workspace and given-alleles state.
    return callAlleles(priors, alleleCount, bool(given), ref, alts, sampleLikelihoods, qual, mode,
                       callThreshold, emitThreshold, model, isSnp);
}

// Returns the number of ALTs kept, 0 for no record, or -1 for a record with no kept ALT in
// CONFIDENT or ALL mode. Dropped ALTs are overwritten in alts, and qual is set.
int VariantCallAlgo::Engine::callAlleles(Priors& priors, AlleleCount& alleleCount,
                                         bool givenAlleles, const AlleleSpan& ref,
                                         std::vector<AlleleSpan>& alts,
                                         const std::vector<SampleLikelihoods>& sampleLikelihoods,
                                         double& qual, int mode, double callThreshold,
                                         double emitThreshold, int model, bool isSnp) {
    int N = 0, commonPloidy = -1;
    for (const SampleLikelihoods& s : sampleLikelihoods) {
        if (s.values.empty()) continue;
        N += s.ploidy;
        // After the loop, commonPloidy is the shared ploidy, 0 if samples differ, or -1 if no
        // sample has likelihoods.
        commonPloidy = commonPloidy == -1 || commonPloidy == s.ploidy ? s.ploidy : 0;
    }
    // The allele-count models need at least one ALT to weigh.
    if (N == 0 || alts.empty()) return 0;

    const int altCount = int(alts.size());
    if (model == MULTINOMIAL) {
        std::vector<double> alphas = {priors.alpha0};
        for (const AlleleSpan& alt : alts)
            alphas.push_back(alt.length == ref.length ? priors.alphaSnp : priors.alphaIndel);
        AlleleCount::computeMultinomial(altCount, sampleLikelihoods, alphas, alleleCount);
    } else {
        const std::vector<double>& log10Priors = getLog10Priors(priors, N, isSnp);
        // Only when every sample with likelihoods is diploid does it use the diploid routine;
        // mixed or other ploidies go to the omniploid one.
        if (commonPloidy == 2)
            AlleleCount::compute(altCount, sampleLikelihoods, log10Priors, alleleCount);
        else
            AlleleCount::computeOmniploid(altCount, sampleLikelihoods, log10Priors, alleleCount);
    }

    int k = 0;
    for (int i = 0; i < altCount; ++i) {
        if (dropped(alts[size_t(i)])) continue;
        // An ALT with no computed entry gets p = 0, a phred of 0, so it passes only a negative
        // emit threshold.
        const double p = size_t(i) < alleleCount.log10PAltAbsent.size()
                             ? alleleCount.log10PAltAbsent[size_t(i)]
                             : 0;
        // -10·p is the phred confidence that the ALT is present. For example, p = -3 gives 30,
        // which is kept against an emit threshold of 10.
        if (-10 * p > emitThreshold) {
            ++k;
        } else if (mode != GVCF && !givenAlleles) {
            // In GVCF mode or with given alleles, ALTs are never dropped.
            alts[size_t(i)] = EMPTY_ALLELE;
        }
    }
    // With a kept or given ALT, QUAL is the phred of AC = 0. Otherwise it is the phred of AC > 0.
    // For example, log10PosteriorAC0 = -5 gives 50.
    qual = k > 0 || givenAlleles ? -10 * alleleCount.log10PosteriorAC0
                          : -10 * alleleCount.log10PosteriorACgt0;
    // ALL mode never stops here. Other modes stop only when QUAL is under both thresholds.
    const bool below = mode != ALL && qual < callThreshold && qual < emitThreshold;
    if (below) return 0;
    if (k > 0) return k;
    return mode == CONFIDENT || mode == ALL ? -1 : 0;
}

void VariantCallAlgo::Engine::fetchKnownSites(uint32_t start, uint32_t end) {
    // Cleared first so that, with no dbsnp or an empty range, no events from an earlier window
    // remain.
    knownSites.clear();
    if (!dbsnp || end <= start) return;
    dbsnp->fetch(start, end);
    dbsnp->getEvents(start, end, knownSites);
}

void VariantCallAlgo::Engine::emitVariantInRegion(
    uint32_t pos, const AlleleSpan& ref, const std::vector<AlleleSpan>& alts,
    std::vector<SampleLikelihoods>& sampleLikelihoods, const std::vector<Read*>* pileup,
    const std::vector<ReadClip>* readClips, const double* readLikelihoods, double qual) {
    emitVariant(ctx.shard.contig, pos, ref, alts, sampleLikelihoods, qual, pileup, readClips,
                readLikelihoods, windowStart, windowEnd, windowBases, &knownSites);
}

// Fills the shared record in a fixed order: site, genotypes, known ID, then annotators. Annotators
// therefore see the alleleCounts and GQ statistics that fillGenotypes leaves in context. The
// record is cleared after writing so it can be reused.
void VariantCallAlgo::Engine::emitVariant(
    const char* contig, uint32_t pos, const AlleleSpan& ref, const std::vector<AlleleSpan>& alts,
    std::vector<SampleLikelihoods>& sampleLikelihoods, double qual,
    const std::vector<Read*>* pileup, const std::vector<ReadClip>* readClips,
    const double* readLikelihoods, uint32_t winStart, uint32_t winEnd, const char* winBases,
    const std::vector<const VCFEvent*>* known) {
    std::vector<AlleleSpan> kept;
    for (const AlleleSpan& alt : alts)
        if (!dropped(alt)) kept.push_back(alt);

    AnnotationContext context;
    context.contig = contig;
    context.pos = int(pos);
    context.ref = ref;
    // Points at every ALT, dropped ones included; each consumer skips dropped entries itself.
    context.alts = &alts;
    context.qual = qual;
    context.sampleLikelihoods = &sampleLikelihoods;
    context.pileup = pileup;
    context.readClips = readClips;
    context.readLikelihoods = readLikelihoods;
    context.alleleCount = &alleleCount;
    context.windowStart = int(winStart);
    context.windowEnd = int(winEnd);
    context.windowBases = winBases;
    context.samples = &caller.samples;
    context.sampleIndex = &caller.sampleIndex;
    context.outputIndex = &caller.outputIndex;
    context.variantTypes = variantTypeMask(ref, kept);

    fillSite(context, record);
    fillGenotypes(context, record);
    if (known) fillKnownSite(context, record, *known);
    for (const std::unique_ptr<Annotator>& annotator : caller.annotators)
        annotator->annotate(record, context);
    // LowQual is added when QUAL is below callConf.
    if (callConf > qual) record.FILTER.insert("LowQual");

    beginVariant(pos);
    writeRecord(record);
    const uint32_t end = uint32_t(record.end);
    // Reads the reference base just past REF when that position lies inside the window; otherwise
    // it uses '.'.
    const char base = winBases && end >= winStart && end < winEnd ? winBases[end - winStart] : '.';
    endVariant(pos, end, base);
    record.clear();
}

void VariantCallAlgo::Engine::fillSite(AnnotationContext& context, VCFRecord& rec) const {
    rec.CHROM = context.contig ? context.contig : "";
    rec.POS = int32_t(context.pos);
    // end = POS + REF length, one past the last REF base.
    rec.end = int32_t(context.pos + context.ref.length);
    rec.REF = context.ref;
    for (const AlleleSpan& alt : *context.alts)
        if (!dropped(alt)) rec.ALT.push_back(alt);
    rec.QUAL = context.qual;
    if (context.variantTypes & VT_BND) rec.addInfof("SVTYPE", "%s", "BND");
}

void VariantCallAlgo::Engine::fillGenotypes(AnnotationContext& context, VCFRecord& rec) {
    auto& likelihoods = const_cast<std::vector<SampleLikelihoods>&>(*context.sampleLikelihoods);
    const std::vector<AlleleSpan>& alts = *context.alts;
    const int altCount = int(alts.size());
    const bool hasAlts = context.variantTypes != 0;
    const bool withReads = context.pileup || context.readClips;
    // Output number of each allele (REF 0, kept ALTs 1, 2, ...), -1 for a dropped one.
    std::vector<int> number(size_t(altCount) + 1, -1);
    number[0] = 0;
    int alleles = 1;
    for (int a = 0; a < altCount; ++a)
        if (!dropped(alts[size_t(a)])) number[size_t(a) + 1] = alleles++;

    // Samples that end as no-calls keep an empty count vector.
    context.alleleCounts.assign(likelihoods.size(), {});
    std::vector<int> pls, ad;
    double gqSum = 0, gqSquares = 0;
    int gqCount = 0;
    for (size_t s = 0; s < likelihoods.size() && s < caller.samples.size(); ++s) {
        const char* name = caller.samples[s].c_str();
        SampleLikelihoods& sample = likelihoods[s];
        if (sample.values.empty()) {
            rec.addFormatf(name, "GT", "%s", noCall(sample.ploidy).c_str());
            continue;
        }
        // next() walks the genotypes in lockstep with sample.values, and counts holds copies per
        // allele index, with REF at 0.
        GenotypeAlleleCounts genotype(altCount, sample.ploidy);
        const bool everyKept = alleles == altCount + 1;
        pls.clear();
        int best = INT_MAX, second = INT_MAX;
        long long sum = 0;
        std::vector<int> chosen;
        for (size_t g = 0; g < sample.values.size(); ++g) {
            bool keep = true;
            for (int a = 0; a < altCount && keep; ++a)
                keep = genotype.counts[size_t(a) + 1] == 0 || !dropped(alts[size_t(a)]);
            if (keep) {
                const int pl = clampToInt(std::round(-10 * sample.values[g]));
                // Tracks the lowest and second-lowest PL. chosen holds the counts of the first
                // genotype reaching the lowest value.
                if (pl < best) {
                    second = best;
                    best = pl;
                    chosen = genotype.counts;
                } else if (pl < second) {
                    second = pl;
                }
                pls.push_back(pl);
                sum += pl;
            }
            if (!genotype.next()) break;
        }
        const long long m = (long long)pls.size();
        // If any ALT was dropped, PLs are judged after subtracting the best. For example, 20, 20,
        // 20 gives 60 - 3·20 = 0, which is uninformative.
        const bool informative = everyKept ? sum != 0 : sum - m * best != 0;
        if (!informative && hasAlts) {
            // Clearing values marks the sample as having no likelihoods for the annotators.
            sample.values.clear();
            rec.addFormatf(name, "GT", "%s", noCall(sample.ploidy).c_str());
            continue;
        }
        context.alleleCounts[s] = chosen;
        std::string gt;
        for (size_t a = 0; a < chosen.size(); ++a)
            for (int c = 0; c < chosen[a] && number[a] >= 0; ++c)
                gt += (gt.empty() ? "" : "/") + std::to_string(number[a]);
        rec.addFormatf(name, "GT", "%s", gt.empty() ? noCall(sample.ploidy).c_str() : gt.c_str());
        if (hasAlts) {
            // PLs, shifted so the best is 0, are written only for at most 100 genotypes, or for
            // diploids with read evidence.
            if (m <= 100 || (sample.ploidy == 2 && withReads))
                for (int pl : pls)
                    rec.addFormatInt(name, "PL", clampToInt((long long)pl - best));
            // For example, PLs 0, 15, 40 give GQ 15. A single genotype leaves second at INT_MAX,
            // so GQ is 99.
            const int gq = clampToInt(std::min<long long>(99, (long long)second - best));
            rec.addFormatInt(name, "GQ", gq);
            gqSum += gq;
            gqSquares += double(gq) * gq;
            ++gqCount;
        }
        int dp = 0;
        if (countSupport(context, int(s), ad, dp)) {
            if (hasAlts)
                for (int count : ad) rec.addFormatInt(name, "AD", count);
            rec.addFormatInt(name, "DP", dp);
        } else if (!withReads && sample.ploidy == 2 && chosen[0] == 0) {
            // Phased homozygous ALT calls keep their phase word consistent with GT.
            auto sampleFormat = rec.FORMAT.find(name);
            if (sampleFormat == rec.FORMAT.end()) continue;
            auto pgt = sampleFormat->second.find("PGT");
            if (pgt == sampleFormat->second.end() || pgt->second.empty() ||
                pgt->second[0].empty())
                continue;
            bool homAlt = false;
            for (int a = 0; a < altCount; ++a)
                homAlt |= !dropped(alts[size_t(a)]) && chosen[size_t(a) + 1] == 2;
            if (homAlt) pgt->second.assign(1, "1|1");
        }
    }
    // Sum of squares minus mean·sum equals Σ(gq - mean)², giving the sample standard deviation. It
    // needs at least two GQs; with none, both values are NaN.
    context.gqMean = gqCount ? gqSum / gqCount : NAN;
    context.gqStdDev =
        gqCount > 1 ? std::sqrt((gqSquares - context.gqMean * gqSum) / (gqCount - 1)) : NAN;
}

namespace {

// Known-site alleles: symbolic ones ("<DEL>", longer than 2 and in angle brackets) become
// their one-character code.
AlleleSpan knownAllele(const char* text, int32_t length) {
    if (length > 2 && text[0] == '<' && text[length - 1] == '>')
        return {lookupSymbolicAllele(text, length), 1};
    return {text, length};
}

bool sameBytes(const char* a, const char* b, int32_t length) {
    // A length of zero or below counts as equal.
    return length <= 0 || memcmp(a, b, size_t(length)) == 0;
}

// The same event written with a different number of shared trailing bases on each side.
bool allelesMatch(const AlleleSpan& knownRef, const AlleleSpan& knownAlt,
                  const AlleleSpan& siteRef, const AlleleSpan& siteAlt) {
    // For example, known REF "AT", ALT "A" against site REF "ATT", ALT "AT": the length
    // differences agree (-1), "A" matches, and the site's extra ALT base "T" equals its REF byte
    // at offset 2.
    const int32_t r = knownRef.length, a = knownAlt.length;
    const int32_t q = siteRef.length, b = siteAlt.length;
    if (a - b != r - q) return false;
    if (!sameBytes(knownAlt.data, siteAlt.data, std::min(a, b))) return false;
    if (b >= a) return q >= r && sameBytes(siteAlt.data + a, siteRef.data + r, b - a);
    return r >= q && sameBytes(knownAlt.data + b, knownRef.data + q, a - b);
}

}  // namespace

// The loop relies on knownSites ordered by position. The event at this position with the most
// matched ALTs wins, ties go to fewer unmatched, and the earliest wins a full tie.
void VariantCallAlgo::Engine::fillKnownSite(const AnnotationContext& context, VCFRecord& rec,
                                            const std::vector<const VCFEvent*>& knownSites) {
    const VCFEvent* chosen = nullptr;
    int bestMatched = 0, bestUnmatched = 0;
    for (const VCFEvent* known : knownSites) {
        if (known->pos < context.pos) continue;
        if (known->pos > context.pos) break;
        const char* refText = known->column(VCFEvent::kRef);
        const AlleleSpan knownRef = knownAllele(refText, int32_t(strlen(refText)));
        int matched = 0, unmatched = 0;
        // Walks the comma-separated ALT column of the known event.
        for (const char* p = known->column(VCFEvent::kAlt);;) {
            const char* comma = strchr(p, ',');
            const AlleleSpan knownAlt =
                knownAllele(p, int32_t(comma ? comma - p : int32_t(strlen(p))));
            bool match = false;
            for (const AlleleSpan& alt : *context.alts)
                match |= !dropped(alt) && allelesMatch(knownRef, knownAlt, context.ref, alt);
            ++(match ? matched : unmatched);
            if (!comma) break;
            p = comma + 1;
        }
        if (matched == 0) continue;
        if (!chosen || matched > bestMatched ||
            (matched == bestMatched && unmatched < bestUnmatched)) {
            chosen = known;
            bestMatched = matched;
            bestUnmatched = unmatched;
        }
    }
    if (!chosen) return;
    // Copies the winning event's ID column and sets the DB flag.
    rec.ID = chosen->column(VCFEvent::kId);
    rec.setInfoFlag("DB", true);
}
