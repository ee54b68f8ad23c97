/*
 * Writes counting statistics into a record's INFO fields, taken from the called genotypes, the
 * caller's maximum-likelihood allele counts and the mapping qualities of the reads. AN is the
 * summed ploidy of the called samples. Allele frequencies divide by it, and the call statistics
 * report it as CCC. MQ0 reads the pileup for SNP or non-variant sites and the read clips
 * otherwise.
 */
#include "algo/annotator/CountAnnotators.h"

#include <algorithm>

#include "algo/annotator/ReadSupport.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

int calledPloidySum(const AnnotationContext& c) {
    int sum = 0;
    for (size_t s = 0; s < sampleCount(c); ++s)
        if (isCalled(c, s)) sum += samplePloidy(c, s);
    return sum;
}

}  // namespace

void AlleleCountAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
    // Nothing is written without alternates, samples or called ploidy, so AF never divides by
    // zero. Two called diploid samples carrying 1 and 2 copies of an alternate give AN 4, AC 3 and
    // AF 0.75.
    if (altCount(c) == 0 || sampleCount(c) == 0) return;
    const int an = calledPloidySum(c);
    if (an == 0) return;
    for (size_t j = 0; j < altCount(c); ++j) {
        // Alternates that are not emitted are skipped, but j still indexes every alternate, so
        // calledCopies receives j + 1 in the full allele numbering.
        if (!isEmittedAlt(c, j)) continue;
        int ac = 0;
        for (size_t s = 0; s < sampleCount(c); ++s)
            if (isCalled(c, s)) ac += calledCopies(c, s, j + 1);
        setInfoInt(record, "AC", ac);
        setInfo(record, "AF", "%.3g", double(ac) / an);
        // From the alternate's own slot: dropped alternates keep theirs.
        const int mleac = c.alleleCount && j < c.alleleCount->mleCounts.size()
                              ? c.alleleCount->mleCounts[j]
                              : 0;
        setInfoInt(record, "MLEAC", mleac);
        // MLEAF is capped at 1, because the maximum-likelihood count can exceed the called ploidy.
        // With MLEAC 5 and AN 4 it gives 1 rather than 1.25.
        setInfo(record, "MLEAF", "%.3g", std::min(1.0, double(mleac) / an));
    }
    setInfoInt(record, "AN", an);
}

void GQStatAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
    int noCalls = 0;
    for (size_t s = 0; s < sampleCount(c); ++s)
        if (!isCalled(c, s)) ++noCalls;
    setInfoInt(record, "NCC", noCalls);
    setInfoInt(record, "CCC", calledPloidySum(c));
    // NaN means there was no mean or deviation to report, so the field is left out.
    if (!std::isnan(c.gqMean)) setInfoDouble(record, "GQ_MEAN", c.gqMean);
    if (!std::isnan(c.gqStdDev)) setInfoDouble(record, "GQ_STDDEV", c.gqStdDev);
}

void MQZeroAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
    int counted = 0, zero = 0;
    // The pileup path is taken only when variantTypes compares at most VT_SNP and a pileup is
    // present. Every other site counts the read clips, skipping rows marked excluded.
    if (c.variantTypes <= VT_SNP && c.pileup) {
        for (const PileupSiteRead& r : pileupSiteReads(c, false)) {
            if (!r.covers) continue;
            ++counted;
            if (r.read->mapq == 0) ++zero;
        }
    } else if (hasClips(c)) {
        for (size_t r = 0; r < c.readClips->size(); ++r) {
            if (excludedRowPositiveNaN(likelihoodRow(c, r)[0])) continue;
            ++counted;
            if ((*c.readClips)[r].read->mapq == 0) ++zero;
        }
    }
    // MQ0 is written only when at least one read was counted. With no reads the field is absent,
    // not 0.
    if (counted > 0) setInfoInt(record, "MQ0", zero);
}
