// Shard cutting, work units, stealing, merge order, back-pressure and progress of the
// scheduler, driven from test threads standing in for walkers and the merge thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/DriverOptions.h"
#include "driver/ShardScheduler.h"
#include "driver/Sharder.h"
#include "driver/WorkList.h"

namespace {

using namespace std::chrono_literals;

// Formats a shard as index, contig and half-open span, e.g. the second piece of chr1 with shard
// size 1000000 becomes "2:chr1:1000000-2000000"; the expected cut and unit lists are written in
// this form so a mismatch prints readably.
std::string describe(const Shard& s) {
    return std::to_string(s.index) + ":" + s.contig + ":" + std::to_string(s.start) + "-" +
           std::to_string(s.end);
}

// A result whose size is fixed by the caller, so each finished shard weighs a chosen number of
// bytes against the sharder's memory capacity.
class SizedResult : public Algo::Result {
public:
    explicit SizedResult(size_t bytes) : bytes_(bytes) {}
    size_t size() const override { return bytes_; }

private:
    size_t bytes_;
};

// Each shard gets two results, the second null; the collector skips null entries when summing, so
// a shard counts exactly `bytes`.
std::vector<std::unique_ptr<Algo::Result>> resultOf(size_t bytes) {
    std::vector<std::unique_ptr<Algo::Result>> results;
    results.push_back(std::make_unique<SizedResult>(bytes));
    results.push_back(nullptr);  // an algo without a result for the shard
    return results;
}

// Only thread count and shard size are set; every other option keeps its default from
// DriverOptions.
DriverOptions options(int threads, uint32_t shardSize) {
    DriverOptions o;
    o.threadCount = threads;
    o.shardSize = shardSize;
    return o;
}

// Collects what popReady hands out until it reports the end.
class MergeCollector {
public:
    // The merge thread starts as soon as the collector is built, so it must be built before any
    // shard is finished; it records shard indices in the order popReady releases them and stops
    // when popReady returns false.
    explicit MergeCollector(Sharder& sharder)
        : thread_([this, &sharder] {
              std::vector<FinishedShard> batch;
              while (sharder.popReady(batch)) {
                  for (FinishedShard& f : batch) {
                      int64_t bytes = 0;
                      for (auto& r : f.results)
                          if (r) bytes += int64_t(r->size());
                      {
                          std::lock_guard<std::mutex> lock(mutex_);
                          order_.push_back(f.shard.index);
                      }
                      // The shard's bytes go back to the sharder only after its index is recorded;
                      // this release is what lets a walker blocked on the memory limit continue in
                      // the back-pressure test.
                      sharder.releaseMemory(bytes);
                  }
                  // The batch is reused across popReady calls and emptied after each one is
                  // handled.
                  batch.clear();
              }
          }) {}
    // Joins only when join() has not, so the thread never outlives the mutex and vector it writes.
    ~MergeCollector() {
        if (thread_.joinable()) thread_.join();
    }
    // After the join the thread has made its last write, so order_ is returned without the lock.
    std::vector<int32_t> join() {
        thread_.join();
        return order_;
    }
    // Called while the merge thread may still be appending, hence the lock.
    size_t merged() {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_.size();
    }

private:
    std::mutex mutex_;
    std::vector<int32_t> order_;
    // Declared last so the mutex and vector are constructed before the thread that uses them
    // starts.
    std::thread thread_;
};

// Ends the test program when a wait that must end does not: a deadlock fails loudly instead
// of hanging the suite.
void expectReady(std::future<void>& f, const char* what) {
    // A future from std::async blocks in its destructor until its task ends, so a stuck task would
    // hang even a failed test; abort ends the program instead.
    if (f.wait_for(60s) == std::future_status::ready) return;
    fprintf(stderr, "deadlock: %s\n", what);
    std::abort();
}

// Progress lines stay out of the tests' output unless a test asks for them.
class SharderTest : public testing::Test {
protected:
    // progressLevel is global; zero keeps the sharder silent for tests that do not set it.
    void SetUp() override { progressLevel = 0; }
    void TearDown() override { progressLevel = savedLevel_; }

private:
    // Initialized when the fixture is constructed, before SetUp zeroes the level, so TearDown
    // restores the value from before the test.
    int savedLevel_ = progressLevel;
};

TEST_F(SharderTest, CutsInListOrderAfterTheUnplacedShardAndMergesGroupByGroup) {
    struct Case {
        const char* name;
        std::vector<GenomeRegion> regions;
        uint32_t shardSize;
        std::vector<std::string> cut;
        std::vector<int32_t> mergeOrder;
    };
    // Worked case: chr1 of 2500000 at shard size 1000000 cuts into 1000000, 1000000 and 500000;
    // NO_COOR is listed last but cut first as index 0 and merged last. An empty region (a:900-900)
    // still yields one shard, and 4294967295 ends the last piece at the contig end.
    const Case cases[] = {
        {"one contig and the unplaced reads",
         {{"chr1", 0, 2500000}, {kNoCoorContig, 0, 0}},
         1000000,
         {"0:NO_COOR:0-0", "1:chr1:0-1000000", "2:chr1:1000000-2000000", "3:chr1:2000000-2500000"},
         {1, 2, 3, 0}},
        {"contigs that end on a shard boundary",
         {{"a", 0, 2000}, {"b", 0, 500}, {"c", 0, 1000}, {kNoCoorContig, 0, 0}},
         1000,
         {"0:NO_COOR:0-0", "1:a:0-1000", "2:a:1000-2000", "3:b:0-500", "4:c:0-1000"},
         {1, 2, 3, 4, 0}},
        {"interval regions, one of them empty",
         {{"a", 100, 350}, {"a", 900, 900}, {"b", 50, 60}},
         100,
         {"0:a:100-200", "1:a:200-300", "2:a:300-350", "3:a:900-900", "4:b:50-60"},
         {0, 1, 2, 3, 4}},
        {"only unplaced reads", {{kNoCoorContig, 0, 0}}, 1000, {"0:NO_COOR:0-0"}, {0}},
        {"an empty work list", {}, 1000, {}, {}},
        {"a contig near the 32-bit limit",
         {{"big", 0, 4294967295u}},
         2000000000,
         {"0:big:0-2000000000", "1:big:2000000000-4000000000", "2:big:4000000000-4294967295"},
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sharder sharder(traversalEntries(c.regions), options(1, c.shardSize));
        MergeCollector merge(sharder);
        std::vector<Shard> shards;
        std::vector<std::string> cut;
        // Walker 0 asks until next reports no more work; with one thread no shard is taken
        // elsewhere.
        for (Shard s; sharder.next(s, 0);) {
            shards.push_back(s);
            cut.push_back(describe(s));
            // Each shard points back at the region of its group, and the group number indexes the
            // region list.
            EXPECT_EQ(s.region, &c.regions[size_t(s.group)]);
        }
        EXPECT_EQ(cut, c.cut);
        // Handed in backwards: the merge still takes them in its own order.
        for (auto it = shards.rbegin(); it != shards.rend(); ++it)
            sharder.shardDone(*it, resultOf(10), ShardStatistics());
        // The merge order is fixed by the shards' positions, not by the order shardDone calls
        // arrive.
        EXPECT_EQ(merge.join(), c.mergeOrder);
    }
}

TEST_F(SharderTest, MergeWaitsForTheCursorShardAndSkipsGroupsWithoutEntries) {
    // Groups 1 and 3 have no entry (a region with no piece in the --shard stretch).
    const GenomeRegion regions[] = {{"a", 0, 3000}, {"a", 5000, 6000}, {"b", 0, 2000}};
    std::vector<Shard> entries = {{"a", 0, 3000, 0, 0, &regions[0]},
                                  {"b", 0, 2000, 2, 0, &regions[2]},
                                  {kNoCoorContig, 0, 0, 4, 0, nullptr}};
    Sharder sharder(std::move(entries), options(1, 1000));
    MergeCollector merge(sharder);
    std::vector<Shard> shards;
    // a at 0-3000 cuts into three shards of 1000, b at 0-2000 into two, and the unplaced entry
    // into one.
    for (Shard s; sharder.next(s, 0);) shards.push_back(s);
    ASSERT_EQ(shards.size(), 6u);  // NO_COOR, a x3, b x2

    // Nothing may be merged before the first coordinate shard is in.
    for (size_t i : {0, 5, 4, 3, 2}) sharder.shardDone(shards[i], resultOf(1), ShardStatistics());
    // Gives the merge thread time to act; any shard merged before shard 1 would show here as a
    // nonzero count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(merge.merged(), 0u);
    // Shard 1 is the first a piece, the one the merge cursor waits for; once it is in, 1 to 5
    // follow and the unplaced shard 0 comes last.
    sharder.shardDone(shards[1], resultOf(1), ShardStatistics());
    EXPECT_EQ(merge.join(), (std::vector<int32_t>{1, 2, 3, 4, 5, 0}));
}

// A scheduler over a fixed list of shards, with its queue refill open to the test.
class ListScheduler : public ShardScheduler {
public:
    // len and gap bound how shards join into a unit; intra and inter pick the steal policies,
    // defaulting to last-in-queue and a random queue.
    ListScheduler(std::vector<Shard> source, int threads, int32_t len, int32_t gap,
                  int32_t intra = INTRA_LAST, int32_t inter = INTER_RANDOM)
        : ShardScheduler(threads, len, gap, intra, inter), source_(std::move(source)) {}
    // Fills a fresh queue with one unit; an empty vector means fillQueue reported nothing left,
    // which ends the loop that collects units.
    std::vector<std::string> unit() {
        Queue queue;
        std::vector<std::string> out;
        if (fillQueue(queue))
            for (const Shard& s : queue) out.push_back(describe(s));
        return out;
    }

protected:
    // Hands out the source in list order, numbering each shard by its position so the expected
    // index strings follow the list.
    bool produce(Shard& out) override {
        if (next_ >= source_.size()) return false;
        out = source_[next_];
        out.index = int32_t(next_++);
        return true;
    }

private:
    std::vector<Shard> source_;
    size_t next_ = 0;
};

const char* const kA = "a";
const char* const kB = "b";

// Cuts count adjacent pieces of one size, e.g. pieces(kA, 1500, 1000, 1) gives a:1500-2500.
std::vector<Shard> pieces(const char* contig, uint32_t start, uint32_t size, int count) {
    std::vector<Shard> out;
    for (int i = 0; i < count; ++i)
        out.push_back({contig, start + uint32_t(i) * size, start + uint32_t(i + 1) * size});
    return out;
}

// Concatenation; a is taken by value and extended.
std::vector<Shard> join(std::vector<Shard> a, const std::vector<Shard>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SharderTest, WorkUnitsJoinShardsOfOneContigWithinTheGapUpToTheLength) {
    struct Case {
        const char* name;
        std::vector<Shard> source;
        int32_t len, gap;
        std::vector<std::vector<std::string>> units;
    };
    // Traces: with length 2500 the first unit grows to 3000 before a new one starts at 3000; with
    // gap 1000 counted from the first shard's end at 1000, starts 1000 and 2000 join but 3000 does
    // not; with gap 500, 1500 joins and 3001 does not.
    const Case cases[] = {
        {"defaults: one shard each",
         pieces(kA, 0, 1000, 2),
         1,
         1,
         {{"0:a:0-1000"}, {"1:a:1000-2000"}}},
        {"up to the length, then a new unit",
         pieces(kA, 0, 1000, 5),
         2500,
         100000,
         {{"0:a:0-1000", "1:a:1000-2000", "2:a:2000-3000"}, {"3:a:3000-4000", "4:a:4000-5000"}}},
        {"the gap counts from the first shard's end",
         pieces(kA, 0, 1000, 4),
         100000,
         1000,
         {{"0:a:0-1000", "1:a:1000-2000", "2:a:2000-3000"}, {"3:a:3000-4000"}}},
        {"a gap between intervals",
         join(pieces(kA, 0, 1000, 1), join(pieces(kA, 1500, 1000, 1), pieces(kA, 3001, 1000, 1))),
         100000,
         500,
         {{"0:a:0-1000", "1:a:1500-2500"}, {"2:a:3001-4001"}}},
        {"a unit ends at the contig's end",
         join(pieces(kA, 0, 1000, 2), pieces(kB, 0, 1000, 1)),
         100000,
         100000,
         {{"0:a:0-1000", "1:a:1000-2000"}, {"2:b:0-1000"}}},
        {"the unplaced shard is a unit of its own",
         join({{kNoCoorContig, 0, 0}}, pieces(kA, 0, 1000, 2)),
         100000,
         100000,
         {{"0:NO_COOR:0-0"}, {"1:a:0-1000", "2:a:1000-2000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListScheduler scheduler(c.source, 1, c.len, c.gap);
        std::vector<std::vector<std::string>> units;
        // Units are collected until unit() returns empty.
        for (std::vector<std::string> u; !(u = scheduler.unit()).empty();) units.push_back(u);
        EXPECT_EQ(units, c.units);
    }
}

TEST_F(SharderTest, EmptyQueuesStealByPolicyAndALoneWalkerGetsTheSmallestShard) {
    // Walker 0 takes a unit of four a-shards (0 to 3) and keeps 1 to 3, walker 1 a unit of two
    // b-shards (4, 5) and keeps 5; the source is then empty and walker 2 must steal.
    unsigned short state[3] = {7919, 0, 0};
    // The first two nrand48 draws from the seed 7919, 0, 0 predict the random choices below.
    long firstDraw = nrand48(state);
    long secondDraw = nrand48(state);
    struct Case {
        int32_t inter, intra;
        int32_t stolen;
    };
    // INTER_MOST steals from walker 0's queue of three (1 to 3), so FIRST takes 1, LAST 3 and
    // RANDOM 1 + draw % 3; INTER_LEAST picks walker 1's single shard 5; INTER_RANDOM takes queue 1
    // on an odd first draw, else a shard of queue 0 by the second draw.
    const Case cases[] = {
        {INTER_MOST, INTRA_FIRST, 1},
        {INTER_MOST, INTRA_LAST, 3},
        {INTER_MOST, INTRA_RANDOM, int32_t(1 + firstDraw % 3)},
        {INTER_LEAST, INTRA_LAST, 5},
        // The random choices share one generator seeded 7919, 0, 0.
        {INTER_RANDOM, INTRA_RANDOM, firstDraw % 2 ? 5 : int32_t(1 + secondDraw % 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "inter " << c.inter << " intra " << c.intra);
        ListScheduler scheduler(join(pieces(kA, 0, 1000, 4), pieces(kB, 0, 1000, 2)), 3, 100000,
                                100000, c.intra, c.inter);
        Shard s;
        ASSERT_TRUE(scheduler.next(s, 0));
        EXPECT_EQ(s.index, 0);
        ASSERT_TRUE(scheduler.next(s, 1));
        EXPECT_EQ(s.index, 4);
        ASSERT_TRUE(scheduler.next(s, 2));
        EXPECT_EQ(s.index, c.stolen);
    }

    // Walker -1 takes the front of whichever queue holds the smallest shard.
    ListScheduler scheduler(join(pieces(kA, 0, 1000, 4), pieces(kB, 0, 1000, 2)), 2, 100000,
                            100000);
    Shard s;
    // Walker 1 takes the a unit here, so index 0 goes to it and shards 1 to 3 stay in queue 1.
    ASSERT_TRUE(scheduler.next(s, 1));  // queue 1 keeps 1 to 3
    ASSERT_TRUE(scheduler.next(s, 0));  // queue 0 keeps 5
    // Walker -1 owns no queue; it drains 1, 2, 3 from queue 1, whose front is smaller, and then 5
    // from queue 0.
    std::vector<int32_t> order;
    while (scheduler.next(s, -1)) order.push_back(s.index);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 5}));
}

TEST_F(SharderTest, WalkersAheadOfTheMergeWaitUntilTheMergeMakesRoom) {
    struct Case {
        const char* name;
        int32_t capacity;
        int64_t memoryCapacity;
        size_t resultBytes;
    };
    // Capacity 0 lets no shard beyond the merge cursor wait unmerged; in the second case one
    // 4096-byte result already exceeds the 3000-byte limit.
    const Case cases[] = {
        {"too many unmerged shards", 0, int64_t(6) << 30, 10},
        {"too many unmerged bytes", 1000, 3000, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverOptions o = options(2, 1000);
        o.schedulerCapacity = c.capacity;
        o.schedulerMemoryCapacity = c.memoryCapacity;
        std::vector<GenomeRegion> regions = {{"a", 0, 3000}};
        Sharder sharder(traversalEntries(regions), o);
        MergeCollector merge(sharder);

        Shard s0, s1, s2;
        ASSERT_TRUE(sharder.next(s0, 0));
        ASSERT_TRUE(sharder.next(s1, 1));
        ASSERT_EQ(s0.index, 0);
        // Walker 1 is ahead of the merge while walker 0 still works: walker 1 waits.
        std::future<void> ahead = std::async(std::launch::async, [&] {
            sharder.shardDone(s1, resultOf(c.resultBytes), ShardStatistics());
        });
        // Still blocked after 100ms: shardDone of a shard ahead of the cursor holds its walker.
        EXPECT_EQ(ahead.wait_for(100ms), std::future_status::timeout);

        // The walker with the shard the merge waits for never waits; the merge then wakes
        // walker 1.
        std::future<void> cursor = std::async(std::launch::async, [&] {
            sharder.shardDone(s0, resultOf(c.resultBytes), ShardStatistics());
        });
        expectReady(cursor, "the walker of the cursor shard waited");
        expectReady(ahead, "the merge did not wake the waiting walker");

        // Shard 2 (a:2000-3000) is the last piece; after it next returns false because the source
        // is empty.
        ASSERT_TRUE(sharder.next(s2, 1));
        sharder.shardDone(s2, resultOf(c.resultBytes), ShardStatistics());
        EXPECT_FALSE(sharder.next(s2, 0));
        EXPECT_EQ(merge.join(), (std::vector<int32_t>{0, 1, 2}));
    }
}

TEST_F(SharderTest, ManyWalkersUnderTightLimitsFinishEveryShardInMergeOrder) {
    std::vector<GenomeRegion> regions = {
        {"a", 0, 60000}, {"b", 0, 35500}, {"c", 100, 20000}, {kNoCoorContig, 0, 0}};
    for (int32_t intra : {INTRA_FIRST, INTRA_LAST, INTRA_RANDOM}) {
        SCOPED_TRACE(intra);
        DriverOptions o = options(8, 1000);
        // With each result between 1024 and 3071 bytes, 5000 bytes and two unmerged shards keep
        // walkers waiting often.
        o.schedulerCapacity = 2;
        o.schedulerMemoryCapacity = 5000;
        o.groupRefLen = 4000;
        o.intraPolicy = intra;
        Sharder sharder(traversalEntries(regions), o);
        MergeCollector merge(sharder);
        std::mutex seenMutex;
        std::vector<int32_t> seen;
        std::vector<std::future<void>> walkers;
        for (int w = 0; w < o.threadCount; ++w) {
            walkers.push_back(std::async(std::launch::async, [&, w] {
                // Per-walker seeds make the sleep times vary between threads yet repeat from run
                // to run.
                std::minstd_rand random(uint32_t(w + 1));
                for (Shard s; sharder.next(s, w);) {
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
                    {
                        std::lock_guard<std::mutex> lock(seenMutex);
                        seen.push_back(s.index);
                    }
                    sharder.shardDone(s, resultOf(1024 + random() % 2048), ShardStatistics());
                }
            }));
        }
        for (std::future<void>& w : walkers) expectReady(w, "walkers stalled");
        std::vector<int32_t> order = merge.join();
        // 60 + 36 + 20 coordinate shards after the unplaced one, which is merged last.
        ASSERT_EQ(order.size(), 117u);
        for (int32_t i = 0; i < 116; ++i) EXPECT_EQ(order[size_t(i)], i + 1);
        EXPECT_EQ(order.back(), 0);
        std::sort(seen.begin(), seen.end());
        // After sorting, each index 0 to 116 appears once: no shard was handed out twice or
        // skipped.
        for (int32_t i = 0; i < 117; ++i) EXPECT_EQ(seen[size_t(i)], i);
    }
}

TEST_F(SharderTest, ProgressIsPrintedOnceForEachMultipleOfFivePercentCrossed) {
    std::vector<GenomeRegion> regions = {{"chr1", 0, 1000000}};
    struct Case {
        int level;
        std::vector<std::string> heads;
    };
    const Case cases[] = {
        {1,
         {"progress 30% @chr1:1, ", "progress 60% @chr1:300001, ", "progress 90% @chr1:600001, ",
          "progress 100% @chr1:900001, "}},
        {0, {}},
    };
    for (const Case& c : cases) {
        // The level is set per case; TearDown restores the value saved before the test.
        progressLevel = c.level;
        // Shard size 300000 on 1000000 gives four shards starting at 0, 300000, 600000 and 900000,
        // reported 1-based as chr1:1, 300001 and so on.
        Sharder sharder(traversalEntries(regions), options(1, 300000));
        testing::internal::CaptureStderr();
        for (Shard s; sharder.next(s, 0);) sharder.shardDone(s, resultOf(1), ShardStatistics());
        std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> lines;
        // Splits the captured stderr into complete lines; text after the last newline is ignored.
        for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(err.substr(at, nl - at));
        ASSERT_EQ(lines.size(), c.heads.size()) << err;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].compare(0, c.heads[i].size(), c.heads[i]), 0) << lines[i];
            // No merge thread pops here, so finished shards pile up and line i reports a queue of
            // i, starting at 0.
            EXPECT_NE(lines[i].find(", output queue size " + std::to_string(i)), std::string::npos)
                << lines[i];
        }
    }
}

}  // namespace
