/*
 * Stages each output under a temporary name beside its final path, then renames it and its
 * companion files into place on publish; discard or the destructor removes anything not published.
 * Shared state under gMutex holds the deferral flag, the renames waiting for
 * publishDeferredOutputs, and the device and inode of each protected input, which
 * refuseInputAsOutput checks. stage comes before addCompanion and publish.
 */
#include "readdata/io/StagedOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/Exception.h"
#include "base/TemporaryFiles.h"

namespace {

struct Rename {
    std::string from;
    std::string to;
};

struct InputFile {
    dev_t device;
    ino_t inode;
    std::string path;
};

std::mutex gMutex;
bool gDeferred = false;
std::vector<Rename> gDeferredRenames;
std::vector<InputFile> gInputs;

void renameIntoPlace(const Rename& r) {
    if (rename(r.from.c_str(), r.to.c_str()) != 0) {
        if (errno == ENOENT) return;  // a companion that was never written
        int err = errno;
        throw RuntimeError(formatMessage("Failed to move %s into place as %s: %s\n", r.from.c_str(),
                                         r.to.c_str(), strerror(err)));
    }
    forgetTemporaryPath(r.from);
}

}  // namespace

StagedOutput::~StagedOutput() { discard(); }

void StagedOutput::stage(const std::string& finalPath) {
    // Restaging first removes earlier unpublished temporaries, then checks the new target against
    // protected inputs before anything is created.
    discard();
    refuseInputAsOutput(finalPath);
    finalPath_ = path_ = finalPath;
    suffixes_.clear();
    if (finalPath == "-") return;
    struct stat st;
    // A symbolic link is resolved so the rename replaces its target rather than the link. If
    // realpath fails, the link path is kept.
    if (lstat(finalPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        if (realpath(finalPath.c_str(), target)) finalPath_ = target;
    }
    // Existing non-regular files are written in place. Because path_ then equals finalPath_,
    // publish and discard have nothing to move or remove.
    if (stat(finalPath_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        path_ = finalPath_;
        return;
    }
    // The temporary file keeps the output's name at its end, so that everything that goes
    // by the extension (compression, index kind) treats it as the output.
    path_ = createTemporaryFile(directoryOf(finalPath_), ".tmp.", "." + fileNameOf(finalPath_));
}

void StagedOutput::addCompanion(const std::string& suffix) {
    refuseInputAsOutput(finalPath_ + suffix);
    suffixes_.push_back(suffix);
    // Companions of an in-place output are not temporaries, so only a staged path registers them.
    if (path_ != finalPath_) registerTemporaryPath(path_ + suffix);
}

void StagedOutput::publish() {
    if (path_ == finalPath_) {
        path_.clear();
        finalPath_.clear();
        return;
    }
    std::vector<Rename> renames{{path_, finalPath_}};
    for (const std::string& suffix : suffixes_)
        renames.push_back({path_ + suffix, finalPath_ + suffix});
    // The paths are cleared before renaming, so a throwing rename leaves nothing for discard or
    // the destructor to remove.
    path_.clear();
    finalPath_.clear();
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // While deferred, the renames are queued for publishDeferredOutputs and the files stay
        // registered temporaries.
        if (gDeferred) {
            for (Rename& r : renames) gDeferredRenames.push_back(std::move(r));
            return;
        }
    }
    for (const Rename& r : renames) renameIntoPlace(r);
}

void StagedOutput::discard() {
    if (!path_.empty() && path_ != finalPath_) {
        removeTemporaryPath(path_);
        for (const std::string& suffix : suffixes_) removeTemporaryPath(path_ + suffix);
    }
    path_.clear();
    finalPath_.clear();
}

void deferOutputPublishing(bool deferred) {
    std::lock_guard<std::mutex> lock(gMutex);
    gDeferred = deferred;
    if (deferred) return;
    // Ending deferral without publishing removes every queued source file and empties the queue.
    for (const Rename& r : gDeferredRenames) removeTemporaryPath(r.from);
    gDeferredRenames.clear();
}

void publishDeferredOutputs() {
    std::vector<Rename> renames;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The queue is taken out under the lock and renamed outside it, so renameIntoPlace may
        // throw without gMutex held.
        renames.swap(gDeferredRenames);
    }
    for (const Rename& r : renames) renameIntoPlace(r);
}

void protectInputFile(const std::string& path) {
    struct stat st;
    // A path that cannot be stat'ed is not protected, and refuseInputAsOutput likewise passes an
    // output that does not exist yet.
    if (stat(path.c_str(), &st) != 0) return;
    std::lock_guard<std::mutex> lock(gMutex);
    gInputs.push_back({st.st_dev, st.st_ino, path});
}

void refuseInputAsOutput(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    std::lock_guard<std::mutex> lock(gMutex);
    for (const InputFile& input : gInputs) {
        if (input.device == st.st_dev && input.inode == st.st_ino) {
            throw InvalidArgument(
                formatMessage("Output file %s is the input file %s: refusing to write over it\n",
                              path.c_str(), input.path.c_str()));
        }
    }
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/a" gives "/", "a/b/c" gives "a/b", and "c" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temporaryDirectoryFor(const std::string& outputPath, const std::string& tempDirectory) {
    return tempDirectory.empty() ? directoryOf(outputPath) : tempDirectory;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
