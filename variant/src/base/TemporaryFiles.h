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

// Ends the run's temporary files for good, for a run that stops at once while walkers may
// still be running: no file is created through FileCreationScope afterwards, and every
// remembered path is removed. It waits (briefly) for creations under way, so it is not for
// signal handlers, which call removeTemporaryPaths.
void endTemporaryPaths();

// The same from a signal handler: takes no lock; it sweeps twice, a moment apart, so that a
// file a walker was creating as the signal came is removed by the walker or the second sweep.
void endTemporaryPathsInSignal();

// Held around an open that may create a file. Once endTemporaryPaths has run, allowed() is
// false and the caller must not create the file: a walker still writing while the process
// ends would otherwise leave a file behind the last sweep.
class FileCreationScope {
public:
    FileCreationScope();
    ~FileCreationScope();
    FileCreationScope(const FileCreationScope&) = delete;
    FileCreationScope& operator=(const FileCreationScope&) = delete;
    bool allowed() const { return allowed_; }
    // After a successful open: false when the run ended meanwhile (a signal takes no lock),
    // and the caller must remove what it created.
    static bool stillAllowed();

private:
    bool allowed_;
};
