/*
 * Opens the file, reads up to 26 bytes, closes it, and accepts only a full read that starts with
 * CRAM.
 */
#include "readdata/bam/CramProbe.h"

#include <cstring>

#include "readdata/io/ioh.h"

bool cram_file_probe(const char* path) {
    IOHandle* in = ioh_open(path, "r");
    if (!in) return false;
    char definition[26];
    int64_t n = ioh_read(definition, 1, sizeof definition, in);
    ioh_close(in);
    return n == int64_t(sizeof definition) && memcmp(definition, "CRAM", 4) == 0;
}
