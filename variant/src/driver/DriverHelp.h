// Help mode: "driver -h" and "driver -h --algo <name> ...".
#pragma once

#include "driver/DriverOptions.h"

// Prints the usage of every named algo (the driver usage without any); returns the exit
// status.
[[nodiscard]] int runHelpMode(const DriverCommandLine& cl);
