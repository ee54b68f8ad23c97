// Running the test-only caller in this program and reading back the records it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "InProcessDriver.h"
#include "support/TestSupport.h"

namespace annruns {

inline std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A shell command with pipefail, so that a failing tool fails the line.
inline hxtest::CommandResult sh(const std::string& command) {
    return hxtest::run("bash -c " + hxtest::shellQuote("set -o pipefail; " + command));
}

// Driver words (reference, reads, threads...), then the caller's words and the output.
inline hxtest::CommandResult runProbe(const std::string& driverWords, const std::string& probeWords,
                                      const std::string& out) {
    std::vector<std::string> all = words(driverWords);
    all.insert(all.end(), {"--algo", "VariantCallProbe"});
    for (const std::string& w : words(probeWords)) all.push_back(w);
    all.push_back(out);
    return hxtest::runDriverInProcess(all);
}

// One data line: site columns, INFO by key (a flag maps to ""), and per sample its FORMAT
// values by key.
struct Record {
    std::string chrom, ref, alt;
    int pos = 0;
    double qual = 0;
    std::map<std::string, std::string> info;
    std::vector<std::map<std::string, std::string>> samples;

    bool has(const std::string& key) const { return info.count(key) != 0; }
    std::string get(const std::string& key) const {
        auto it = info.find(key);
        return it == info.end() ? "<absent>" : it->second;
    }
};

inline std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// The data lines of a VCF, plain or compressed.
inline std::vector<Record> readRecords(const std::string& path) {
    const hxtest::CommandResult body = sh("bgzip -dc " + hxtest::shellQuote(path) + " | grep -v '^#' || true");
    EXPECT_EQ(body.status, 0) << body.err;
    std::vector<Record> records;
    for (const std::vector<std::string>& f : hxtest::tabRows(body.out)) {
        if (f.size() < 8) continue;
        Record r;
        r.chrom = f[0];
        r.pos = std::stoi(f[1]);
        r.ref = f[3];
        r.alt = f[4];
        r.qual = f[5] == "." ? 0 : std::stod(f[5]);
        if (f[7] != ".")
            for (const std::string& item : splitOn(f[7], ';')) {
                const size_t eq = item.find('=');
                r.info[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
            }
        if (f.size() > 9) {
            const std::vector<std::string> keys = splitOn(f[8], ':');
            for (size_t s = 9; s < f.size(); ++s) {
                const std::vector<std::string> values = splitOn(f[s], ':');
                std::map<std::string, std::string> sample;
                for (size_t k = 0; k < keys.size() && k < values.size(); ++k)
                    sample[keys[k]] = values[k];
                r.samples.push_back(sample);
            }
        }
        records.push_back(r);
    }
    return records;
}

// Compares a printed value list with the reference list, value by value: "nan" must be
// printed "." (VCFv4.2 has no text for it); a number must lie within half a unit of the
// last digit printed.
inline void expectPrintedValues(const std::string& ours, const std::string& reference) {
    const std::vector<std::string> got = splitOn(ours, ','), want = splitOn(reference, ',');
    ASSERT_EQ(got.size(), want.size()) << ours << " vs " << reference;
    for (size_t k = 0; k < want.size(); ++k) {
        const double value = std::stod(want[k]);
        if (!std::isfinite(value)) {
            EXPECT_EQ(got[k], ".");
            continue;
        }
        const size_t point = got[k].find('.');
        const int decimals = point == std::string::npos ? 0 : int(got[k].size() - point - 1);
        EXPECT_NEAR(std::stod(got[k]), value, 0.5 * std::pow(10.0, -decimals) + 1e-9)
            << got[k] << " vs " << want[k];
    }
}

}  // namespace annruns
