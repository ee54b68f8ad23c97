/*
 * Walks shards on behalf of one pool task. walk gives this walker its own reference handle and
 * read cache clone, asks each algo for an engine and keeps taking shards from the Sharder until
 * none is left. walkShard runs the active engines over the shard window by window, keeping the
 * read cache just ahead of what they need, and hands the results and timing back through
 * shardDone. Engine slots, result slots and algos share one index.
 */
#include "driver/Walker.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "base/Timers.h"
#include "driver/Driver.h"
#include "driver/DriverOptions.h"
#include "driver/Sharder.h"
#include "driver/WalkerReads.h"
#include "driver/WorkList.h"
#include "readdata/fasta/FAHandle.h"

namespace {

// Unplaced reads go to the engines in batches of at most this many.
constexpr size_t kUnplacedBatch = 100000;

// Local time with milliseconds: "2021-12-01 13:45:07.042".
std::string timestamp() {
    timeval now;
    gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    tm local;
    localtime_r(&seconds, &local);
    char text[64];
    // strftime returns the length it wrote, so the milliseconds go right after the seconds;
    // tv_usec / 1000 is 0 to 999, so %03d always gives three digits.
    size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(text + n, sizeof text - n, ".%03d", int(now.tv_usec / 1000));
    return text;
}

}  // namespace

void WalkSetup::indexContigs() {
    contigIndex.clear();
    // Keys view the names held in contigs, which must outlive the map; a name listed twice maps to
    // its last index.
    for (size_t i = 0; i < contigs->size(); ++i) contigIndex[(*contigs)[i].contig] = i;
}

void Walker::operator()() {
    try {
        walk();
    } catch (...) {
        // Never left in a future: the other walkers would wait for this one's shards.
        endRunOnException();
    }
}

void Walker::walk() {
    const AlgoContext& driver = *setup_.driverContext;
    if (!driver.reference && !driver.readCache)
        throw InvalidArgument(formatMessage("No read input or reference file set"));
    // ctx carries this walker's own reference and read cache clone instead of the driver's.
    std::unique_ptr<FAHandle> reference = driver.reference ? driver.reference->clone() : nullptr;
    WalkerReads reads(driver.readCache, reference.get());

    AlgoContext ctx;
    ctx.mode = driver.mode;
    ctx.intervals = driver.intervals;
    ctx.pool = driver.pool;
    ctx.reference = reference.get();
    ctx.readCache = reads.cache();
    ctx.tempDir = driver.tempDir;
    ctx.commandLine = driver.commandLine;

    // An algo that gives no engine takes no part in the walk.
    std::vector<Algo::Engine*> engines;
    try {
        for (Algo* algo : setup_.algos) engines.push_back(algo->newEngine(ctx));
        while (setup_.sharder->next(ctx.shard, index_)) walkShard(ctx, engines, reads);
    } catch (...) {
        // An engine may still have tasks on the pool that read this walker's reads: its
        // destructor waits for them, so it goes before the reads do.
        for (Algo::Engine* engine : engines) delete engine;
        throw;
    }

    // Each engine goes back to the algo at its own index, a null one included.
    for (size_t i = 0; i < engines.size(); ++i) setup_.algos[i]->releaseEngine(engines[i]);
}

void Walker::walkShard(AlgoContext& ctx, const std::vector<Algo::Engine*>& engines,
                       WalkerReads& reads) {
    const DriverOptions& options = *setup_.options;
    const Shard& shard = ctx.shard;
    ThreadTimes before;
    getThreadTimes(&before);
    const double received = progressLevel >= 2 ? wallClockSeconds() : 0;
    const std::string stamp = timestamp();
    const int64_t readsBefore = reads.loadedReads();

    reads.setContig(shard.contig);
    auto found = setup_.contigIndex.find(shard.contig);
    if (found == setup_.contigIndex.end())  // the work list is built from the same contigs
        throw RuntimeError(formatMessage("Shard %d names contig %s, which the run does not have\n",
                                         shard.index, shard.contig));
    ctx.contig = &(*setup_.contigs)[found->second];
    const uint32_t contigEnd = ctx.contig->end;

    // Which engines take the shard: all for a coordinate shard; for the unplaced reads only
    // those of algos that take them, and none when they are skipped.
    const bool noCoor = isNoCoor(shard.contig);
    std::vector<Algo::Engine*> active(engines.size(), nullptr);
    // low and high start at the shard end and widen to the lowest needStart and highest needEnd of
    // the active engines, then high is clipped to the contig. Example: shard end 1000, an engine
    // needing up to 1200, contig end 1100: high 1100, lookAhead 100.
    uint32_t low = shard.end, high = shard.end;
    for (size_t i = 0; i < engines.size(); ++i) {
        if (!engines[i]) continue;
        if (noCoor && (options.skipNoCoor || setup_.algos[i]->ignoreNoCoor())) continue;
        active[i] = engines[i];
        engines[i]->begin();
        low = std::min(low, engines[i]->needStart);
        high = std::max(high, engines[i]->needEnd);
    }
    high = std::min(high, contigEnd);
    const uint64_t lookAhead = high > shard.end ? high - shard.end : 0;

    if (noCoor) {
        if (!options.skipNoCoor && reads.cache()) {
            // Unplaced reads come in batches until none are left; each batch goes to every active
            // engine.
            while (reads.fetchUnplaced(kUnplacedBatch) > 0)
                for (Algo::Engine* engine : active)
                    if (engine) engine->exec_no_coor();
        }
    } else if (shard.start < shard.end) {
        low = std::max(low, ctx.contig->start);
        const uint64_t step = std::max<uint32_t>(options.stepSize, 1);  // the parser refuses 0
        // Positions are 64-bit so windowStart + step cannot wrap near the top of the 32-bit range.
        // Example: shard [0,1000), step 300, lookAhead 100: windows end at 300, 600, 900 and 1000,
        // and reads are loaded up to 400, 700, 1000 and 1100.
        for (uint64_t windowStart = shard.start; windowStart < shard.end; windowStart += step) {
            const uint32_t windowEnd = uint32_t(std::min<uint64_t>(windowStart + step, shard.end));
            const uint32_t wantedEnd =
                uint32_t(std::min<uint64_t>(windowEnd + lookAhead, UINT32_MAX));
            // After the first window, low is the window end lowered to the smallest needStart any
            // engine reports, so reads an engine still needs are not dropped.
            if (low < wantedEnd && reads.cache()) reads.advance(low, wantedEnd);
            low = windowEnd;
            for (Algo::Engine* engine : active) {
                if (!engine) continue;
                engine->exec(uint32_t(windowStart), windowEnd);
                low = std::min(low, engine->needStart);
            }
        }
    }

    std::vector<std::unique_ptr<Algo::Result>> results(engines.size());
    // Inactive engines leave a null result, which the merge skips. A coordinate shard whose start
    // is not below its end still gets begin and end, with no exec.
    for (size_t i = 0; i < active.size(); ++i)
        if (active[i]) results[i] = active[i]->end();

    ThreadTimes after;
    getThreadTimes(&after);
    ShardStatistics stats;
    stats.user = after.user - before.user;
    stats.sys = after.sys - before.sys;
    stats.real = after.real - before.real;
    stats.timedRuns = 1;
    // loadedReads is cumulative, so the shard's count is the difference.
    stats.reads = reads.loadedReads() - readsBefore;

    if (progressLevel >= 2) {
        const double now = wallClockSeconds();
        // at is when the shard was taken, in seconds after the Sharder's start; mem is peak memory
        // shifted down 20 bits, printed as megabytes.
        const double at = received - setup_.sharder->startTime();
        const int mem = int(peakMemory() >> 20);
        if (options.readCountsKnown)
            fprintf(stderr,
                    "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, %ld reads, mem = %dM, "
                    "timestamp %s\n",
                    shard.index, shard.contig, shard.start, shard.end, at, now - received,
                    long(stats.reads), mem, stamp.c_str());
        else
            fprintf(stderr,
                    "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, mem = %dM, timestamp %s\n",
                    shard.index, shard.contig, shard.start, shard.end, at, now - received, mem,
                    stamp.c_str());
    }

    setup_.sharder->shardDone(shard, std::move(results), stats);
    if (ctx.pool) ctx.pool->help(0);
}
