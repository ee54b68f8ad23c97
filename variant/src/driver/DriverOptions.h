// The driver's own options, their defaults, and the words of the command line they come
// from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoContext.h"
#include "driver/WorkList.h"
#include "readdata/interval/IntervalList.h"
#include "readdata/reads/ReadFilter.h"

inline constexpr const char* kVersionString = "halvorix-genomics-202112";

// The command line cut at every --algo.
struct DriverCommandLine {
    std::string fullText;            // every word, joined by single spaces
    std::string driverText;          // program word and the words before the first --algo
    std::vector<char*> driverWords;  // the same words, for the option parser
    std::vector<std::vector<char*>> algoGroups;  // words after each --algo, algo name first
};

DriverCommandLine splitCommandLine(int argc, char** argv);

// A --replace_rg value and how many inputs were given before it (it applies to the rest).
struct ReplaceRgOption {
    std::string text;
    size_t inputsBefore = 0;
};

// Which shard a walker takes from a queue it steals from.
enum IntraStealPolicy : int32_t { INTRA_FIRST = 0, INTRA_LAST = 1, INTRA_RANDOM = 2 };
// Which walker's queue a walker steals from.
enum InterStealPolicy : int32_t { INTER_LEAST = 0, INTER_MOST = 1, INTER_RANDOM = 2 };

struct DriverOptions {
    std::string reference;
    std::vector<std::string> inputs;
    bool help = false;
    bool passthru = false;
    int32_t mode = MODE_TRAVERSAL;
    uint32_t shardSize = 1000000;
    uint32_t stepSize = 1000;
    int32_t groupRefLen = 1;
    int32_t groupRefGap = 1;
    int32_t intraPolicy = INTRA_LAST;
    int32_t interPolicy = INTER_RANDOM;
    std::unique_ptr<IntervalList> intervals;  // --interval, made at the first one
    int32_t intervalPadding = 0;
    std::vector<std::string> shardTexts;  // --shard interval strings, in order
    IntervalMap shardIntervals;           // the --shard intervals, merged per contig
    int32_t threadCount = -1;             // -1: chosen from the mode
    int32_t schedulerCapacity = 1000000;
    int64_t schedulerMemoryCapacity = int64_t(6) << 30;
    bool readCountsKnown = true;
    bool skipNoCoor = false;
    std::vector<std::unique_ptr<ReadFilter>> readFilters;  // -q and --read_filter, in order
    std::vector<ReplaceRgOption> replaceRg;
    std::map<std::string, std::string> cramReadOptions;
    std::string tempDir;  // the base for the job's temporary directory, or empty
    std::string commandLine;
    std::vector<char*> extraWords;  // words left after the options
};

// Progress reporting level (--progress): 0 silent, 1 progress lines, 2 also one line per
// shard.
extern int progressLevel;

// The number of hardware threads, at least 1.
int hardwareThreads();

// More threads than this only add memory and contention: -t above it is refused.
inline constexpr int kThreadsPerCore = 4;
int maxThreadCount();
