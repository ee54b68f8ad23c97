// The fuzz targets: each feeds one parser the bytes it is given, as a file of its format would
// reach it. The libFuzzer executables call one of them per input; the replay test calls them
// on every committed input. A library Exception is a clean rejection; anything else escaping,
// a crash or a sanitizer report is a finding.
#pragma once

#include <cstddef>
#include <cstdint>

using FuzzEntry = void (*)(const uint8_t* data, size_t size);

struct FuzzTarget {
    const char* name;  // also the folder of its inputs under variant/tests/data/fuzz
    FuzzEntry entry;
};

// Every target, ending with a null entry.
extern const FuzzTarget kFuzzTargets[];

// The target of that name, or null.
const FuzzTarget* findFuzzTarget(const char* name);

// Runs the target on one input; a library Exception ends the run quietly.
void runFuzzTarget(const FuzzTarget& target, const uint8_t* data, size_t size);

// The targets, one per parser family.
void fuzzBamFile(const uint8_t* data, size_t size);
void fuzzBamRecord(const uint8_t* data, size_t size);
void fuzzBgzf(const uint8_t* data, size_t size);
void fuzzVcf(const uint8_t* data, size_t size);
void fuzzIntervalString(const uint8_t* data, size_t size);
void fuzzIntervalFile(const uint8_t* data, size_t size);
void fuzzFai(const uint8_t* data, size_t size);
void fuzzBai(const uint8_t* data, size_t size);
void fuzzTabix(const uint8_t* data, size_t size);
void fuzzIdx(const uint8_t* data, size_t size);
void fuzzRansUncompress(const uint8_t* data, size_t size);
void fuzzCramBlock(const uint8_t* data, size_t size);
void fuzzCramHeaders(const uint8_t* data, size_t size);
void fuzzCramDecode(const uint8_t* data, size_t size);
void fuzzCramEncode(const uint8_t* data, size_t size);
void fuzzCrai(const uint8_t* data, size_t size);
void fuzzCramHandle(const uint8_t* data, size_t size);
