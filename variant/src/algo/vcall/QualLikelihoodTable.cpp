/*
 * Builds, once per ploidy, the rows that QualLikelihoodTable serves. Row q holds, for j
 * non-reference copies, log10 of ((ploidy - j)(1 - e) + j·e/3) / ploidy with e = 10^(-q/10). The
 * pileup table reuses the first 256 rows when its ploidy is the same, and is built separately for
 * ploidy 2 otherwise.
 */
#include "algo/vcall/QualLikelihoodTable.h"

#include <cmath>

#include "base/Log10Math.h"

namespace {

// The row of one ploidy for a base whose chance of being a given wrong base is
// log10Wrong and of being right is log10Right.
void fillRow(int ploidy, double log10Right, double log10Wrong, double* out) {
    out[0] = log10Right;
    out[ploidy] = log10Wrong;
    const double log10Ploidy = std::log10(double(ploidy));
    // Worked case, ploidy 2 and q 20: right is log10 0.99 and wrong is -2.477, so out[1] is about
    // log10((0.99 + 0.0033) / 2) = -0.304.
    for (int j = 1; j < ploidy; ++j)
        out[j] = approxLog10SumLog10(std::log10(double(ploidy - j)) + log10Right,
                                     log10Wrong + std::log10(double(j))) -
                 log10Ploidy;
}

void fillTable(int ploidy, int rows, std::vector<double>& table) {
    const size_t width = size_t(ploidy + 1);
    table.assign(size_t(rows) * width, 0.0);
    for (int q = 0; q < rows && q < 256; ++q) {
        const double error = std::pow(10.0, -q / 10.0);
        fillRow(ploidy, std::log10(1.0 - error), -q / 10.0 - std::log10(3.0),
                table.data() + size_t(q) * width);
    }
    // Row 256 takes error 10^-4.5 with no division by 3.
    if (rows > 256)
        fillRow(ploidy, std::log10(1.0 - std::pow(10.0, -4.5)), -4.5,
                table.data() + 256 * width);
}

}  // namespace

QualLikelihoodTable::QualLikelihoodTable(int ploidy)
    : ploidy_(ploidy), pileupPloidy_(ploidy < 2 ? 2 : ploidy) {
    fillTable(ploidy_, kRows, rows_);
    if (pileupPloidy_ == ploidy_)
        pileup_.assign(rows_.begin(), rows_.begin() + 256 * (ploidy_ + 1));
    else
        fillTable(pileupPloidy_, 256, pileup_);
}
