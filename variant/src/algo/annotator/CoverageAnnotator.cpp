/*
 * Computes depth and mapping-quality annotations from one of three sources: a pileup, read clips
 * with likelihood rows, or, when neither is present, the raw sums already in a merged record.
 * Per-allele depths come from the FORMAT AD values. Samples without AD fall back to their read
 * counts or their FORMAT DP. The header pass swaps requested names between the final and the raw
 * forms depending on gvcf, so annotate writes RAW_MQ and AS_RAW_MQ for GVCFs and MQ, AS_MQ and QD
 * otherwise. Scratch buffers are thread_local and are cleared again at every site.
 */
#include "algo/annotator/CoverageAnnotator.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "algo/annotator/RawData.h"
#include "algo/annotator/ReadSupport.h"
#include "algo/vcall/AlleleCount.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// A name is renamed only if it was requested; otherwise the set is left unchanged.
void swapName(Annotator::NameSet& names, const char* from, const char* to) {
    if (names.erase(from)) names.insert(to);
}

// One per thread, reused from site to site for its buffers.
struct Depths {
    std::vector<int> values;         // one sample's AD
    std::vector<int> sample;         // see annotate
    std::vector<int> allele;         // AD summed over called samples, per emitted allele
    std::vector<int> variantAllele;  // AD summed over variant samples
    int variant = 0;
    bool haveAD = false;
};

// The first called sample with AD fixes the width of the allele vectors. Every sample's AD is
// clipped or left short to fit that width.
void readAlleleDepths(const VCFRecord& record, const AnnotationContext& c, Depths& d) {
    d.allele.clear();
    d.variantAllele.clear();
    d.variant = 0;
    d.haveAD = false;
    d.sample.assign(sampleCount(c), -1);
    for (size_t t = 0; t < sampleCount(c); ++t) {
        if (!isCalled(c, t) || !c.samples || t >= c.samples->size()) continue;
        const auto* ad = formatValues(record, (*c.samples)[t], "AD");
        if (!ad) continue;
        if (!d.haveAD) {
            d.allele.assign(ad->size(), 0);
            d.variantAllele.assign(ad->size(), 0);
            d.haveAD = true;
        }
        // A short or long AD adds what fits the first sample's count.
        const size_t n = std::min(ad->size(), d.allele.size());
        std::vector<int>& values = d.values;
        values.resize(n);
        for (size_t k = 0; k < n; ++k) values[k] = int(valueInt((*ad)[k]));
        for (size_t k = 0; k < n; ++k) d.allele[k] += values[k];
        if (isHomRef(c, t) || n == 0) continue;
        int total = 0;
        for (int v : values) total += v;
        // A sample adds to the variant depth only if its AD has more than one entry and its
        // non-reference reads exceed 1. AD 10,1 gives a total of 11, which is not above 11, so it
        // is left out. AD 10,2 is included.
        if (n > 1 && total > values[0] + 1) {
            for (size_t k = 0; k < n; ++k) d.variantAllele[k] += values[k];
            d.variant += total;
        }
        // Every non-hom-ref sample with AD records its total here, even if it failed the test
        // above.
        d.sample[t] = total;
    }
}

// A non-hom-ref sample without AD takes its depth from the reads (or FORMAT DP) counted.
void countSampleRead(const AnnotationContext& c, int s, int count, Depths& d) {
    if (s < 0 || size_t(s) >= d.sample.size()) return;
    // Only samples still at -1 or below, which means without AD, accumulate counts. Each count is
    // subtracted, which keeps the -1 - count encoding.
    if (isCalled(c, size_t(s)) && !isHomRef(c, size_t(s)) && d.sample[size_t(s)] < 0)
        d.sample[size_t(s)] -= count;
}

}  // namespace

Annotator::RawData* CoverageAnnotator::createRawData(const char* name) {
    // QD and AS_QD return null because they are computed rather than accumulated. Any name not
    // listed here gets a median accumulator.
    if (!strcmp(name, "DP") || !strcmp(name, "RAW_MQ") || !strcmp(name, "UDP"))
        return new SumRawData(name);
    if (!strcmp(name, "AS_RAW_MQ")) return new ASSumRawData<double>(name, 1);
    if (!strcmp(name, "QD") || !strcmp(name, "AS_QD")) return nullptr;
    return new MedianRawData(name);
}

// For GVCFs, a DP request also adds FORMAT MIN_DP, and MQ and AS_MQ become their raw forms.
// Otherwise a MIN_DP request is dropped in favour of QD, and raw names turn back into final ones.
// The base then writes the header lines for the adjusted sets.
void CoverageAnnotator::addHeaderLines(VCFHeader& header) {
    if (gvcf) {
        if (hasInfo("DP")) formatNames.insert("MIN_DP");
        swapName(infoNames, "MQ", "RAW_MQ");
        swapName(infoNames, "AS_MQ", "AS_RAW_MQ");
    } else {
        if (formatNames.erase("MIN_DP")) infoNames.insert("QD");
        swapName(infoNames, "RAW_MQ", "MQ");
        swapName(infoNames, "AS_RAW_MQ", "AS_MQ");
    }
    Annotator::addHeaderLines(header);
}

void CoverageAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
    const size_t alleles = altCount(c) + 1;
    static thread_local Depths depth;
    readAlleleDepths(record, c, depth);

    // Emitted alternates: (rank among the emitted alleles, index in alts).
    static thread_local std::vector<std::pair<size_t, size_t>> emitted;
    emitted.clear();
    for (size_t i = 0; i < altCount(c); ++i)
        if (isEmittedAlt(c, i)) emitted.emplace_back(emitted.size() + 1, i);

    if (!gvcf && depth.haveAD && c.alleleCount && hasInfo("AS_QD")) {
        const AlleleCount& ac = *c.alleleCount;
        for (const auto& [w, i] : emitted) {
            // A per-alternate value is used only when log10PAltAbsent has at least two entries.
            // Otherwise every alternate takes the single log10PosteriorAC0.
            const double q = ac.log10PAltAbsent.size() >= 2 && i < ac.log10PAltAbsent.size()
                                 ? ac.log10PAltAbsent[i]
                                 : ac.log10PosteriorAC0;
            const double denominator = w < depth.variantAllele.size()
                                           ? double(depth.variantAllele[w] + depth.variantAllele[0])
                                           : 0;
            const double value = -10 * q / denominator;
            // VCFv4.2 has no text for an infinite or undefined value.
            if (std::isfinite(value))
                setInfo(record, "AS_QD", "%.2f", value);
            else
                setInfo(record, "AS_QD", ".");
        }
    }

    int64_t sumSq = 0;
    // -1 marks a quantity that no source provided, and such a field is not written.
    int mqReads = -1, udp = -1, dp = -1;
    static thread_local std::vector<int64_t> alleleSumSq;
    alleleSumSq.assign(alleles, 0);
    if (c.pileup) {
        mqReads = udp = dp = 0;
        for (const PileupSiteRead& r : pileupSiteReads(c, false)) {
            const Read* read = r.read;
            if (r.spans) ++udp;
            if (!r.covers) continue;
            // Reads with mapping quality 255 still count toward DP but are left out of the MQ sum.
            if (read->mapq != 255) {
                sumSq += int64_t(read->mapq) * read->mapq;
                ++mqReads;
            }
            ++dp;
            countSampleRead(c, outputSampleOf(c, *read), 1, depth);
        }
        // A pileup with no covering read returns before writing anything. The clip path instead
        // writes zeros.
        if (dp == 0) return;
    } else if (hasClips(c)) {
        mqReads = udp = dp = 0;
        for (size_t r = 0; r < c.readClips->size(); ++r) {
            const Read* read = (*c.readClips)[r].read;
            // UDP counts every read spanning the position, including reads that the likelihood
            // rows exclude.
            if (read->pos <= c.pos && c.pos < read->end) ++udp;
            const double* row = likelihoodRow(c, r);
            if (excludedRowPositiveNaN(row[0])) continue;
            if (read->mapq != 255) {
                const int64_t square = int64_t(read->mapq) * read->mapq;
                sumSq += square;
                ++mqReads;
                if (!std::isnan(row[0])) {
                    const int best = supportedAllele(c, row);
                    if (best >= 0) alleleSumSq[size_t(best)] += square;
                }
            }
            ++dp;
            countSampleRead(c, outputSampleOf(c, *read), 1, depth);
        }
    } else {
        const auto* mq = infoValues(record, "MQ");
        const auto* dpText = infoValues(record, "DP");
        const auto* rawMq = infoValues(record, "RAW_MQ");
        if (!mq && dpText && rawMq) {
            mqReads = int(valueInt((*dpText)[0]));
            sumSq = int64_t(valueDouble((*rawMq)[0]));
        }
        record.INFO.erase("RAW_MQ");
        const auto* asRaw = infoValues(record, "AS_RAW_MQ");
        if (hasInfo("AS_MQ") && asRaw) {
            ASSumRawData<double> raw("AS_RAW_MQ", 1);
            std::vector<int> identity(alleles);
            for (size_t k = 0; k < alleles; ++k) identity[k] = int(k);
            const std::string& text = (*asRaw)[0];
            raw.accumulate(identity.data(), alleles, text.data(), text.size());
            for (size_t k = 0; k < alleles && k < raw.values().size(); ++k)
                alleleSumSq[k] = std::llround(raw.values()[k]);
        }
        record.INFO.erase("AS_RAW_MQ");
        for (size_t t = 0; t < sampleCount(c) && c.samples && t < c.samples->size(); ++t) {
            const std::string& name = (*c.samples)[t];
            if (isCalled(c, t) && !isHomRef(c, t)) {
                if (const auto* sampleDp = formatValues(record, name, "DP"))
                    countSampleRead(c, int(t), int(valueInt((*sampleDp)[0])), depth);
            }
            // The MIN_DP of each hom-ref sample is taken off the read count used as the MQ
            // denominator.
            if (isHomRef(c, t) && mqReads >= 0) {
                if (const auto* minDp = formatValues(record, name, "MIN_DP"))
                    mqReads -= int(valueInt((*minDp)[0]));
            }
            removeFormatKey(record, name, "MIN_DP");
        }
    }

    if (udp != -1) setInfoInt(record, "UDP", udp);
    if (dp != -1) setInfoInt(record, "DP", dp);
    if (!gvcf) {
        if (mqReads >= 0)
            setInfoDouble(record, "MQ", mqReads == 0 ? 0.0 : std::sqrt(double(sumSq) / mqReads));
        if (depth.haveAD && hasInfo("AS_MQ")) {
            for (const auto& [w, i] : emitted) {
                // The denominator is that allele's AD depth summed over called samples, not the
                // number of reads that added to its sum of squares.
                const int d = w < depth.allele.size() ? depth.allele[w] : 0;
                setInfoDouble(record, "AS_MQ",
                              d == 0 ? 0.0 : std::sqrt(double(alleleSumSq[i + 1]) / d));
            }
        }
    } else {
        setInfoDouble(record, "RAW_MQ", double(sumSq));
        if (hasInfo("AS_RAW_MQ")) {
            ASSumRawData<double> raw("AS_RAW_MQ", 1);
            // The reference comes first, then the emitted alternates in order, matching the AD
            // layout.
            raw.values().push_back(double(alleleSumSq[0]));
            for (const auto& emittedAlt : emitted)
                raw.values().push_back(double(alleleSumSq[emittedAlt.second + 1]));
            std::string name, text;
            if (raw.print(name, text)) setInfo(record, "AS_RAW_MQ", "%s", text.c_str());
        }
    }

    // The depth of variant samples is preferred. Without it, the decoded totals of every
    // non-hom-ref sample are used.
    int qdDepth = depth.variant;
    if (qdDepth == 0)
        for (int s : depth.sample) qdDepth += s >= 0 ? s : -s - 1;
    if (qdDepth > 0 && c.variantTypes != 0 && hasInfo("QD")) {
        double factor = 1;
        if (c.variantTypes != VT_SNP && c.pileup && c.readClips) {
            int64_t weighted = 0, copies = 0;
            for (const auto& emittedAlt : emitted) {
                const size_t i = emittedAlt.second;
                const AlleleSpan& alt = (*c.alts)[i];
                int length = std::abs(c.ref.length - alt.length);
                if (length == 0)
                    for (int k = 0; k < c.ref.length; ++k)
                        if (c.ref.data[k] != alt.data[k]) ++length;
                int count = 0;
                for (size_t s = 0; s < sampleCount(c); ++s)
                    if (isCalled(c, s)) count += calledCopies(c, s, i + 1);
                weighted += int64_t(length) * count;
                copies += count;
            }
            // For non-SNP sites, the depth is scaled by the mean event length, weighted by called
            // copies, divided by 3, with a minimum of 1. A 9-base deletion carried by 2 copies
            // gives 9*2/2/3 = 3. Equal-length alleles measure their length by mismatching bases.
            if (copies != 0) factor = std::max(1.0, double(weighted) / double(copies) / 3);
        }
        setInfoDouble(record, "QD", c.qual / (qdDepth * factor));
    }
}
