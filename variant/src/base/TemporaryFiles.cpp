#include "base/TemporaryFiles.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <shared_mutex>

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

// Shared by file creations, taken alone by endTemporaryPaths; gEnded refuses creations after.
std::shared_timed_mutex gCreation;
std::atomic<bool> gEnded{false};
// Set by a signal handler that is ending the run; it re-raises its signal when done.
std::atomic<bool> gSignalled{false};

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

FileCreationScope::FileCreationScope() {
    gCreation.lock_shared();
    allowed_ = !gEnded.load();
}

FileCreationScope::~FileCreationScope() { gCreation.unlock_shared(); }

bool FileCreationScope::stillAllowed() { return !gEnded.load(); }

void endTemporaryPathsInSignal() {
    gSignalled = true;
    gEnded = true;
    removeTemporaryPaths();
    const timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    removeTemporaryPaths();
}

void endTemporaryPaths() {
    // A walker that failed because a signal is ending the run waits for the handler, so that
    // the run ends by that signal and not by the failure it caused.
    while (gSignalled.load()) sleep(1);
    // A creation blocked for good (a FIFO nobody opens) must not hold the end up for ever.
    const bool alone = gCreation.try_lock_for(std::chrono::seconds(2));
    gEnded = true;
    if (alone) gCreation.unlock();
    removeTemporaryPaths();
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
        FileCreationScope creation;
        if (!creation.allowed()) {
            err = ECANCELED;
            break;
        }
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            registerTemporaryPath(path);
            if (FileCreationScope::stillAllowed()) return path;
            removeTemporaryPath(path);
            err = ECANCELED;
            break;
        }
        err = errno;
    }
    throw RuntimeError(formatMessage("Failed to create a temporary file in %s: %s\n",
                                     directory.empty() ? "." : directory.c_str(), strerror(err)));
}
