// The logger through which the pair-HMM reports parameters it refuses and model-file lines
// it skips.
#pragma once

#include "base/Logger.h"

const Logger& pairHMMLog();
