// The pair-HMM passes along the read for AVX2 with fused multiply-add.
#include "algo/vcall/PairHMMPasses.h"
#include "algo/vcall/PairHMMSimdAvx.h"

void forwardAlongReadAvx2(const ReadAxisPass<float>& pass) { forwardAlongRead<AvxFloat>(pass); }
void forwardAlongReadAvx2(const ReadAxisPass<double>& pass) { forwardAlongRead<AvxDouble>(pass); }
void backwardAlongReadAvx2(const ReadAxisPass<float>& pass) { backwardAlongRead<AvxFloat>(pass); }
void backwardAlongReadAvx2(const ReadAxisPass<double>& pass) { backwardAlongRead<AvxDouble>(pass); }
