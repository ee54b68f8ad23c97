#include "algo/Algo.h"

#include <cassert>

#include "base/Exception.h"
#include "base/TempFile.h"

const char* algoModeName(int mode) {
    switch (mode) {
        case MODE_TRAVERSAL:
            return "traversal";
        case MODE_SHARDED:
            return "sharded traversal";
        case MODE_NON_TRAVERSAL:
            return "non-traversal";
        default:
            return nullptr;
    }
}

Algo::Algo(AlgoContext& ctx, const char* name) : ctx(ctx), name(name ? name : "") {}

Algo::~Algo() = default;

void Algo::init() {
    int mode = ctx.mode;
    if (supportedModes & (1u << (uint32_t(mode) % 32))) return;
    if (const char* modeName = algoModeName(mode))
        throw RuntimeError(
            formatMessage("Algo %s does not support %s mode", name.c_str(), modeName));
    throw RuntimeError(formatMessage("Algo %s unknown mode %d", name.c_str(), mode));
}

void Algo::releaseEngine(Engine* engine) { delete engine; }

Algo::Engine::~Engine() = default;

void Algo::Engine::begin() {
    needStart = ctx.shard.start;
    needEnd = ctx.shard.end;
}

void Algo::Engine::exec_no_coor() { assert(!algo.ignoreNoCoor()); }

Algo::Result::~Result() = default;

std::string tempfile(const Algo::Engine& engine, const std::string& outputName, int slen) {
    assert(slen >= 0 && outputName.size() > size_t(slen));
    size_t stem = outputName.size() - size_t(slen);
    std::string name = outputName.substr(0, stem) + "_" + std::to_string(engine.ctx.shard.index) +
                       outputName.substr(stem);
    return tempfile(engine.ctx.tempDir, name, slen);
}
