// The CSV report that puts recalibration tables side by side for plotting.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Writes the report of the tables (path, label) in order. Throws InvalidArgument for a table
// that cannot be loaded and RuntimeError for an output that cannot be written; either way no
// report is left under path.
void writeRecalPlot(const std::string& path, const std::vector<std::pair<std::string, std::string>>& inputs);
