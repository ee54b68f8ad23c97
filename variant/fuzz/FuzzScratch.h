// What the targets need around the parsers: BGZF compression of an input (so that mutations
// reach the format inside the blocks rather than break their checksums) and scratch files for
// the loaders that read a path. Scratch files live in one folder per process, in memory-backed
// storage where there is some, removed when the process ends normally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bytes as a BGZF stream with its end-of-file block.
std::vector<uint8_t> bgzfCompress(const uint8_t* data, size_t size);

// Writes the bytes to the scratch file of that name (replacing it) and returns its path.
std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size);
