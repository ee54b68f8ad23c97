// The file handling every stage of VcfSorter shares: stream buffering, getline's buffer and
// closing with an error that names the file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vcfsort {

constexpr size_t kStreamBuffer = 65536;

// getline's buffer, freed on every way out.
struct LineBuffer {
    ~LineBuffer() { free(data); }
    char* data = nullptr;
    size_t capacity = 0;
};

// fclose, throwing RuntimeError (name, path, cause) when it fails.
void closeOrThrow(FILE* stream, const std::string& name, const std::string& path);

}  // namespace vcfsort
