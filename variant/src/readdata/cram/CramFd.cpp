#include "readdata/cram/CramFd.h"

#include <cstdarg>
#include <cstdio>

#include "base/Logger.h"

void cram_fail(cram_fd* fd, int errBits, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    static const Logger logger("cram");
    logger.log(Logger::kError, "%s", message);
    if (!fd) return;
    fd->err |= errBits;
    fd->err_msg = message;
}
