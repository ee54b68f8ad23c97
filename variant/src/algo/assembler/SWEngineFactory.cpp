// Picks each thread's engine: the `swimpl` environment variable, or the processor's features.
#include <cstdlib>
#include <cstring>

#include "algo/assembler/SWEngine.h"
#include "base/Exception.h"
#include "base/TextParse.h"

namespace SMITHWATERMAN {

namespace {

// wide: the automatic choice, which runs the widest fill of its kind.
std::unique_ptr<SWEngine> build(const char* kind, bool wide) {
    // Names must match exactly, and any name not listed here builds SWEngineARSSE4. Only the two
    // SSE4 engines take `wide`.
    if (!strcmp(kind, "orig")) return std::make_unique<SWEngineOrig>();
    if (!strcmp(kind, "base-ra")) return std::make_unique<SWEngineRA>();
    if (!strcmp(kind, "base-ar")) return std::make_unique<SWEngineAR>();
    if (!strcmp(kind, "sse2-ra")) return std::make_unique<SWEngineRASSE2>();
    if (!strcmp(kind, "sse2-ar")) return std::make_unique<SWEngineARSSE2>();
    if (!strcmp(kind, "sse4-ra")) return std::make_unique<SWEngineRASSE4>(wide);
    return std::make_unique<SWEngineARSSE4>(wide);
}

}  // namespace

// With no `swimpl`, the AR order is chosen at the highest level the processor supports, and SSE4
// needs both sse41 and ssse3. A named vector kind the processor cannot run falls back to the base
// kind of the same loop order, not to the next vector level. For example, "sse4-ra" on an
// SSE2-only processor gives "base-ra". An unknown name throws.
const char* chooseEngineKind(const char* swimpl, const CpuFeatures& cpu) {
    const bool sse4 = cpu.sse41 && cpu.ssse3;
    if (!swimpl) return sse4 ? "sse4-ar" : cpu.sse2 ? "sse2-ar" : "base-ar";
    static const char* const kKinds[] = {"orig",    "base-ra", "base-ar", "sse2-ra",
                                         "sse2-ar", "sse4-ra", "sse4-ar"};
    for (const char* kind : kKinds) {
        if (strcmp(kind, swimpl) != 0) continue;
        const bool ar = endsWith(kind, "ar");
        if (startsWith(kind, "sse4") && !sse4) return ar ? "base-ar" : "base-ra";
        if (startsWith(kind, "sse2") && !cpu.sse2) return ar ? "base-ar" : "base-ra";
        return kind;
    }
    throw InvalidArgument(formatMessage(
        "Invalid value '%s' of the environment variable swimpl: expected orig, base-ra, "
        "base-ar, sse2-ra, sse2-ar, sse4-ra or sse4-ar\n",
        swimpl));
}

std::unique_ptr<SWEngine> SWEngine::createKind(const char* name) {
    // `wide` is true only for the automatic choice (a null name), so an explicitly named SSE4
    // engine never gets the wide fill.
    return build(chooseEngineKind(name, cpuFeatures()), !name);
}

SWEngine* SWEngine::create() {
    // Each thread builds its engine once, on its first call, and reads `swimpl` only then. The
    // returned pointer belongs to this thread_local and lives until the thread ends.
    thread_local std::unique_ptr<SWEngine> engine;
    if (!engine) {
        const char* swimpl = getenv("swimpl");
        engine = build(chooseEngineKind(swimpl, cpuFeatures()), !swimpl);
    }
    return engine.get();
}

}  // namespace SMITHWATERMAN
