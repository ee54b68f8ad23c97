/*
 * Installs crash handlers, then returns the driver's exit status.
 */
#include "base/CrashHandlers.h"
#include "driver/Driver.h"

int main(int argc, char** argv) {
    installCrashHandlers();
    return runDriver(argc, argv);
}
