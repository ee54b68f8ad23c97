/*
 * Builds one line from repeated read_until chunks of at most 4096 bytes, stopping after a newline.
 */
#include "readdata/io/ReadLine.h"

bool readLine(IOHandle& in, std::string& line) {
    char chunk[4096];
    line.clear();
    for (;;) {
        int64_t n = in.read_until(chunk, sizeof chunk, '\n');
        if (n <= 0) return n == 0 && !line.empty();
        line.append(chunk, size_t(n));
        if (chunk[n - 1] == '\n') return true;
    }
}
