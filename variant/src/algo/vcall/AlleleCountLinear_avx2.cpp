/*
 * Publishes advanceBlock from the shared kernel header as the AVX2 block of the linear-space
 * diploid core.
 */
#include "algo/vcall/AlleleCountLinearKernel.h"

namespace allele_count {

bool diploidLinearBlockAvx2(const double* coef, int n, int kb, double* col, int* exp,
                            const int* prevExp) {
    return advanceBlock(coef, n, kb, col, exp, prevExp);
}

}  // namespace allele_count
