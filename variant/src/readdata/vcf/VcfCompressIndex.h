// One pass over a VCF text that checks its records are sorted while it copies the text to an
// output (BGZF for a name ending in "gz") and indexes the output, or indexes the file in place.
#pragma once

#include <string>

class thread_coop;

// Copies input ("-": standard input) to output and writes the output's index (".tbi" for a
// BGZF output, else ".idx"); with an empty output, indexes the input in place. With a pool the
// output's blocks are compressed on it. name starts every message. Throws when the records
// are not sorted (a contig met again after another, or a start going back) and on every
// failure; the output is then left as far as it was written.
void compressAndIndexVcf(const std::string& name, thread_coop* pool, const std::string& input,
                         const std::string& output);
