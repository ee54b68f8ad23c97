/*
 * Computes strand-bias statistics on 2x2 count tables: the hypergeometric probability from log10
 * factorials, a two-sided Fisher test built on it, the Phred scaling of its p-value and a
 * symmetric odds ratio. fisherExactTest calls hypergeometricProbability once, for the observed
 * table, and reaches every other table of equal margins by ratios.
 */
#include "algo/annotator/StrandTests.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/Log10Math.h"

double hypergeometricProbability(const StrandTable& t) {
    const int w = t[0], x = t[1], y = t[2], z = t[3];
    return pow10(log10Factorial(w + x) + log10Factorial(y + z) + log10Factorial(w + y) +
                 log10Factorial(x + z) - log10Factorial(w) - log10Factorial(x) -
                 log10Factorial(y) - log10Factorial(z) - log10Factorial(w + x + y + z));
}

double fisherExactTest(int cap, const StrandTable& original) {
    StrandTable table = original;
    const int64_t total = int64_t(table[0]) + table[1] + table[2] + table[3];
    // The sum is taken in 64 bits so four large cells cannot overflow. Example: cap 200 and 1000
    // reads give scale 0.2; each cell is truncated, so the scaled total is at most 200.
    if (total > 2 * int64_t(cap)) {
        const double scale = double(cap) / double(total);
        for (int& cell : table) cell = static_cast<int>(cell * scale);
    }
    const double p0 = hypergeometricProbability(table);
    // The small tolerance lets tables whose probability equals the observed one up to rounding
    // count toward the p-value.
    const double threshold = p0 * (1 + 1e-10);
    double sum = 0;
    // Both directions along the tables of equal margins, each table's probability from its
    // neighbour's by the ratio of the four cells that change (no factorials, no powers).
    for (int direction = 0; direction < 2; ++direction) {
        // Cells a and d go down, b and c up.
        double a = direction == 0 ? table[0] : table[1], b = direction == 0 ? table[1] : table[0];
        double c = direction == 0 ? table[2] : table[3], d = direction == 0 ? table[3] : table[2];
        if (b < 0 || c < 0) continue;
        double p = p0;
        while (a > 0 && d > 0) {
            // Moving one read from a and d to b and c multiplies the probability by
            // a*d/((b+1)(c+1)). Example: [3,1,1,3] becomes [2,2,2,2] with factor 9/4.
            p *= (a * d) / ((b + 1) * (c + 1));
            --a, --d, ++b, ++c;
            if (p <= threshold) sum += p;
        }
    }
    // The sum can exceed 1 by rounding, hence the clamp.
    return std::min(1.0, p0 + sum);
}

double fisherStrandScore(double p) { return std::max(0.0, -10 * std::log10(p)); }

double strandOddsRatio(const StrandTable& t) {
    // One is added to each count so that no ratio divides by zero. An all-zero table gives r = 1
    // and both ratios 1, so the result is ln 2.
    const double rf = t[0] + 1.0, rr = t[1] + 1.0, af = t[2] + 1.0, ar = t[3] + 1.0;
    const double r = (rr * af) / (rf * ar);
    const double refRatio = std::min(rf, rr) / std::max(rf, rr);
    const double altRatio = std::min(af, ar) / std::max(af, ar);
    return std::log((r + 1 / r) * refRatio / altRatio);
}
