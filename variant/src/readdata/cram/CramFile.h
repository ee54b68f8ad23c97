// Opening, reading the header of, writing the header of and closing a CRAM file.
#pragma once

#include "readdata/cram/CramFd.h"
#include "readdata/cram/CramSamHeader.h"

// Opens a descriptor on a handle (owned from then on; on failure the caller closes it).
// Mode "r" reads the file definition and the SAM header; "w" writes version 3.0 unless the
// option "version" says otherwise; a digit in the mode is the compression level. Null on
// failure, with the message logged.
cram_fd* cram_dopen(IOHandle* fp, const char* path, const char* mode);
// Opens the path and then the descriptor; null on failure.
cram_fd* cram_open(const char* path, const char* mode);
// Writing: the pending container, then the end-of-file container. Closes the handle and
// frees the descriptor whatever the outcome; 0 or -1.
int cram_close(cram_fd* fd);
// Writing: encodes and writes the pending container; 0 or -1.
int cram_flush(cram_fd* fd);

// Reads the SAM header at the file position into fd->header (also returned); null on
// failure.
sam_hdr* cram_read_SAM_hdr(cram_fd* fd);
// Writes the file definition (once) and the header container; 0 or -1.
int cram_write_SAM_hdr(cram_fd* fd, sam_hdr* h);
// Makes h the descriptor's header (freeing the old one) and rebuilds the reference table
// from its @SQ lines; 0.
int cram_set_header_refs(cram_fd* fd, sam_hdr* h);
