// Runs a script with the system Python (numpy, scipy, pysam) and returns its standard output
// as whitespace-separated numbers; a missing interpreter or module fails the test.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

// A Python list literal.
inline std::string listLiteral(const std::vector<int>& values) {
    std::string text = "[";
    for (int v : values) text += std::to_string(v) + ",";
    return text + "]";
}

// Prints the z score of alt against ref (needs itertools, numpy as np, and scipy.stats'
// mannwhitneyu and norm imported): U from scipy with the tie-corrected normal and +0.5, or
// the exact mid-p by enumeration when both sides hold at most 9; nan for an empty side.
inline std::string rankSumScript(const std::vector<int>& alt, const std::vector<int>& ref) {
    return "alt = " + listLiteral(alt) + "; ref = " + listLiteral(ref) + "\n"
           "m, n = len(alt), len(ref)\n"
           "if m == 0 or n == 0: print('nan')\n"
           "elif m <= 9 and n <= 9:\n"
           "    pool = alt + ref; us = []\n"
           "    for pick in itertools.combinations(range(m + n), m):\n"
           "        a = [pool[i] for i in pick]; b = [pool[i] for i in range(m + n) if i not in pick]\n"
           "        us.append(sum((x > y) + 0.5 * (x == y) for x in a for y in b))\n"
           "    u = sum((x > y) + 0.5 * (x == y) for x in alt for y in ref)\n"
           "    p = (sum(v < u for v in us) + 0.5 * sum(v == u for v in us)) / len(us)\n"
           "    print(repr(norm.ppf(p)))\n"
           "else:\n"
           "    u = mannwhitneyu(alt, ref, alternative='two-sided', use_continuity=False)[0]\n"
           "    N = m + n; _, t = np.unique(alt + ref, return_counts=True)\n"
           "    T = float((t ** 3 - t).sum())\n"
           "    if T == N ** 3 - N: print(0.0)\n"
           "    else: print(repr((u - m * n / 2 + 0.5) / np.sqrt(m * n * (N + 1) / 12 * (1 - T / (N ** 3 - N)))))\n";
}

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
