// Gerlumen's per-walker engine: the haplotype engine run with Gerlumen's settings and its
// module (log, traced loci, locks, trimmer widening and long-indel report).
#pragma once

#include "algo/vcall/Gerlumen.h"
#include "algo/vcall/HaplotyperEngine.h"

class Gerlumen::Engine : public Haplotyper::Engine {
public:
    Engine(AlgoContext& walkerCtx, Gerlumen& algo) : Haplotyper::Engine(walkerCtx, algo) {}
};
