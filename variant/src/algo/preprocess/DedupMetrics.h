// Duplicate metrics: the per-library report of a marking run, the metrics file (a final
// table with the library-size estimate and, for one library, a coverage-gain histogram, or
// in a sharded run a partial file of raw counters) and the merge of partial files.
#pragma once

#include <string>
#include <vector>

#include "algo/demo/LocusStat.h"
#include "algo/preprocess/DedupCounters.h"

// The text of the standard-error report. histograms is null when the run keeps none;
// opticalHistogram adds one line per bin.
std::string formatDedupReport(const std::vector<DedupCounters>& counters,
                              const std::vector<std::string>& libraries,
                              const std::vector<LocusStat>* histograms, bool opticalHistogram);

// Writes the metrics file: the partial form for the sharded mode, else the final table. The
// file appears only when it was written and closed in full; throws RuntimeError.
void writeDedupMetrics(const std::vector<DedupCounters>& counters,
                       const std::vector<std::string>& libraries, const std::string& path,
                       int mode, const std::string& commandLine);

// Adds the partial files up into counters; libraries come from the first file with
// "#LIBRARY" lines, and later files must agree with them (a longer list extends them).
// Throws InvalidArgument naming the file (and line) for anything it cannot read.
void mergeDedupMetrics(const std::vector<std::string>& paths, std::vector<DedupCounters>& counters,
                       std::vector<std::string>& libraries);
