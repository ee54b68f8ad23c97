// Engine creation by name, the processor checks, and the per-thread engine slots.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "algo/vcall/PairHMMEngines.h"
#include "base/CpuFeatures.h"
#include "base/Exception.h"

namespace {

// Both engines of a thread; the double-precision one goes first at thread exit.
struct ThreadEngines {
    std::unique_ptr<PairHMM::Engine> primary;
    std::unique_ptr<PairHMM::Engine> fallback;
    // The fallback, which holds the double-precision engine when there is one, is released before
    // the primary.
    ~ThreadEngines() {
        fallback.reset();
        primary.reset();
    }
};

// Each thread gets its own pair of slots, filled on its first request.
thread_local ThreadEngines tEngines;

template <class E>
PairHMM::Engine* make(const CpuFeatures&) {
    return new E();
}

// AVX engines are built with widestAvxKernel's choice for the given processor features.
template <class E>
PairHMM::Engine* makeAvx(const CpuFeatures& cpu) {
    return new E(widestAvxKernel(cpu));
}

struct EngineEntry {
    const char* name;
    PairHMM::Engine* (*make)(const CpuFeatures&);
};

// The first letter selects double or float; selectPairHMMEngine finds the fallback by swapping
// that letter to 'd'.
const EngineEntry kEngines[] = {
    {"drh", make<EngineRH<double>>},          {"frh", make<EngineRH<float>>},
    {"dhr", make<EngineHR<double>>},          {"fhr", make<EngineHR<float>>},
    {"drhsse", make<EngineRHSSE<double>>},    {"frhsse", make<EngineRHSSE<float>>},
    {"dhrsse", make<EngineHRSSE<double>>},    {"fhrsse", make<EngineHRSSE<float>>},
    {"drhavx", makeAvx<EngineRHAVX<double>>}, {"frhavx", makeAvx<EngineRHAVX<float>>},
    {"dhravx", makeAvx<EngineHRAVX<double>>}, {"fhravx", makeAvx<EngineHRAVX<float>>},
};

}  // namespace

bool cpuHasSse41() { return cpuFeatures().sse41; }

bool cpuHasAvx() { return cpuFeatures().avx; }

PairHMM::Engine* createPairHMMEngine(const char* name) {
    return createPairHMMEngine(name, cpuFeatures());
}

PairHMM::Engine* createPairHMMEngine(const char* name, const CpuFeatures& cpu) {
    // Exact-match linear search; an unknown name returns null rather than throwing, so the caller
    // decides how to fail.
    for (const EngineEntry& e : kEngines)
        if (strcmp(name, e.name) == 0) return e.make(cpu);
    return nullptr;
}

void selectPairHMMEngine() {
    const char* env = getenv("phmm");
    // The phmm environment variable overrides the default, which is fhravx, then frhsse, then frh
    // by processor support; on an SSE4.1-only machine this gives frhsse, with drhsse as fallback.
    std::string name = env ? env : cpuHasAvx() ? "fhravx" : cpuHasSse41() ? "frhsse" : "frh";
    std::unique_ptr<PairHMM::Engine> primary(createPairHMMEngine(name.c_str()));
    if (!primary)
        throw InvalidArgument(formatMessage(
            "Unknown pair-HMM engine '%s' in environment variable phmm (expected drh, frh, dhr "
            "or fhr, optionally followed by sse or avx)",
            name.c_str()));
    std::unique_ptr<PairHMM::Engine> fallback;
    // A name that already starts with 'd' gets no fallback, so that slot stays null.
    if (name[0] != 'd') {
        name[0] = 'd';
        fallback.reset(createPairHMMEngine(name.c_str()));
    }
    // Slots are assigned only after creation succeeded, so a throw above leaves the thread's
    // earlier engines in place.
    tEngines.fallback = std::move(fallback);
    tEngines.primary = std::move(primary);
}

PairHMMThreadEngines threadPairHMMEngines() {
    // The first call on a thread selects its engines, and later calls reuse them; the fallback
    // pointer may be null.
    if (!tEngines.primary) selectPairHMMEngine();
    return {tEngines.primary.get(), tEngines.fallback.get()};
}
