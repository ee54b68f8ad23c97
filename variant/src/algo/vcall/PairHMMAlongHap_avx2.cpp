// The pair-HMM passes along the haplotype for AVX2 with fused multiply-add.
#include "algo/vcall/PairHMMPasses.h"
#include "algo/vcall/PairHMMSimdAvx.h"

void forwardAlongHapAvx2(const HapAxisPass<float>& pass) { forwardAlongHap<AvxFloat>(pass); }
void forwardAlongHapAvx2(const HapAxisPass<double>& pass) { forwardAlongHap<AvxDouble>(pass); }
void backwardAlongHapAvx2(const HapAxisPass<float>& pass) { backwardAlongHap<AvxFloat>(pass); }
void backwardAlongHapAvx2(const HapAxisPass<double>& pass) { backwardAlongHap<AvxDouble>(pass); }
