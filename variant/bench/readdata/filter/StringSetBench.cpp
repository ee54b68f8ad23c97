// Read-name look-ups: the in-memory set and the read-only LMDB set, each holding one
// million names, asked for names they hold and names they do not.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ReadNameBenchData.h"
#include "readdata/filter/StringSet.h"

namespace {

using readnamebench::NameList;

// Built once: every present name goes into the in-memory set, and the database that nameFiles()
// wrote is opened read-only ("r"); the absent names are put in neither set, so asking for them
// gives misses.
struct Fixture {
    const NameList& present = readnamebench::nameFiles().present;
    const NameList& absent = readnamebench::nameFiles().absent;
    StringHashSet hash;
    std::unique_ptr<StringMdbSet> mdb;

    Fixture() {
        for (const char* name : present.names()) hash.insert(name);
        mdb.reset(new StringMdbSet(readnamebench::nameFiles().dbPath, "r",
                                   StringMdbSet::kDefaultMapSize));
    }
};

// Each benchmark calls this while building the arguments to lookups, so the set building happens
// before the timed loop starts; a function-local static is built once, even when four threads call
// it at the same time.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Walks the queries in their stored order, going back to the first after the last, so one
// iteration is one look-up; any answer other than `expected` fails the run.
void lookups(benchmark::State& state, const StringSetBase& set, const NameList& queries,
             bool expected) {
    const std::vector<const char*>& names = queries.names();
    size_t i = 0;
    int64_t wrong = 0;
    for (auto _ : state) {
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
// Only the database hits run on four threads; each thread keeps its own position `i`, but all of
// them ask the same open database.
BENCHMARK(BM_MdbSetHits)->Threads(4)->UseRealTime();

}  // namespace
