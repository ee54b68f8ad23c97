#include "base/TemporaryFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/Exception.h"

namespace {

// Parts in flight are bounded by the scheduler, not by a fixed number; a path that finds no
// slot is still removed by its owner on every path but a signal.
constexpr size_t kSlots = 4096;

// A slot holds a path copy with bit 0 set for a directory (malloc aligns every copy), so
// that path and kind appear together to the remover.
std::atomic<uintptr_t> gSlots[kSlots];
// Set once removal started: a path forgotten from then on is leaked rather than freed, since
// the remover may be reading it on another thread.
std::atomic<bool> gRemoving{false};

const char* pathOf(uintptr_t entry) { return reinterpret_cast<const char*>(entry & ~uintptr_t(1)); }

}  // namespace

void registerTemporaryPath(const std::string& path, bool directory) {
    char* copy = strdup(path.c_str());
    if (!copy) return;
    const uintptr_t entry = reinterpret_cast<uintptr_t>(copy) | (directory ? 1 : 0);
    for (std::atomic<uintptr_t>& slot : gSlots) {
        uintptr_t empty = 0;
        if (slot.load(std::memory_order_relaxed) == 0 && slot.compare_exchange_strong(empty, entry))
            return;
    }
    free(copy);
}

void forgetTemporaryPath(const std::string& path) {
    for (std::atomic<uintptr_t>& slot : gSlots) {
        uintptr_t entry = slot.load();
        if (entry && path == pathOf(entry) && slot.compare_exchange_strong(entry, 0)) {
            if (!gRemoving.load()) free(const_cast<char*>(pathOf(entry)));
            return;
        }
    }
}

void removeTemporaryPath(const std::string& path) {
    unlink(path.c_str());
    forgetTemporaryPath(path);
}

void removeTemporaryPaths() {
    gRemoving.store(true);
    for (uintptr_t directories : {0, 1}) {
        for (std::atomic<uintptr_t>& slot : gSlots) {
            const uintptr_t entry = slot.load();
            if (!entry || (entry & 1) != directories) continue;
            if (directories)
                rmdir(pathOf(entry));
            else
                unlink(pathOf(entry));
        }
    }
}

std::string createTemporaryFile(const std::string& directory, const std::string& prefix,
                                const std::string& suffix) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand random(std::random_device{}());
    const std::string stem = (directory.empty() ? std::string() : directory + "/") + prefix;
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        std::string path = stem;
        for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
        path += suffix;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            registerTemporaryPath(path);
            return path;
        }
        err = errno;
    }
    throw RuntimeError(formatMessage("Failed to create a temporary file in %s: %s\n",
                                     directory.empty() ? "." : directory.c_str(), strerror(err)));
}
