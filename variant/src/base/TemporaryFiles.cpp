#include "base/TemporaryFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "base/Exception.h"

namespace {

// Parts in flight are bounded by the scheduler, not by a fixed number; a path that finds no
// slot is still removed by its owner on every path but a signal.
constexpr size_t kSlots = 4096;

// A slot holds a path copy with bit 0 set for a directory (malloc aligns every copy), so
// that path and kind appear together to the remover.
std::atomic<uintptr_t> gSlots[kSlots];
// Serialises the owners, so that none frees a text another is comparing; the remover takes
// no lock: it reads only entries it took out of their slots, and those are never freed.
std::mutex gOwners;

const char* pathOf(uintptr_t entry) { return reinterpret_cast<const char*>(entry & ~uintptr_t(1)); }

}  // namespace

void registerTemporaryPath(const std::string& path, bool directory) {
    char* copy = strdup(path.c_str());
    if (!copy) return;
    std::lock_guard<std::mutex> lock(gOwners);
    const uintptr_t entry = reinterpret_cast<uintptr_t>(copy) | (directory ? 1 : 0);
    for (std::atomic<uintptr_t>& slot : gSlots) {
        uintptr_t empty = 0;
        if (slot.load(std::memory_order_relaxed) == 0 && slot.compare_exchange_strong(empty, entry))
            return;
    }
    free(copy);
}

void forgetTemporaryPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gOwners);
    for (std::atomic<uintptr_t>& slot : gSlots) {
        uintptr_t entry = slot.load();
        if (entry && path == pathOf(entry) && slot.compare_exchange_strong(entry, 0)) {
            free(const_cast<char*>(pathOf(entry)));
            return;
        }
    }
}

void removeTemporaryPath(const std::string& path) {
    unlink(path.c_str());
    forgetTemporaryPath(path);
}

void removeTemporaryPaths() {
    // An entry taken from its slot is ours; it is not freed, as this may run in a handler.
    for (uintptr_t directories : {0, 1}) {
        for (std::atomic<uintptr_t>& slot : gSlots) {
            uintptr_t entry = slot.load();
            if (!entry || (entry & 1) != directories || !slot.compare_exchange_strong(entry, 0))
                continue;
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
