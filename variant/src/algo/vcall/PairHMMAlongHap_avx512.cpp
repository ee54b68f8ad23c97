// The pair-HMM passes along the haplotype for AVX-512.
#include "algo/vcall/PairHMMPasses.h"
#include "algo/vcall/PairHMMSimdAvx512.h"

// Each overload runs the generic haplotype-axis pass template on the AVX-512 vector type of its
// precision, forward or backward, chosen by the pass's element type float or double.
void forwardAlongHapAvx512(const HapAxisPass<float>& pass) { forwardAlongHap<Avx512Float>(pass); }
void forwardAlongHapAvx512(const HapAxisPass<double>& pass) { forwardAlongHap<Avx512Double>(pass); }
void backwardAlongHapAvx512(const HapAxisPass<float>& pass) { backwardAlongHap<Avx512Float>(pass); }
void backwardAlongHapAvx512(const HapAxisPass<double>& pass) {
    backwardAlongHap<Avx512Double>(pass);
}
