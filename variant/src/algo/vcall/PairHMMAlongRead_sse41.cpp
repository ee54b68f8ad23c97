// The pair-HMM passes along the read for SSE41.
#include "algo/vcall/PairHMMPasses.h"
#include "algo/vcall/PairHMMSimdSse.h"

// Each overload runs the generic read-axis pass template on the SSE vector type of its precision,
// forward or backward, chosen by the pass's element type float or double.
void forwardAlongReadSse41(const ReadAxisPass<float>& pass) { forwardAlongRead<SseFloat>(pass); }
void forwardAlongReadSse41(const ReadAxisPass<double>& pass) { forwardAlongRead<SseDouble>(pass); }
void backwardAlongReadSse41(const ReadAxisPass<float>& pass) { backwardAlongRead<SseFloat>(pass); }
void backwardAlongReadSse41(const ReadAxisPass<double>& pass) {
    backwardAlongRead<SseDouble>(pass);
}
