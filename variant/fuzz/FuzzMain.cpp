// The libFuzzer entry of one target, chosen by HX_FUZZ_TARGET at compile time.
#include <cstdio>
#include <cstdlib>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzTarget* target = [] {
        const FuzzTarget* t = findFuzzTarget(HX_FUZZ_TARGET);
        if (!t) {
            fprintf(stderr, "no fuzz target named %s\n", HX_FUZZ_TARGET);
            abort();
        }
        return t;
    }();
    runFuzzTarget(*target, data, size);
    return 0;
}
