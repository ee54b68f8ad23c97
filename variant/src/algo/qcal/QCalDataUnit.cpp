/*
 * Builds counting cells from table text and estimates their empirical quality. The constructor
 * stores errors as fixed-point counts, and empiricalQuality scores each Phred value from 0 to 60
 * by a binomial log-likelihood plus a Gaussian log-prior, using tables filled at start-up.
 */
#include "algo/qcal/QCalDataUnit.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/Log10Math.h"
#include "base/TextParse.h"

namespace {

// Observations beyond this are scaled down so that n and k fit the int binomial.
constexpr int64_t kLargestObservations = 2147483645;
constexpr double kScaledTrials = 2147483646.0;

struct EstimateTables {
    std::array<double, kPriorTableSize> prior;
    std::array<double, kEstimateQualities> log10Error;
    std::array<double, kEstimateQualities> log10Correct;

    EstimateTables() {
        for (int d = 0; d < kPriorTableSize; ++d) {
            double v = std::log10(0.9 * std::exp(-2.0 * d * d));
            // exp(-2 d^2) underflows to 0 for large d, so the resulting -infinity is replaced by
            // -DBL_MAX.
            prior[d] = std::isinf(v) ? -DBL_MAX : v;
        }
        for (int q = 0; q < kEstimateQualities; ++q) {
            log10Error[q] = -q / 10.0;
            // Q 0 gives log10(0), which is -infinity; empiricalQuality turns the resulting
            // likelihood into -DBL_MAX.
            log10Correct[q] = std::log10(1.0 - std::pow(10.0, -q / 10.0));
        }
    }
};

const EstimateTables kTables;

}  // namespace

const double* const qualPriorTable = kTables.prior.data();
const double* const qualLog10ErrorTable = kTables.log10Error.data();
const double* const qualLog10CorrectTable = kTables.log10Correct.data();

namespace {

// The number at the start of a table text (its longest run of number characters), 0 when
// there is none.
std::string_view leadingNumber(const std::string& text, const char* characters) {
    size_t n = 0;
    while (n < text.size() && strchr(characters, text[n])) ++n;
    return std::string_view(text).substr(0, n);
}

double leadingReal(const std::string& text) {
    double value = 0;
    // Parsing only the prefix lets text such as "12.5 (x)" read as 12.5; a prefix that fails to
    // parse gives 0.
    return parseReal(leadingNumber(text, "+-.0123456789eE"), value) == 0 ? value : 0;
}

int64_t leadingInteger(const std::string& text) {
    int64_t value = 0;
    return parseInteger(leadingNumber(text, "-0123456789"), value) == 0 ? value : 0;
}

}  // namespace

QCalDataUnit::QCalDataUnit(const std::string& reportedText, const std::string& observationsText,
                           const std::string& errorsText)
    : reported(leadingReal(reportedText)),
      observations(leadingInteger(observationsText)),
      errors(std::llround(leadingReal(errorsText) * (1 << kErrorFractionBits))) {}

double QCalDataUnit::empiricalQuality(int maxQuality, double priorMean) {
    double n = static_cast<double>(observations) + 2;
    // Both counts get a pseudo-count: 10 observations with 3.0 errors give n 12 and k 4.
    double k = std::floor(errorCount() + 0.5) + 1;
    if (observations >= kLargestObservations) {
        // k keeps its share of n while n drops to the largest trial count the int binomial
        // accepts.
        k = std::floor(k * kScaledTrials / n + 0.5);
        n = kScaledTrials;
    }
    // Counts the binomial cannot take (more errors than trials, negative) score nothing.
    const bool countsValid = k >= 0 && k <= n;
    const double log10Binomial =
        countsValid ? log10BinomialCoefficient(static_cast<int>(n), static_cast<int>(k)) : NAN;

    int best = 0;
    double bestScore = -DBL_MAX;
    for (int q = 0; q < kEstimateQualities; ++q) {
        // The prior index is the whole-number distance from priorMean, capped at 40; priorMean
        // 30.7 and Q 25 give d 5.
        const double distance = std::fabs(std::trunc(q - priorMean));
        const int d = distance < kPriorTableSize - 1 ? static_cast<int>(distance) : kPriorTableSize - 1;
        double likelihood = log10Binomial + k * qualLog10ErrorTable[q] + (n - k) * qualLog10CorrectTable[q];
        if (!std::isfinite(likelihood)) likelihood = -DBL_MAX;
        const double score = qualPriorTable[d] + likelihood;
        // Strict comparison keeps the lowest Q among ties, so invalid counts, which leave every
        // score at -DBL_MAX or below, yield 0.
        if (score > bestScore) {
            bestScore = score;
            best = q;
        }
    }
    empirical = best < maxQuality ? best : maxQuality;
    return empirical;
}
