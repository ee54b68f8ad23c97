// The pair-HMM passes along the haplotype for AVX.
#include "algo/vcall/PairHMMPasses.h"
#include "algo/vcall/PairHMMSimdAvx.h"

// Each overload runs the generic haplotype-axis pass template on the AVX vector type of its
// precision, forward or backward, chosen by the pass's element type.
void forwardAlongHapAvx(const HapAxisPass<float>& pass) { forwardAlongHap<AvxFloat>(pass); }
void forwardAlongHapAvx(const HapAxisPass<double>& pass) { forwardAlongHap<AvxDouble>(pass); }
void backwardAlongHapAvx(const HapAxisPass<float>& pass) { backwardAlongHap<AvxFloat>(pass); }
void backwardAlongHapAvx(const HapAxisPass<double>& pass) { backwardAlongHap<AvxDouble>(pass); }
