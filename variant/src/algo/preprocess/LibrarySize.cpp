/*
 * Solves the library-size equation by bisection on x = S / N, then scales the root back by N.
 */
#include "algo/preprocess/LibrarySize.h"

#include <cmath>
#include <cstdio>

#include "base/Logger.h"

namespace {

// c / x - 1 + exp(-1 / x) is the size equation divided by N, with c = U / N; it is zero at the
// wanted x.
double libraryEquation(double c, double x) { return c / x - 1 + std::exp(-1 / x); }

}  // namespace

int64_t estimateLibrarySize(int64_t pairs, int64_t uniquePairs, std::string* message) {
    if (pairs <= 0 || uniquePairs >= pairs) return 0;
    const double c = double(uniquePairs) / double(pairs);
    double lo = c;
    double hi = -1 / std::log(c);
    double fLo = libraryEquation(c, lo);
    const double fHi = libraryEquation(c, hi);
    // Written so that a NaN at either end also fails.
    if (!(fLo > 0 && fHi < 0)) {
        char text[256];
        snprintf(text, sizeof text, "range (%f, %f) doesn't bracket a root for c = %f\n", lo, hi,
                 c);
        static const Logger logger("Dedup");
        logger.log(Logger::kWarn, "%s", text);
        if (message) *message = text;
        return -1;
    }
    // Bisection down to a bracket of 1e-10.
    while (hi - lo > 1e-10) {
        const double mid = (lo + hi) / 2;
        // Stops once the doubles can no longer be split.
        if (mid == lo || mid == hi) break;
        const double fMid = libraryEquation(c, mid);
        if (fMid == 0) {
            lo = hi = mid;
            break;
        }
        if ((fMid < 0) != (fLo < 0)) {
            hi = mid;
        } else {
            lo = mid;
            fLo = fMid;
        }
    }
    // For N = 100 and U = 50 the root is near 0.6275, which gives 63.
    return int64_t(std::nearbyint((lo + hi) / 2 * double(pairs)));
}
