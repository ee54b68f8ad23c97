// M5 tags of the @SQ lines of a CRAM header being written: the MD5 of each reference
// sequence, computed on 16 threads over groups of about equal total length.
#pragma once

#include "readdata/cram/CramFd.h"

struct sam_hdr;

// Adds M5 to every @SQ line without one; lines that have it keep their value. Nothing
// without a reference source. 0, or -1
// with the failure recorded (a reference that cannot be read, named).
int fillSqChecksums(cram_fd* fd, sam_hdr* h);
