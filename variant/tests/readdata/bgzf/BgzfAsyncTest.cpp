// Pooled BGZF compression: the same bytes and the same offsets as direct compression,
// blocks in order whatever order their tasks finish in, failures that stop the output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/bgzf/BgzfTestData.h"
#include "base/ThreadCoop.h"
#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/bgzf/BgzfAsyncState.h"
#include "readdata/io/MemoryIOHandle.h"
#include "support/TestSupport.h"

namespace {

using bgzftest::payload;

// A pool with `workers` threads that serve tasks until it is joined.
class Pool {
public:
    // A pool built with zero workers has no threads; writeLines builds one even for direct
    // compression but never hands it to the handle.
    explicit Pool(int workers) {
        for (int i = 0; i < workers; ++i) pool_.addWorker(nullptr);
    }
    // Joining in the destructor lets a Pool declared before a BGZFHandle outlive it: the handle is
    // destroyed first, then the workers are joined.
    ~Pool() { pool_.join(); }
    thread_coop* get() { return &pool_; }

private:
    thread_coop pool_;
};

// Collects the (async end, real end) pairs the pool reports through record, and turns
// block-counted offsets into real virtual offsets.
struct Translation {
    int64_t memory = 0;                             // what the memory query answers
    std::vector<std::pair<int64_t, int64_t>> ends;  // (async end, real end) as reported
    static void record(void* user, int64_t asyncEnd, int64_t realEnd) {
        static_cast<Translation*>(user)->ends.emplace_back(asyncEnd, realEnd);
    }
    // The real offset of a block-counted one: the first reported end in its block.
    int64_t real(int64_t async) const {
        for (const auto& e : ends) {
            // The bits above 16 pick the block. The first end in that block at or after the offset
            // gives the shift: async (5<<16)|100 with end (5<<16)|300 reported as (1234<<16)|300
            // yields (1234<<16)|100. Without a match it returns -1, which then fails the
            // comparison with direct offsets.
            if (e.first >> 16 == async >> 16 && e.first >= async) return async + e.second - e.first;
        }
        return -1;
    }
};

struct Written {
    std::string bytes;
    std::vector<int64_t> lineStarts;  // real virtual offsets
};

// memoryBytes of 0 passes no memory query at all. restartMidway stops and restarts the pool on the
// line that spans half the data.
struct PoolSetup {
    int workers;  // 0: direct compression
    int64_t memoryBytes;
    bool restartMidway;
};

// Ignores the flag and answers the int64_t that user points to.
int64_t memoryOf(void* user, int flag) { return *static_cast<int64_t*>(user); }

// Writes lines of `data`, noting where each starts, the way an indexing writer does: the
// block-counted offset translated through the callback with the pool, tell without it.
Written writeLines(const std::string& data, const PoolSetup& s, BgzfCodec codec) {
    Pool pool(s.workers);
    auto out = std::make_unique<MallocIOHandle>();
    MallocIOHandle* bytes = out.get();
    // The handle owns the output; bytes stays usable only while h lives, which is why the result
    // is copied before returning.
    BGZFHandle h(std::move(out), -1, codec);
    Translation t;
    t.memory = s.memoryBytes;
    // Captureless, so it converts to the plain function pointer startAsync takes; it answers
    // t.memory.
    IOHandle::MemoryQuery query = [](void* user, int) {
        return static_cast<Translation*>(user)->memory;
    };
    std::vector<int64_t> starts;
    // Index of the first start not yet translated, so a restart translates only the starts
    // recorded since the last stop.
    size_t untranslated = 0;
    // Stopping the pool syncs: everything handed out so far has been reported.
    auto translate = [&] {
        // Reported ends must rise strictly in both offset spaces, that is, blocks are reported in
        // order.
        for (size_t i = 1; i < t.ends.size(); ++i) {
            EXPECT_LT(t.ends[i - 1].first, t.ends[i].first);
            EXPECT_LT(t.ends[i - 1].second, t.ends[i].second);
        }
        for (; untranslated < starts.size(); ++untranslated) {
            starts[untranslated] = t.real(starts[untranslated]);
        }
        // Ends of one run serve only the starts recorded during that run.
        t.ends.clear();
    };
    auto start = [&] {
        EXPECT_EQ(
            h.startAsync(pool.get(), Translation::record, &t, s.memoryBytes ? query : nullptr), 1);
    };
    if (s.workers) start();
    size_t at = 0;
    while (at < data.size()) {
        size_t end = data.find('\n', at);
        end = end == std::string::npos ? data.size() : end + 1;
        // Both modes make the same flushTry call before each line, so block breaks and bytes can
        // match between them.
        EXPECT_EQ(h.flushTry(end - at), 0);
        // With the pool this is a block-counted offset translated later; directly, tell already
        // gives the real virtual offset.
        starts.push_back(s.workers ? h.virtualOffset() : h.seek(0, SEEK_CUR));
        EXPECT_EQ(h.write(data.data() + at, end - at), int64_t(end - at));
        // True for exactly one line, the one starting before half and ending at or after it: with
        // 1000 bytes, the line [480, 520).
        if (s.restartMidway && at < data.size() / 2 && end >= data.size() / 2) {
            EXPECT_EQ(h.startAsync(nullptr, nullptr, nullptr, nullptr), 1);
            translate();
            start();
        }
        at = end;
    }
    if (s.workers) {
        // The final stop makes every block reported before the last translation and the close.
        EXPECT_EQ(h.startAsync(nullptr, nullptr, nullptr, nullptr), 1);
        translate();
    }
    EXPECT_EQ(h.close(), 0) << h.errorText();
    return {std::string(bytes->bytes().begin(), bytes->bytes().end()), starts};
}

TEST(BgzfAsync, PoolOutputAndOffsetsMatchDirectCompression) {
    // Starts from lines are compared one by one, so direct and pooled runs must cut the same data
    // into the same lines.
    const std::string data = payload(3000000, 0) + "\n" + payload(0, 200000) + "\n";
    const PoolSetup setups[] = {
        {1, 0, false},
        {3, 0, false},
        {4, 64 << 20, false},
        {2, 0, true},
    };
    for (BgzfCodec codec : {BgzfCodec::kZlib, BgzfCodec::kLibdeflate}) {
        // The direct run of each codec is the reference that every pool setup must equal.
        const Written direct = writeLines(data, {0, 0, false}, codec);
        for (const auto& s : setups) {
            std::string where = std::string(bgzfCodecName(codec)) + " with " +
                                std::to_string(s.workers) + " workers";
            const Written pooled = writeLines(data, s, codec);
            // EXPECT_TRUE keeps a failure from printing megabytes of output.
            EXPECT_TRUE(pooled.bytes == direct.bytes) << where;
            EXPECT_EQ(pooled.lineStarts, direct.lineStarts) << where;
        }
        // The offsets find their lines.
        BGZFHandle in(std::make_unique<MemoryIOHandle>(direct.bytes.data(), direct.bytes.size()),
                      -1);
        // lineAt[i] is where line i starts in data: 0, then one past each '\n'.
        std::vector<size_t> lineAt{0};
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] == '\n') lineAt.push_back(i + 1);
        }
        // Every 997th line is sampled; seeking to its offset and reading 20 bytes must give the
        // data there.
        for (size_t i = 0; i < direct.lineStarts.size(); i += 997) {
            ASSERT_EQ(in.seek(direct.lineStarts[i], SEEK_SET), direct.lineStarts[i]);
            char c[20];
            ASSERT_EQ(in.read(c, 20), 20);
            EXPECT_EQ(std::string(c, 20), data.substr(lineAt[i], 20)) << i;
        }
    }
}

TEST(BgzfAsync, PooledFileReadsWithBgzip) {
    ASSERT_TRUE(hxtest::haveTool("bgzip")) << "bgzip not installed (scripts/install-deps)";
    hxtest::TempDir dir;
    const std::string data = payload(1500000, 300000);
    {
        Pool pool(4);
        BGZFHandle h(IOHandle::open(dir.file("p.gz"), "w"), -1);
        ASSERT_EQ(h.startAsync(pool.get(), nullptr, nullptr, nullptr), 1);
        ASSERT_TRUE(bgzftest::writeInPieces(h, data, 1000));
        ASSERT_EQ(h.close(), 0);
    }
    // bgzip -t checks the file's integrity before -dc decompresses it, and both must succeed.
    auto r = hxtest::run("bgzip -t " + hxtest::shellQuote(dir.file("p.gz")) + " && bgzip -dc " +
                         hxtest::shellQuote(dir.file("p.gz")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == data);
}

// The producer is itself the pool's only worker: waiting, it runs its own blocks.
TEST(BgzfAsync, ProducerOnThePoolMakesProgress) {
    const std::string data = payload(1000000, 0);
    Pool pool(1);
    auto out = std::make_unique<MallocIOHandle>();
    MallocIOHandle* bytes = out.get();
    BGZFHandle h(std::move(out), -1);
    // The only worker runs this task, so any wait inside sync can only finish if the waiting
    // thread compresses the blocks itself.
    auto done = pool.get()->async([&] {
        ASSERT_EQ(h.startAsync(pool.get(), nullptr, nullptr, nullptr), 1);
        ASSERT_TRUE(bgzftest::writeInPieces(h, data));
        ASSERT_EQ(h.sync(), 0);
    });
    // Waits for the task; the handle is closed only after its producer finishes.
    done.get();
    ASSERT_EQ(h.close(), 0);
    BGZFHandle in(std::make_unique<MemoryIOHandle>(bytes->data(), size_t(bytes->length())), -1);
    int64_t status;
    EXPECT_TRUE(bgzftest::readAll(in, &status) == data);
    EXPECT_EQ(status, 0);
}

// Tasks finishing out of order: each compressed block waits in the ring until the ones
// before it are written.
TEST(BgzfAsync, BlocksLandInIndexOrder) {
    MallocIOHandle out;
    BGZFHandle::Stats stats;
    BGZFHandle::AsyncState state(nullptr, &out, 4, -1, BgzfCodec::kLibdeflate, 0, &stats);
    std::string expect;
    std::vector<BGZFHandle::AsyncState::Block*> blocks;
    for (int i = 0; i < 4; ++i) {
        auto* b = state.takeFree();
        ASSERT_TRUE(b);
        std::string part = payload(30000 + 1000 * size_t(i), 0, unsigned(i));
        memcpy(b->data.get(), part.data(), part.size());
        b->length = int(part.size());
        b->bidx = i;
        blocks.push_back(b);
        uint8_t block[BGZF_MAX_BLOCK_SIZE];
        BgzfDeflater d(BgzfCodec::kLibdeflate, -1);
        int n = d.compress(b->data.get(), b->length, block);
        expect.append(reinterpret_cast<char*>(block), size_t(n));
    }
    // Blocks 2, 3 and 1 finish first. Nothing may be written and nextIndex stays 0 while block 0
    // is pending.
    for (int i : {2, 3, 1}) state.compress(blocks[size_t(i)]);
    EXPECT_EQ(out.length(), 0);
    EXPECT_EQ(state.nextIndex.load(), 0);
    // Finishing block 0 releases all four in index order.
    state.compress(blocks[0]);
    EXPECT_EQ(state.nextIndex.load(), 4);
    EXPECT_EQ(std::string(out.bytes().begin(), out.bytes().end()), expect);
    // Counter 0 of the stats reaches 4, one per block.
    EXPECT_EQ(stats.count[0].load(), 4u);
}

TEST(BgzfAsync, FailedWriteStopsAllLaterBlocks) {
    const std::string data = payload(2000000, 0);
    // What direct compression manages to write before the output refuses.
    auto writeWith = [&](int workers, std::string* text) {
        Pool pool(workers);
        auto out = std::make_unique<bgzftest::FailingOutput>(200000);
        bgzftest::FailingOutput* bytes = out.get();
        BGZFHandle h(std::move(out), -1);
        if (workers) {
            EXPECT_EQ(h.startAsync(pool.get(), nullptr, nullptr, nullptr), 1);
        }
        bool wrote = bgzftest::writeInPieces(h, data);
        int closed = h.close();
        EXPECT_EQ(closed, -1);
        EXPECT_STREQ(h.errorText(), strerror(ENOSPC));
        EXPECT_EQ(h.errorCode() & BGZFHandle::kIoError, BGZFHandle::kIoError);
        *text = bytes->text();
        return wrote;
    };
    std::string direct, pooled;
    EXPECT_FALSE(writeWith(0, &direct));
    // The pooled write result is not checked; only the close failure and the bytes must match.
    writeWith(4, &pooled);
    EXPECT_FALSE(direct.empty());
    EXPECT_TRUE(pooled == direct);
    // After the failure, close appends no EOF marker.
    EXPECT_NE(direct.substr(direct.size() - 28), bgzftest::eofMarker());
}

TEST(BgzfAsync, SlotCountFollowsTheMemoryQuery) {
    Pool four(4), none(0);
    struct {
        int64_t memory;  // -1: no query
        int slots;
    } cases[] = {{16 << 20, 256}, {64 << 10, 4}, {-1, 4}, {int64_t(4096) << 20, 4}};
    for (const auto& c : cases) {
        BGZFHandle h(std::make_unique<MallocIOHandle>(), -1);
        int64_t memory = c.memory;
        EXPECT_EQ(h.startAsync(four.get(), nullptr, &memory, c.memory < 0 ? nullptr : memoryOf), 1);
        EXPECT_EQ(h.asyncSlots(), c.slots) << c.memory;
        EXPECT_EQ(h.close(), 0);
    }
    BGZFHandle h(std::make_unique<MallocIOHandle>(), -1);
    // Stopping a handle that has no pool running still returns 1.
    EXPECT_EQ(h.startAsync(nullptr, nullptr, nullptr, nullptr), 1);
    // A pool with no workers is accepted but gives no slots.
    EXPECT_EQ(h.startAsync(none.get(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(h.asyncSlots(), 0);
    std::string bytes = bgzftest::eofMarker();
    BGZFHandle reader(std::make_unique<MemoryIOHandle>(bytes.data(), bytes.size()), -1);
    // A handle opened for reading refuses the pool with 0.
    EXPECT_EQ(reader.startAsync(four.get(), nullptr, nullptr, nullptr), 0);
}

}  // namespace
