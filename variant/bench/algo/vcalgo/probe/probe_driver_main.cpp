// The driver with the test-only VariantCallProbe registered, for the caller benchmarks.
#include "driver/Driver.h"

int main(int argc, char** argv) { return runDriver(argc, argv); }
