// The key/value options of CRAM inputs ("cram_read_options") and outputs
// ("cram_write_options"): which keys each accepts, their strict checking, and their help.
#pragma once

#include <cstdio>
#include <map>
#include <string>

struct cram_fd;

// Prints the supported options of reading or writing.
void printCramOptionsHelp(FILE* out, bool write);

// Checks every key and value of the map for the mode and, when fd is given, applies them in
// the fixed order of the mode's keys. Values are whole numbers (an empty value means 1);
// "compressor" is pieces joined by "+" out of gzip, bzip2, lzma and rans; "version" 2.1 or
// 3.0. Throws InvalidArgument "<mode>_options: Unknown option keys: ..." (with the help) or
// "<mode>_options: Invalid <key> value <value>"; nothing is applied then.
void applyCramOptions(cram_fd* fd, const std::map<std::string, std::string>& options, bool write);
