// The logger through which read filters report bad parameters and missing inputs, each
// message starting with the filter's name and ": " so the user knows which one to fix.
#pragma once

#include "base/Logger.h"

const Logger& readFilterLog();
