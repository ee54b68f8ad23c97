/*
 * Converts Phred qualities to error probabilities through a 256-entry table computed once on first
 * use, and derives match-to-match from the two indel qualities.
 */
#include "algo/vcall/PairHMMQualities.h"

#include <algorithm>
#include <cmath>

namespace {

struct ErrorTable {
    double value[256];
    ErrorTable() {
        for (int q = 0; q < 256; ++q) value[q] = std::pow(10.0, -q / 10.0);
    }
};

const ErrorTable& errorTable() {
    static const ErrorTable table;
    return table;
}

}  // namespace

double phredErrorProbability(uint8_t q) { return errorTable().value[q]; }

const double* phredErrorTable() { return errorTable().value; }

double phredMatchToMatch(uint8_t insQual, uint8_t delQual) {
    const double* err = errorTable().value;
    uint8_t mn = std::min(insQual, delQual);
    uint8_t mx = std::max(insQual, delQual);
    double sum = err[mn];
    // At a gap above 80 the larger quality's term is under 1e-8 of the smaller's.
    if (mx - mn <= 80) sum += err[mx];
    return sum >= 1.0 ? 0.0 : 1.0 - sum;
}
