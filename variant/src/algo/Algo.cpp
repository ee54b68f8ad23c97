/*
 * Implements the shared parts of the algo protocol: the mode check that init runs, engine
 * disposal, the per-shard needed range, the window lower bound that keeps reads from being taken
 * twice, and shard-specific temporary file names.
 */
#include "algo/Algo.h"

#include <cassert>
#include <cstring>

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
    // Mode m is bit m of supportedModes, and the modulo keeps the shift below 32. With the default
    // mask 1, sharded mode 1 tests bit 1, finds it clear and throws the "does not support sharded
    // traversal" error; an unknown mode 5 reaches the last throw.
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

uint32_t Algo::Engine::lowerBound(uint32_t start) const {
    const Shard& shard = ctx.shard;
    const GenomeRegion* region = shard.region;
    if (!region || start != region->start) return start;
    // A region's first window also writes the reads that start before it, unless the
    // preceding region of the same contig already did.
    if (shard.group > 0) {
        // Regions sit one after another in one array, so region - 1 is the preceding one, and
        // group > 0 keeps it inside the array. E.g. chr1 [0,100) then chr1 [200,300): the second
        // region's first window takes reads from 100.
        const GenomeRegion* previous = region - 1;
        if (previous->contig && region->contig && strcmp(previous->contig, region->contig) == 0)
            return previous->end;
    }
    return 0;
}

void Algo::Engine::exec_no_coor() { assert(!algo.ignoreNoCoor()); }

Algo::Result::~Result() = default;

std::string tempfile(const Algo::Engine& engine, const std::string& outputName, int slen) {
    assert(slen >= 0 && outputName.size() > size_t(slen));
    // E.g. outputName "out.vcf.gz", slen 7 and shard index 3 give stem 3 and the name
    // "out_3.vcf.gz".
    size_t stem = outputName.size() - size_t(slen);
    std::string name = outputName.substr(0, stem) + "_" + std::to_string(engine.ctx.shard.index) +
                       outputName.substr(stem);
    return tempfile(engine.ctx.tempDir, name, slen);
}
