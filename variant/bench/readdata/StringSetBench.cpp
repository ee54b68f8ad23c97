// Read-name look-ups: the in-memory set and the read-only LMDB set, each holding one
// million names, asked for names they hold and names they do not.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/StringSet.h"

namespace {

// Each set holds this many names, and each query list has the same count.
constexpr int kNames = 1000000;

// Names in the style of a sequencer's read names, kept in one buffer.
class NameList {
public:
    // Each name is stored NUL-terminated in text_, and pointers are taken only after all appends,
    // since text_ may move its storage while it grows.
    NameList(int count, int lane) {
        char name[64];
        std::vector<size_t> offsets;
        for (unsigned i = 0; i < unsigned(count); ++i) {
            offsets.push_back(text_.size());
            // The last field, i, makes every name in one list distinct, and the lane field keeps
            // the two lists apart. For example, lane 1 and i 0 give
            // "A00123:45:HXXXXDSXX:1:1101:1000:0".
            int n = snprintf(name, sizeof name, "A00123:45:HXXXXDSXX:%d:%u:%u:%u", lane,
                             1101 + i % 2000, 1000 + (i * 7919) % 30000, i);
            // n + 1 copies the terminating NUL with the name.
            text_.append(name, size_t(n) + 1);
        }
        for (size_t offset : offsets) names_.push_back(text_.data() + offset);
        // Queries in random order, as a coordinate-sorted read stream asks them.
        std::shuffle(names_.begin(), names_.end(), std::mt19937(lane));
    }
    const std::vector<const char*>& names() const { return names_; }

private:
    std::string text_;
    std::vector<const char*> names_;
};

struct Fixture {
    NameList present{kNames, 1};
    NameList absent{kNames, 2};
    StringHashSet hash;
    std::unique_ptr<StringMdbSet> mdb;
    std::string dbPath;

    // mkstemp creates a uniquely named empty file, which is closed at once so the set can open the
    // path itself.
    Fixture() {
        const char* tmp = getenv("TMPDIR");
        dbPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/hx_bench_names_XXXXXX";
        int fd = mkstemp(dbPath.data());
        if (fd < 0) abort();
        close(fd);
        {
            StringMdbSet writer(dbPath, "w", StringMdbSet::kDefaultMapSize);
            for (const char* name : present.names()) {
                hash.insert(name);
                writer.insert(name);
            }
        }
        mdb.reset(new StringMdbSet(dbPath, "r", StringMdbSet::kDefaultMapSize));
    }
    // The read-only set is closed before its file is removed.
    ~Fixture() {
        mdb.reset();
        unlink(dbPath.c_str());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void lookups(benchmark::State& state, const StringSetBase& set, const NameList& queries,
             bool expected) {
    const std::vector<const char*>& names = queries.names();
    size_t i = 0;
    int64_t wrong = 0;
    for (auto _ : state) {
        // Wrong answers are counted rather than stopping the loop, and are reported once after
        // timing. The index wraps back to the first name after the millionth.
        wrong += set.contains(names[i]) != expected;
        if (++i == names.size()) i = 0;
    }
    if (wrong) state.SkipWithError("wrong answer");
    state.SetItemsProcessed(state.iterations());
}

void BM_HashSetHits(benchmark::State& s) { lookups(s, fixture().hash, fixture().present, true); }
void BM_HashSetMisses(benchmark::State& s) { lookups(s, fixture().hash, fixture().absent, false); }
void BM_MdbSetHits(benchmark::State& s) { lookups(s, *fixture().mdb, fixture().present, true); }
void BM_MdbSetMisses(benchmark::State& s) { lookups(s, *fixture().mdb, fixture().absent, false); }

BENCHMARK(BM_HashSetHits);
BENCHMARK(BM_HashSetMisses);
BENCHMARK(BM_MdbSetHits);
BENCHMARK(BM_MdbSetMisses);
// Four threads query the one read-only set at once, each walking the same name list from its
// start.
BENCHMARK(BM_MdbSetHits)->Threads(4)->UseRealTime();

}  // namespace
