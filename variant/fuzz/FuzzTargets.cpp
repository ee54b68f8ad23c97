/*
 * Names every fuzz target in a table ended by a null-named sentinel, looks one up by a linear
 * strcmp scan, and runs it so that only the library's Exception is absorbed.
 */
#include "FuzzTargets.h"

#include <cstring>

#include "base/Exception.h"

const FuzzTarget kFuzzTargets[] = {
    {"bam_file", fuzzBamFile},
    {"bam_record", fuzzBamRecord},
    {"bgzf", fuzzBgzf},
    {"vcf", fuzzVcf},
    {"interval_string", fuzzIntervalString},
    {"interval_file", fuzzIntervalFile},
    {"fai", fuzzFai},
    {"bai", fuzzBai},
    {"tabix", fuzzTabix},
    {"idx", fuzzIdx},
    {"rans_uncompress", fuzzRansUncompress},
    {"cram_block", fuzzCramBlock},
    {"cram_headers", fuzzCramHeaders},
    {"cram_decode", fuzzCramDecode},
    {"cram_encode", fuzzCramEncode},
    {"crai", fuzzCrai},
    {"cram_handle", fuzzCramHandle},
    {nullptr, nullptr},
};

const FuzzTarget* findFuzzTarget(const char* name) {
    for (const FuzzTarget* t = kFuzzTargets; t->name; ++t) {
        if (strcmp(t->name, name) == 0) return t;
    }
    return nullptr;
}

void runFuzzTarget(const FuzzTarget& target, const uint8_t* data, size_t size) {
    try {
        // Other exception types are not caught here, so they leave LLVMFuzzerTestOneInput and end
        // the process.
        target.entry(data, size);
    } catch (const Exception&) {
        // Bad input reported as bad input.
    }
}
