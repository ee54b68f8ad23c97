// The pair-HMM passes along the haplotype for SSE41.
#include "algo/vcall/PairHMMPasses.h"
#include "algo/vcall/PairHMMSimdSse.h"

// Each overload runs the generic haplotype-axis pass template on the SSE vector type of its
// precision, forward or backward, chosen by the pass's element type.
void forwardAlongHapSse41(const HapAxisPass<float>& pass) { forwardAlongHap<SseFloat>(pass); }
void forwardAlongHapSse41(const HapAxisPass<double>& pass) { forwardAlongHap<SseDouble>(pass); }
void backwardAlongHapSse41(const HapAxisPass<float>& pass) { backwardAlongHap<SseFloat>(pass); }
void backwardAlongHapSse41(const HapAxisPass<double>& pass) { backwardAlongHap<SseDouble>(pass); }
