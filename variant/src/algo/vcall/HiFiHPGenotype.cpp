// Genotyping of one measured repeat: one allele per observed length, read likelihoods from
// the repeat model (or a Poisson count of length errors), genotype likelihoods per sample,
// and the shared allele caller and record writer.
#include <cmath>

#include "algo/demo/RepeatUnit.h"
#include "algo/vcall/GenotypeAlleleCounts.h"
#include "algo/vcall/HiFiHPCaller.h"
#include "algo/vcall/PairHMMQualities.h"
#include "base/Log10Math.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

// Multiplying a natural log by this gives log10.
constexpr double kLog10E = 0.4342944819032518;

bool isACGT(char base) { return base == 'A' || base == 'C' || base == 'G' || base == 'T'; }

}  // namespace

void HiFiHPCaller::Engine::readLikelihoods(const char* unit, uint32_t L,
                                           const std::vector<ReadClip>& clips) {
    // matrix_ is row-major with one row of A log10 values per read. Column 0 is the reference
    // allele and also marks reads left out, with NaN.
    const size_t R = clips.size(), A = alleleLengths_.size();
    matrix_.assign(R * A, 0.0);
    uint32_t unitKey = 0;
    if (!makeRepeatKey(unit, L, 0, unitKey)) unitKey = 0;  // matches no entry
    const double* errors = phredErrorTable();
    for (size_t a = 0; a < A; ++a) {
        // The allele's whole true copies: a length of 9 with a two-base unit is 4.
        const int n = alleleLengths_[a] / int(L);
        const std::vector<double>* entry = findHiFiHPModelEntry(table_, unitKey, uint32_t(n));
        if (entry) {
            for (size_t r = 0; r < R; ++r) {
                // The read's observed copies index the entry, and counts past its end use its last
                // value.
                const size_t o = size_t(clips[r].overlapOffset / int(L));
                matrix_[r * A + a] = o < entry->size() ? (*entry)[o] : entry->back();
            }
            continue;
        }
        // Poisson count of length errors growing with the true copies.
        const double lambda = n * param_.lambda;
        const double p0 = std::exp(-lambda);
        for (size_t r = 0; r < R; ++r) {
            // e is the error probability of the boundary quality held in overlapLen. p is the
            // Poisson probability of d length errors, e^-lambda lambda^d / d!, and the value mixes
            // log p and log(1 - p) by weights 1 - e and e. A p of 0, or of 1 when lambda is 0,
            // makes the value non-finite.
            const double e = errors[clips[r].overlapLen];
            const int d = std::abs(clips[r].overlapOffset / int(L) - n);
            double p = p0;
            for (int k = d; k >= 1; --k) p *= lambda / k;
            const double value = ((1 - e) * std::log(p) + e * std::log(1 - p)) * kLog10E;
            matrix_[r * A + a] = value;
            // Such a read cannot be weighed against the others: it sits the site out.
            if (!std::isfinite(value)) matrix_[r * A] = NAN;
        }
    }
}

void HiFiHPCaller::Engine::genotypeLikelihoods(const std::vector<ReadClip>& clips) {
    const int P = param_.ploidy;
    const size_t A = alleleLengths_.size();
    const double log10P = cachedLog10(P);
    for (size_t s = 0; s < samples_.size(); ++s) {
        SampleLikelihoods& sample = samples_[s];
        sample.values.clear();
        sample.ploidy = P;
        // Ploidy 0 leaves every sample with no values.
        if (P == 0) continue;
        const int wanted = caller.sampleIndex[s];
        sampleReads_.clear();
        for (size_t r = 0; r < clips.size(); ++r) {
            const Read& read = *clips[r].read;
            const int index = read.readGroup ? read.readGroup->sampleIndex : -1;
            // Only the sample's own reads that were not left out count; a read without a read
            // group belongs to no sample.
            if (index == wanted && !std::isnan(matrix_[r * A])) sampleReads_.push_back(int(r));
        }
        double best = -INFINITY;
        // Enumerates every placement of P copies among the A alleles, and values are pushed in
        // that order.
        GenotypeAlleleCounts genotype(int(A) - 1, P);
        do {
            double w = 0;
            // Homozygous genotypes get a log10 bonus of beta.
            for (size_t a = 0; a < A; ++a)
                if (genotype.counts[a] == P) w = param_.beta;
            for (int r : sampleReads_) {
                const double* row = &matrix_[size_t(r) * A];
                double t = -INFINITY;
                // Each read adds log10 of its allele probabilities weighted by their copy counts
                // in the genotype, divided by P.
                for (size_t a = 0; a < A; ++a)
                    if (genotype.counts[a] > 0)
                        t = approxLog10SumLog10(t, row[a] + cachedLog10(genotype.counts[a]));
                w += t - log10P;
            }
            sample.values.push_back(w);
            best = std::max(best, w);
        } while (genotype.next());
        // Values become relative to the best genotype, which gets 0, rounded to 0.1: with best
        // -1.0, a genotype at -3.14 becomes -2.1.
        for (double& w : sample.values) w = -std::round(10 * (best - w)) / 10;
    }
}

void HiFiHPCaller::Engine::genotypeSite(const char* unit, uint32_t L, uint32_t v, uint32_t N,
                                        char anchor, const std::map<int, int>& histogram,
                                        const std::vector<ReadClip>& clips) {
    const int repLen = int(N * L);
    // Partial copies count for the lower whole number of copies.
    merged_.clear();
    for (const auto& [length, reads] : histogram) {
        // Histogram keys are sorted, so floored lengths never decrease and equal ones sit
        // together. With L = 2, lengths 9, 10 and 11 become 8, 10 and 10, and merge into 8 and 10.
        const int whole = L >= 2 ? length - length % int(L) : length;
        if (!merged_.empty() && merged_.back().first == whole)
            merged_.back().second += reads;
        else
            merged_.emplace_back(whole, reads);
    }
    auto at = std::lower_bound(merged_.begin(), merged_.end(), std::make_pair(repLen, INT32_MIN));
    // The reference length is always an allele, even with no reads, and a site where it is the
    // only one is not called.
    if (at == merged_.end() || at->first != repLen) merged_.insert(at, {repLen, 0});
    const int lo = merged_.front().first, hi = merged_.back().first;
    if (lo == repLen && hi == repLen) return;

    // Every allele is a prefix of the anchor base followed by the unit repeated.
    alleleBuffer_.resize(size_t(hi - lo + 1));
    alleleBuffer_[0] = isACGT(anchor) ? anchor : 'N';
    for (int i = 0; i < hi - lo; ++i) alleleBuffer_[size_t(i) + 1] = unit[size_t(i) % L];
    const char* buffer = alleleBuffer_.data();
    ref_ = {buffer, repLen - lo + 1};
    alts_.clear();
    alleleLengths_.assign(1, repLen);
    for (const auto& entry : merged_) {
        if (entry.first == repLen) continue;
        alts_.push_back({buffer, entry.first - lo + 1});
        alleleLengths_.push_back(entry.first);
    }

    readLikelihoods(unit, L, clips);
    genotypeLikelihoods(clips);

    double qual = 0;
    const int result = callAlleles(ref_, alts_, samples_, qual, emitMode, callConf, emitConf,
                                   genotypeModel, true);
    if (result == 0) return;
    // Shortens every non-symbolic allele by the same amount, so the shortest among them keeps one
    // base; as prefixes of one buffer they stay distinct.
    int32_t m = ref_.length;
    for (const AlleleSpan& alt : alts_)
        if (alt.length > 0 && !isSymbolicCode(alt)) m = std::min(m, alt.length);
    ref_.length -= m - 1;
    for (AlleleSpan& alt : alts_)
        if (alt.length > 0 && !isSymbolicCode(alt)) alt.length -= m - 1;
    // The record starts at the anchor base, one before the repeat.
    emitVariantInRegion(v - 1, ref_, alts_, samples_, nullptr, &clips, matrix_.data(), qual);
}
