// SNP sites of the pileup genotyper: the ALT alleles the samples' best genotypes show, the
// likelihoods of the genotypes over REF and those ALTs, and the framework's call.
#include <algorithm>
#include <cmath>

#include "algo/vcall/GenotypeAlleleCounts.h"
#include "algo/vcall/GenotyperEngine.h"

namespace {

// Calls the single-base site pos from the genotype rows that accumulator keeps per sample: 4
// entries for ploidy 1, 10 for ploidy 2, table_.genotypes otherwise. Without given alleles,
// callSnp collects the ALT bases in each sample's best genotype through bestIndex and
// appendAllele. It then maps every row onto genotypes over REF and those ALTs, rounds them to
// tenths into sampleData_ and passes them to callAlleles, emitting only when that returns nonzero.
// hasData treats an all-zero row as a sample with no data at the site.
bool hasData(const double* row, int genotypes) {
    for (int g = 0; g < genotypes; ++g)
        if (row[g] != 0) return true;
    return false;
}

// ALTs point into baseLetters, so a base already listed is found by its address and not added
// twice.
void appendAllele(std::vector<AlleleSpan>& alts, int base) {
    for (const AlleleSpan& alt : alts)
        if (alt.data == &baseLetters[base]) return;
    alts.push_back({&baseLetters[base], 1});
}

// Index of the largest entry; ties go to `preferred`, then to the lowest index.
int bestIndex(const double* row, int count, int preferred) {
    // Starting at preferred lets it win every tie; after that the scan keeps the first maximum it
    // finds.
    int best = preferred;
    for (int g = 0; g < count; ++g)
        if (row[g] > row[best] || (row[g] == row[best] && g < best && best != preferred))
            best = g;
    return best;
}

}  // namespace

void Genotyper::Engine::callSnp(uint32_t pos, uint32_t start) {
    const int ploidy = settings_.ploidy;
    const int genotypes = table_.genotypes;
    const AlleleSpan ref{&refBases_[pos - refStart_], 1};
    const int r = baseIndexTable[uint8_t(ref.data[0])];
    alts_.clear();
    bool anyData = false;
    for (size_t s = 0; s < sampleData_.size(); ++s) {
        sampleData_[s].values.clear();
        anyData |= hasData(accumulator(int(s), pos - start), genotypes);
    }

    if (given) {
        // Given sites use the listed ALTs as they are; without data they are written only in ALL
        // mode.
        alts_ = givenSnps[pos];
        if (!anyData) {
            if (emitMode == VariantCallAlgo::ALL) writeSiteWithoutData(pos, ref, alts_);
            return;
        }
    } else {
        for (size_t s = 0; s < sampleData_.size(); ++s) {
            const double* row = accumulator(int(s), pos - start);
            if (!hasData(row, genotypes)) continue;
            if (ploidy == 1) {
                const int best = bestIndex(row, 4, r);
                if (best != r) appendAllele(alts_, best);
            } else if (ploidy == 2) {
                // Diploid rows put genotype {x, y}, x ≤ y, at y(y+1)/2 + x, so r(r+1)/2 + r is
                // homozygous REF; index 7 decodes to high 3 (6 ≤ 7 < 10) and low 1.
                const int best = bestIndex(row, 10, r * (r + 1) / 2 + r);
                int high = 0;
                while ((high + 1) * (high + 2) / 2 <= best) ++high;
                const int low = best - high * (high + 1) / 2;
                if (low != r) appendAllele(alts_, low);
                if (high != r && high != low) appendAllele(alts_, high);
            } else {
                // Other ploidies take the first maximum, with no preference for REF, and step the
                // enumeration to that index to read its base counts.
                const int best = int(std::max_element(row, row + genotypes) - row);
                GenotypeAlleleCounts genotype(3, ploidy);
                while (genotype.index < best && genotype.next()) {
                }
                for (int b = 0; b < 4; ++b)
                    if (b != r && genotype.counts[size_t(b)] > 0) appendAllele(alts_, b);
            }
        }
        // With no ALT found, VARIANT mode emits nothing; otherwise a placeholder ALT is added,
        // index 1 when REF is index 0 and index 0 otherwise, so it differs from REF.
        if (alts_.empty()) {
            if (emitMode == VariantCallAlgo::VARIANT) return;
            if (!anyData) {
                if (emitMode == VariantCallAlgo::ALL) writeSiteWithoutData(pos, ref, alts_);
                return;
            }
            alts_.push_back({&baseLetters[r == 0 ? 1 : 0], 1});
        }
    }

    // Genotypes over [REF, ALTs] taken from the 4-base rows.
    std::vector<int> alleles = {r};
    for (const AlleleSpan& alt : alts_) alleles.push_back(baseIndexTable[uint8_t(alt.data[0])]);
    const int n = int(alleles.size());
    for (size_t s = 0; s < sampleData_.size(); ++s) {
        const double* row = accumulator(int(s), pos - start);
        if (!hasData(row, genotypes)) continue;
        std::vector<double>& values = sampleData_[s].values;
        if (ploidy == 1) {
            for (int a : alleles) values.push_back(row[a]);
        } else if (ploidy == 2) {
            // Each pair is looked up by its sorted base indices: with REF index 2 and ALT index 0,
            // REF/REF, REF/ALT and ALT/ALT read rows 5, 3 and 0.
            for (int k = 0; k < n; ++k)
                for (int j = 0; j <= k; ++j) {
                    const int x = std::min(alleles[size_t(j)], alleles[size_t(k)]);
                    const int y = std::max(alleles[size_t(j)], alleles[size_t(k)]);
                    values.push_back(row[y * (y + 1) / 2 + x]);
                }
        } else {
            GenotypeAlleleCounts genotype(n - 1, ploidy);
            GenotypeAlleleCounts bases(3, ploidy);
            // Each genotype over the site's alleles becomes counts over the four bases, whose
            // index recalc finds in the base row; counts are cleared first because they are
            // summed.
            do {
                std::fill(bases.counts.begin(), bases.counts.end(), 0);
                for (int a = 0; a < n; ++a)
                    bases.counts[size_t(alleles[size_t(a)])] += genotype.counts[size_t(a)];
                bases.recalc();
                values.push_back(row[bases.index]);
            } while (genotype.next());
        }
        roundToTenths(values.data(), values.data() + values.size());
    }

    double qual = 0;
    if (callAlleles(ref, alts_, sampleData_, qual, emitMode, callConf, emitConf, genotypeModel,
                    true) == 0)
        return;
    emitVariantInRegion(pos, ref, alts_, sampleData_, &reads_, nullptr, nullptr, qual);
}
