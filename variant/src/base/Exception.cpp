/*
 * Builds error messages in a per-thread buffer. When the catalogue has a registered entry for the
 * format, that entry is used in its place; otherwise the format gets an "Error: " prefix.
 */
#include "base/Exception.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/ErrorCatalog.h"

namespace {
constexpr size_t kMessageBufferSize = 4096;
thread_local char tMessageBuffer[kMessageBufferSize];
}  // namespace

const char* formatMessageAt(const char* format, ...) {
    char* buf = tMessageBuffer;
    const char* effective;
    size_t used;
    if (const char* registered = ErrorCatalog::registeredEntry(format)) {
        effective = registered;
        used = 0;
    } else {
        // In the unregistered case the buffer first holds "Error: <format>" as the effective
        // format, and the formatted text goes right after its terminator. For example, "bad %d"
        // gives n = 13, so used = 14 and the output starts at buf + 14.
        int n = snprintf(buf, kMessageBufferSize, "Error: %s", format);
        if (n < 0) n = 0;
        used = std::min(static_cast<size_t>(n) + 1, kMessageBufferSize);
        effective = buf;
    }
    char* out = buf + used;
    size_t room = kMessageBufferSize - used;
    // This happens when n + 1 reaches 4096, which is a format of 4088 characters or more.
    if (room == 0) {  // the format alone filled the buffer: return it cut short
        buf[kMessageBufferSize - 1] = '\0';
        return buf;
    }
    va_list ap;
    va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(out, room, effective, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    return out;
}

// Only the format is looked up and no arguments are substituted. The result shares the buffer that
// formatMessageAt writes, so each call overwrites the other's result.
const char* lookupErrorFormatAt(const char* format) {
    if (const char* registered = ErrorCatalog::registeredEntry(format)) return registered;
    snprintf(tMessageBuffer, kMessageBufferSize, "Error: %s", format);
    return tMessageBuffer;
}
