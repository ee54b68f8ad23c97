// An output written under a temporary name in its own directory and moved into place by
// rename only once it is complete: a failed run never leaves a half-written file, or an old
// file cut to nothing, under the output's name, and an index never sits beside the wrong
// data. Also the guard that refuses to write over a file the run reads.
#pragma once

#include <string>
#include <vector>

class StagedOutput {
public:
    StagedOutput() = default;
    // Removes what was staged and not published.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Starts the output finalPath, refusing a file the run reads (InvalidArgument) and
    // creating its temporary file (RuntimeError). "-" and files that are not regular files
    // (devices, pipes) are written in place; a symbolic link is replaced at its target.
    void stage(const std::string& finalPath);
    // The file path() + suffix (an index) moves to finalPath() + suffix with the output.
    void addCompanion(const std::string& suffix);
    // Moves the files into place, the output first; while publishing is deferred, that
    // happens in publishDeferredOutputs. Throws RuntimeError.
    void publish();
    // Removes the temporary files.
    void discard();

    // Where the output is written until it is published.
    const std::string& path() const { return path_; }
    const std::string& finalPath() const { return finalPath_; }

private:
    std::string path_;
    std::string finalPath_;
    std::vector<std::string> suffixes_;
};

// While deferred, published outputs move into place only at publishDeferredOutputs, when
// the whole run succeeded; until then they stay temporary files that an early end removes.
// Ending the deferral removes the outputs still waiting.
void deferOutputPublishing(bool deferred);
// Moves every deferred output into place, in the order they were published. Throws
// RuntimeError.
void publishDeferredOutputs();

// A file the run reads (input, index, reference): no output may be the same file.
void protectInputFile(const std::string& path);
// Throws InvalidArgument when path is the same file (device and inode) as a protected one.
void refuseInputAsOutput(const std::string& path);
// The directory part of a path ("." for a bare name) and its last component.
std::string directoryOf(const std::string& path);
std::string fileNameOf(const std::string& path);
// Where an output's temporary files go: tempDirectory, or when it is empty the output's own
// directory (so that a rename never crosses file systems).
std::string temporaryDirectoryFor(const std::string& outputPath, const std::string& tempDirectory);

// True when both paths exist and are the same file.
bool sameFile(const std::string& a, const std::string& b);
