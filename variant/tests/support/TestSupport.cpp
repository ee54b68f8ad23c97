/*
 * Implements the shared test helpers: scratch directories made by mkdtemp and removed through the
 * shell, command runs through popen with standard error sent to a temporary file, whole-file reads
 * and writes, and tab splitting. TempDir's destructor and haveTool both go through run, which
 * reads its error file with readFile.
 */
#include "support/TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hxtest {

std::string dataPath(const std::string& name) { return std::string(HX_TEST_DATA_DIR) + "/" + name; }

std::string driverPath() { return HX_DRIVER_PATH; }

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // TMPDIR counts only when set and non-empty, so TMPDIR="" gives /tmp/hxtest_XXXXXX, whose X's
    // mkdtemp rewrites in place.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/hxtest_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) run("rm -rf " + shellQuote(path_));
}

std::string shellQuote(const std::string& word) {
    std::string q = "'";
    for (char c : word) {
        // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

CommandResult run(const std::string& commandLine) {
    char errPath[] = "/tmp/hxtest_err_XXXXXX";
    int errFd = mkstemp(errPath);
    if (errFd < 0) throw std::runtime_error("mkstemp failed");
    close(errFd);
    // The parentheses make the redirection catch standard error from every command of a compound
    // line.
    std::string full = "( " + commandLine + " ) 2>" + errPath;
    CommandResult r;
    FILE* p = popen(full.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed: " + commandLine);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
    r.err = readFile(errPath);
    unlink(errPath);
    return r;
}

bool haveTool(const std::string& name) {
    return run("command -v " + shellQuote(name) + " >/dev/null").status == 0;
}

std::vector<std::vector<std::string>> tabRows(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    // A trailing newline adds no row, and an empty line gives a row with no fields.
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string w; std::getline(f, w, '\t');) fields.push_back(w);
        out.push_back(fields);
    }
    return out;
}

}  // namespace hxtest
