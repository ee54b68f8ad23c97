// Helpers shared by the tests: fixture paths, scratch directories, running commands.
#pragma once

#include <string>
#include <vector>

namespace hxtest {

// Path of a committed fixture under variant/tests/data.
std::string dataPath(const std::string& name);

// Path of the built driver executable.
std::string driverPath();

// A fresh scratch directory, removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct CommandResult {
    int status = -1;   // exit status, or 128 + signal number when killed by a signal
    std::string out;   // standard output
    std::string err;   // standard error
};

// Runs a shell command line; standard output and error are captured separately.
CommandResult run(const std::string& commandLine);

// True when an executable of that name is on PATH.
bool haveTool(const std::string& name);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// Single-quotes a word for the shell.
std::string shellQuote(const std::string& word);

// The lines of a text split into their tab-separated fields.
std::vector<std::vector<std::string>> tabRows(const std::string& text);

}  // namespace hxtest
