/* stdio-like calls on an opaque file handle, for C-style code (the CRAM layer). Files
 * opened here reach everything IOHandle::open reaches. Failures come back as null, -1 or a
 * short count; the cause stays in the handle's error code. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
class IOHandle;
extern "C" {
#else
typedef struct IOHandle IOHandle;
#endif

/* IOHandle::open. */
IOHandle* ioh_open(const char* url, const char* mode);
/* A gzip stream over IOHandle::open(url, mode); the level comes from the mode's digits
 * ('u' for none). */
IOHandle* ioh_open_gzip(const char* url, const char* mode);
/* Closes and frees the handle; the close result (0 or -1). */
int ioh_close(IOHandle* h);
/* An independent reader over the same file, or null. */
IOHandle* ioh_dup(IOHandle* h);
/* Byte counts (not element counts), or -1. */
int64_t ioh_read(void* dst, size_t size, size_t count, IOHandle* h);
int64_t ioh_write(const void* src, size_t size, size_t count, IOHandle* h);
/* The next byte as 0..255, or -1 at the end or on error. */
int ioh_getc(IOHandle* h);
/* Writes the low byte of c; c itself, or -1. */
int ioh_putc(int c, IOHandle* h);
int64_t ioh_tell(IOHandle* h);
/* 0, or -1 with the position unchanged. */
int ioh_seek(IOHandle* h, int64_t offset, int whence);
int ioh_flush(IOHandle* h);
/* Reads a line of at most n - 1 bytes (the line end kept when it fits) and terminates it;
 * null at the end of the file or on error. A longer line continues on the next call. */
char* ioh_gets(char* buf, int n, IOHandle* h);

#ifdef __cplusplus
}
#endif
