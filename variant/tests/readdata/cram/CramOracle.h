// Small C programs on htslib's own libraries, compiled once per test process and run as
// oracles. They live in programs of their own because the coder's C names equal ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cramtest {

// Compiles the C source against the given linker flags (e.g. "-lhtscodecs") and returns
// the executable's path; fails the current test when the compiler or library is missing.
std::string buildOracle(const std::string& name, const std::string& source,
                        const std::string& libs);

// htslib's reading of CRAM blocks and SAM headers, in one program:
//   hts_oracle blocks <file.cram>: per container "C <offset> <length> <blocks>", per block
//     "<offset> <stored method> <content type> <content id> <comp> <uncomp> <crc32>
//     <FNV-1a of the decompressed payload>", from the header container on;
//   hts_oracle headers <file>...: "\001<file>" and its header text for each file whose
//     header htslib reads and parses.
std::string htsOracle();

// 64-bit FNV-1a, the payload digest the block listing prints.
uint64_t fnv1a(const uint8_t* data, size_t size);

// Read bases and qualities of the first `records` records of SIM001.bam as samtools prints
// them, joined: the rANS coder's realistic inputs.
std::string simBases(int records);
std::string simQualities(int records);

}  // namespace cramtest
