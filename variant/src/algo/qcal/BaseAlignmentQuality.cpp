/*
 * Computes base alignment quality with a banded pair-HMM. The constructor fills a per-quality
 * emission table once. forwardBackward then runs a forward pass that divides every row by its sum,
 * and a backward pass divided by the same row factors, so that forward times backward stays in
 * range. From these it picks each query base's most probable match or insertion state and turns
 * that state's posterior share into a phred quality. Workspace vectors are reused across calls and
 * only grow.
 */
#include "algo/qcal/BaseAlignmentQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "algo/qcal/QCalCovariates.h"

namespace {

constexpr double kMismatchFactor = 0.33333333333;
constexpr double kInsertionEmission = 0.25;

}  // namespace

BaqModel::BaqModel() {
    for (int q = 0; q < kEmissionQualities; ++q) {
        const double p = std::pow(10.0, -std::max(q, kMinQuality) / 10.0);
        emission_[2 * q] = p * kMismatchFactor;
        emission_[2 * q + 1] = 1.0 - p;
    }
}

void BaqModel::forwardBackward(const char* ref, int lr, const char* query, int lq,
                               const uint8_t* quals, int32_t* state, uint8_t* quality) {
    // An empty query leaves state and quality untouched; otherwise both must hold lq entries.
    if (lq <= 0) return;
    // The band is the longer length capped at kBandWidth, but never narrower than the length
    // difference. For example, lr = 20 and lq = 10 give 20, then 7, then 10.
    int bw = std::max(lr, lq);
    if (bw > kBandWidth) bw = kBandWidth;
    if (bw < std::abs(lr - lq)) bw = std::abs(lr - lq);
    // Row i holds reference positions i - bw - 1 to i + bw + 1 at offsets 0 to 2bw + 2, so
    // that the neighbours of every band cell exist and stay zero outside the band.
    const int width = 2 * bw + 3;
    const size_t rowCells = static_cast<size_t>(width) * 3;
    // Rows run from 0 to lq + 1, so rows 0 and lq + 1 exist as zero neighbours for the
    // recurrences.
    const size_t cells = rowCells * static_cast<size_t>(lq + 2);
    if (forward_.size() < cells) {
        forward_.resize(cells);
        backward_.resize(cells);
    }
    // Buffers are reused from earlier calls, and the recurrences read guard cells outside the band
    // expecting zeros, so every cell in use is cleared.
    std::fill(forward_.begin(), forward_.begin() + cells, 0.0);
    std::fill(backward_.begin(), backward_.begin() + cells, 0.0);
    if (scale_.size() < static_cast<size_t>(lq + 2)) scale_.resize(lq + 2);
    if (refCodes_.size() < static_cast<size_t>(lr + 1)) refCodes_.resize(lr + 1);
    if (queryCodes_.size() < static_cast<size_t>(lq + 1)) queryCodes_.resize(lq + 1);
    // Codes are stored 1-based so that index k matches the band's reference position k.
    for (int k = 0; k < lr; ++k) refCodes_[k + 1] = baseIndexTable[static_cast<uint8_t>(ref[k])];
    for (int i = 0; i < lq; ++i) queryCodes_[i + 1] = baseIndexTable[static_cast<uint8_t>(query[i])];

    const double d = kGapOpen, e = kGapExtend;
    // sM is the end probability, tied to the query length: lq = 10 gives 1/22.
    const double sM = 1.0 / (2 * lq + 2), sI = sM;
    const double mm = (1 - 2 * d) * (1 - sM), mi = d * (1 - sM), md = mi;
    const double im = (1 - e) * (1 - sI), ii = e * (1 - sI);
    const double dm = 1 - e, dd = e;
    // A read may start at any reference position with equal weight: lr = 50 gives bM = (1 - 1e-4)
    // / 50.
    const double bM = (1 - d) / lr, bI = d / lr;
    const double ei = kInsertionEmission;

    auto cell = [&](std::vector<double>& m, int i, int k) {
        return m.data() + static_cast<size_t>(i) * rowCells + static_cast<size_t>(k - i + bw + 1) * 3;
    };
    auto emit = [&](int i, int k) {
        const uint8_t a = refCodes_[k], b = queryCodes_[i];
        // A code above 3 on either side emits 1, so such a base neither favours nor penalises a
        // position.
        if (a > 3 || b > 3) return 1.0;
        const int q = std::min<int>(quals[i - 1], kEmissionQualities - 1);
        return emission_[2 * q + (a == b ? 1 : 0)];
    };
    // The band around row i is clipped to reference positions 1 to lr.
    auto bandBegin = [&](int i) { return std::max(1, i - bw); };
    auto bandEnd = [&](int i) { return std::min(lr, i + bw); };
    auto scaleRow = [&](std::vector<double>& m, int i, double y) {
        for (int k = bandBegin(i); k <= bandEnd(i); ++k) {
            double* c = cell(m, i, k);
            c[0] *= y;
            c[1] *= y;
            c[2] *= y;
        }
    };

    // Forward, every row divided by its sum.
    {
        // The first row has only start terms; its deletion value stays zero, because no base
        // precedes it.
        double sum = 0;
        for (int k = bandBegin(1); k <= bandEnd(1); ++k) {
            double* f = cell(forward_, 1, k);
            f[0] = emit(1, k) * bM;
            f[1] = ei * bI;
            sum += f[0] + f[1];
        }
        scale_[1] = sum;
        scaleRow(forward_, 1, 1.0 / sum);
    }
    for (int i = 2; i <= lq; ++i) {
        double sum = 0;
        for (int k = bandBegin(i); k <= bandEnd(i); ++k) {
            double* f = cell(forward_, i, k);
            const double* diag = f - rowCells;  // (i - 1, k - 1)
            const double* up = diag + 3;        // (i - 1, k)
            const double* left = f - 3;         // (i, k - 1)
            f[0] = emit(i, k) * (mm * diag[0] + im * diag[1] + dm * diag[2]);
            f[1] = ei * (mi * up[0] + ii * up[1]);
            f[2] = md * left[0] + dd * left[2];
            sum += f[0] + f[1] + f[2];
        }
        scale_[i] = sum;
        scaleRow(forward_, i, 1.0 / sum);
    }
    {
        // scale_[lq + 1] is the total probability of ending anywhere in the last row; the backward
        // start divides by it.
        double sum = 0;
        for (int k = bandBegin(lq); k <= bandEnd(lq); ++k) {
            const double* f = cell(forward_, lq, k);
            sum += f[0] * sM + f[1] * sI;
        }
        scale_[lq + 1] = sum;
    }

    // Backward.
    for (int k = bandBegin(lq); k <= bandEnd(lq); ++k) {
        double* b = cell(backward_, lq, k);
        b[0] = sM / scale_[lq] / scale_[lq + 1];
        b[1] = sI / scale_[lq] / scale_[lq + 1];
    }
    for (int i = lq - 1; i >= 1; --i) {
        for (int k = bandEnd(i); k >= bandBegin(i); --k) {
            double* b = cell(backward_, i, k);
            const double* diag = b + rowCells;  // (i + 1, k + 1)
            const double* down = diag - 3;      // (i + 1, k)
            const double* right = b + 3;        // (i, k + 1)
            // At the last reference column there is no diagonal successor, so the match
            // continuation is zero.
            const double x = k >= lr ? 0.0 : emit(i + 1, k + 1) * diag[0];
            b[0] = x * mm + ei * mi * down[1] + md * right[2];
            b[1] = x * im + ei * ii * down[1];
            // The deletion state of row 1 stays zero here, as it does in the forward pass.
            b[2] = i > 1 ? x * dm + dd * right[2] : 0.0;
        }
        scaleRow(backward_, i, 1.0 / scale_[i]);
    }

    // Posterior of the best state per query base.
    for (int i = 1; i <= lq; ++i) {
        // Only match and insertion states are compared, because a deletion consumes no query base.
        double max = 0, sum = 0;
        int32_t best = -1;
        for (int k = bandBegin(i); k <= bandEnd(i); ++k) {
            const double* f = cell(forward_, i, k);
            const double* b = cell(backward_, i, k);
            for (int t = 0; t < 2; ++t) {
                const double z = f[t] * b[t];
                if (z > max) {
                    max = z;
                    // Encodes the state as reference index times 4 plus the state: k = 5 gives 16
                    // for a match and 17 for an insertion.
                    best = (k - 1) << 2 | t;
                }
                sum += z;
            }
        }
        state[i - 1] = best;
        // A row whose products are all zero keeps best at -1 and gets the minimum quality.
        if (best < 0) {
            quality[i - 1] = kMinQuality;
            continue;
        }
        // -4.343 ln x equals -10 log10 x, and adding 0.499 rounds when the value is truncated. For
        // example, max/sum = 0.999 gives 30.499, which becomes 30.
        const double phred = -4.343 * std::log(1.0 - max / sum) + 0.499;
        // max equal to sum makes phred infinite: full certainty.
        const int k = phred < 1000.0 ? static_cast<int>(phred) : 1000;
        // Values above 100 are stored as 99, and values below kMinQuality are raised to it.
        quality[i - 1] = static_cast<uint8_t>(k > 100 ? 99 : std::max(k, kMinQuality));
    }
}
