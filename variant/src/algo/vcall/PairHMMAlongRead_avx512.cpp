// The pair-HMM passes along the read for AVX-512.
#include "algo/vcall/PairHMMPasses.h"
#include "algo/vcall/PairHMMSimdAvx512.h"

// Each overload runs the generic read-axis pass template on the AVX-512 vector type of its
// precision, forward or backward, chosen by the pass's element type float or double.
void forwardAlongReadAvx512(const ReadAxisPass<float>& pass) {
    forwardAlongRead<Avx512Float>(pass);
}
void forwardAlongReadAvx512(const ReadAxisPass<double>& pass) {
    forwardAlongRead<Avx512Double>(pass);
}
void backwardAlongReadAvx512(const ReadAxisPass<float>& pass) {
    backwardAlongRead<Avx512Float>(pass);
}
void backwardAlongReadAvx512(const ReadAxisPass<double>& pass) {
    backwardAlongRead<Avx512Double>(pass);
}
