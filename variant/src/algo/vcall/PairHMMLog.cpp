/*
 * Provides one logger named PairHMM, built on first use and then shared by every caller.
 */
#include "algo/vcall/PairHMMLog.h"

const Logger& pairHMMLog() {
    static const Logger log("PairHMM");
    return log;
}
