// The run's temporary files and directories, kept where a signal handler can find them: a
// run that ends early (an error, a signal, a crash) removes them all, so that no unfinished
// output or part file outlives it.
#pragma once

#include <string>

// Remembers a temporary file (or, with directory set, an empty directory removed after the
// files). When every slot is taken the path is only cleaned up by its owner.
void registerTemporaryPath(const std::string& path, bool directory = false);
// Forgets a path its owner has moved into place or removed itself.
void forgetTemporaryPath(const std::string& path);
// Unlinks and forgets the path.
void removeTemporaryPath(const std::string& path);
// Removes and forgets every remembered path, files first. Async-signal-safe: it takes no
// lock and allocates nothing, so the signal handlers call it too.
void removeTemporaryPaths();

// A fresh, empty file directory/<prefix>XXXXXX<suffix> (created with O_EXCL, mode 0666 less
// the umask) that is remembered as temporary. Throws RuntimeError when it cannot be made.
std::string createTemporaryFile(const std::string& directory, const std::string& prefix,
                                const std::string& suffix);
