// Runs a script with the system Python (numpy, scipy, pysam) and returns its standard output
// as whitespace-separated numbers; a missing interpreter or module fails the test.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

inline std::vector<double> runPythonNumbers(const std::string& script) {
    hxtest::TempDir dir;
    const std::string path = dir.file("oracle.py");
    hxtest::writeFile(path, script);
    const hxtest::CommandResult result = hxtest::run("/usr/bin/python3 " + path);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<double> numbers;
    std::istringstream in(result.out);
    for (std::string word; in >> word;) numbers.push_back(std::stod(word));
    return numbers;
}
