// Running the read-metric algos through the driver and reading their tables back.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace metricstest {

// A table of a report: its column names and its rows, fields split at tabs.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;

    int column(const std::string& name) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == name) return int(i);
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
};

inline std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

// The table whose title line starts with firstColumn: the lines after it up to the next
// empty line.
inline Table readTable(const std::string& text, const std::string& firstColumn) {
    Table table;
    std::stringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside) {
            if (line.compare(0, firstColumn.size() + 1, firstColumn + "\t") == 0) {
                table.columns = splitTabs(line);
                inside = true;
            }
        } else {
            if (line.empty()) break;
            table.rows.push_back(splitTabs(line));
        }
    }
    EXPECT_TRUE(inside) << "no table starting with " << firstColumn;
    return table;
}

// Runs the driver with driverWords and one or more "--algo" groups; the status and stderr.
inline hxtest::CommandResult runDriver(const std::string& words) {
    return hxtest::run(hxtest::shellQuote(hxtest::driverPath()) + " " + words);
}

// A report without its first line (the command line).
inline std::string withoutCommandLine(const std::string& text) {
    const size_t eol = text.find('\n');
    return eol == std::string::npos ? "" : text.substr(eol + 1);
}

}  // namespace metricstest
