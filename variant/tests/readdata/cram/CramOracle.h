// Small C programs on htslib's own libraries, compiled once per test process and run as
// oracles. They live in programs of their own because the coder's C names equal ours.
#pragma once

#include <string>

namespace cramtest {

// Compiles the C source against the given linker flags (e.g. "-lhtscodecs") and returns
// the executable's path; fails the current test when the compiler or library is missing.
std::string buildOracle(const std::string& name, const std::string& source,
                        const std::string& libs);

// Read bases and qualities of the first `records` records of SIM001.bam as samtools prints
// them, joined: the rANS coder's realistic inputs.
std::string simBases(int records);
std::string simQualities(int records);

}  // namespace cramtest
