/*
 * Builds a unique temporary path from an output name: mkstemps fills six random characters in
 * before the kept suffix, and the descriptor is closed so only the empty file and its name remain.
 */
#include "base/TempFile.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"

std::string tempfile(const std::string& directory, const std::string& baseName, int slen) {
    if (directory.empty()) return baseName;
    size_t slash = baseName.rfind('/');
    std::string base = slash == std::string::npos ? baseName : baseName.substr(slash + 1);
    assert(base.size() > (size_t)slen);
    size_t stem = base.size() - size_t(slen);
    // E.g. baseName "out/result.bam", slen 4: base "result.bam", stem 6, template
    // "dir/result_XXXXXX.bam".
    std::string path = directory + "/" + base.substr(0, stem) + "_XXXXXX" + base.substr(stem);
    int fd = mkstemps(path.data(), slen);
    if (fd < 0) {
        int err = errno;
        throw RuntimeError(formatMessage("Failed to create a temporary file in %s: %s\n",
                                         directory.c_str(), strerror(err)));
    }
    close(fd);
    return path;
}
