// The run context that algos and their engines read: run mode, current shard, reference,
// reads, intervals, temporary directory, command line and thread pool.
#pragma once

#include <cstdint>
#include <string>

class FAHandle;
class ReadCache;
class IntervalList;
class thread_coop;

// Run modes. An algo's supportedModes mask has bit m set for each mode m it can run in.
enum AlgoMode : int32_t {
    MODE_TRAVERSAL = 0,      // one pass over the whole work list
    MODE_SHARDED = 1,        // a pass over the --shard part of the genome; outputs are partial
    MODE_NON_TRAVERSAL = 2,  // no pass: algos are only opened and finished
    MODE_HELP = 31,          // algos are only constructed to print their usage
};

// The name messages print for modes 0 to 2; null for any other mode.
const char* algoModeName(int mode);

// A stretch {contig, start, end} of one contig, half-open and 0-based. The driver's contig
// records use start 0 and the contig length as end; "NO_COOR" has start and end 0.
struct GenomeRegion {
    const char* contig = nullptr;
    uint32_t start = 0;
    uint32_t end = 0;
};

// One piece of work handed to a walker.
struct Shard {
    const char* contig = nullptr;          // owned by the contig list
    uint32_t start = 0;                    // 0-based
    uint32_t end = 0;                      // half-open; 0 and 0 for "NO_COOR"
    int32_t group = 0;                     // index of the region the shard was cut from
    int32_t index = 0;                     // running index in the order shards are cut
    const GenomeRegion* region = nullptr;  // the region the shard was cut from
};

// The driver fills one context for the algo constructors and init; each walker fills its
// own for its engines.
struct AlgoContext {
    int32_t mode = MODE_TRAVERSAL;
    Shard shard;                              // walker contexts only
    const GenomeRegion* contig = nullptr;     // contig record of shard.contig (walkers)
    FAHandle* reference = nullptr;            // null without a reference
    ReadCache* readCache = nullptr;           // null without inputs
    const IntervalList* intervals = nullptr;  // padded and merged --interval list
    std::string commandLine;                  // program word and the driver's own words
    std::string tempDir;                      // the job's temporary directory, or empty
    thread_coop* pool = nullptr;

    // The context of help mode: mode 31, everything else empty.
    static AlgoContext help() {
        AlgoContext ctx;
        ctx.mode = MODE_HELP;
        return ctx;
    }
};
