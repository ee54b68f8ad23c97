// A read-only stdio stream over a block of memory, for code that parses with the C
// library's stream functions.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens a stream reading the block from its start. Only the mode "r" is accepted (any
// other sets errno to EPERM and returns null). The block is borrowed: it must outlive the
// stream, and fclose frees only the stream.
FILE* openMemoryFile(const void* data, size_t size, const char* mode);
