#include "readdata/cram/CramOracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/TestSupport.h"

namespace cramtest {

namespace {

hxtest::TempDir& oracleDir() {
    static hxtest::TempDir* dir = new hxtest::TempDir;  // lives as long as the process
    return *dir;
}

std::string simColumn(int records, int column) {
    hxtest::CommandResult r = hxtest::run(
        "samtools view " + hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam")) + " | head -n " +
        std::to_string(records) + " | cut -f" + std::to_string(column));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string joined;
    for (char c : r.out)
        if (c != '\n') joined += c;
    return joined;
}

}  // namespace

std::string buildOracle(const std::string& name, const std::string& source,
                        const std::string& libs) {
    static std::map<std::string, std::string> built;
    auto it = built.find(name);
    if (it != built.end()) return it->second;
    std::string src = oracleDir().file(name + ".c");
    std::string exe = oracleDir().file(name);
    hxtest::writeFile(src, source);
    hxtest::CommandResult r = hxtest::run("cc -O2 -o " + hxtest::shellQuote(exe) + " " +
                                          hxtest::shellQuote(src) + " " + libs);
    EXPECT_EQ(r.status, 0) << "cannot build the " << name << " oracle (install-deps): " << r.err;
    if (r.status != 0) return "";
    built[name] = exe;
    return exe;
}

std::string simBases(int records) { return simColumn(records, 10); }
std::string simQualities(int records) { return simColumn(records, 11); }

}  // namespace cramtest
