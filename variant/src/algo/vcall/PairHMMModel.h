// A likelihood model: turns each read's qualities into the engine's per-position parameters
// and post-processes each finished row of likelihoods. Models keep no per-call state; after
// setParam they are only read, by any number of threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "algo/vcall/PairHMM.h"

class PairHMM::Model {
public:
    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Applies the parameters this model knows and ignores the others. False when any known
    // parameter was invalid; that one keeps its value, is reported on standard error, and
    // the others are still applied.
    virtual bool setParam(const std::map<std::string, double>& params) = 0;
    virtual ~Model();
    // Bytes of engine scratch the model needs for a read of readLen bases.
    virtual int32_t scratchSize(int32_t readLen) const = 0;
    // Gives the engine one setPosition per clip position, in order; with debug, dumps the clip.
    virtual void prepareRead(const ReadClip& clip, Engine& engine, bool debug) const = 0;
    // Post-processes a computed row in place (refIndex -1 for none). Returns the best
    // likelihood it used, or NaN.
    virtual double finishRead(const ReadClip& clip, double* row, int32_t numAlleles,
                              int32_t refIndex) const = 0;
};

// Prints the clip as the models' debug dump does: name, span, bases and the three quality
// strings used.
void dumpPairHMMClip(const ReadClip& clip, const uint8_t* quals, const char* insQuals,
                     const char* delQuals);
