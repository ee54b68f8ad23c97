// The pair-HMM passes along the read for AVX.
#include "algo/vcall/PairHMMPasses.h"
#include "algo/vcall/PairHMMSimdAvx.h"

// Each overload runs the generic read-axis pass template on the AVX vector type of its precision,
// forward or backward, chosen by the pass's element type.
void forwardAlongReadAvx(const ReadAxisPass<float>& pass) { forwardAlongRead<AvxFloat>(pass); }
void forwardAlongReadAvx(const ReadAxisPass<double>& pass) { forwardAlongRead<AvxDouble>(pass); }
void backwardAlongReadAvx(const ReadAxisPass<float>& pass) { backwardAlongRead<AvxFloat>(pass); }
void backwardAlongReadAvx(const ReadAxisPass<double>& pass) { backwardAlongRead<AvxDouble>(pass); }
