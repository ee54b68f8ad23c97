// The read-name filter on a read stream: reads asked of an include filter whose million names
// come from a text list (in-memory set) or from a name database, half of the reads named
// there; each thread filters with its own clone of one filter, as the walkers do.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ReadNameBenchData.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/reads/Read.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

constexpr size_t kReads = 1 << 16;

// 100-base reads, named alternately from the present and the absent names.
struct ReadStream {
    std::vector<Contig> contigs{{"chr1", 0, 250000000}};
    ReadGroupRecord group;
    std::vector<std::unique_ptr<BAMRead>> reads;

    ReadStream() {
        group.id = "bench";
        group.contigs = &contigs;
        const readnamebench::NameFiles& files = readnamebench::nameFiles();
        const std::string bases(100, 'A');
        const BamCigarWord cigar[1] = {100 << 4 | BAM_CMATCH};
        BamRecordPtr record(bam_alloc());
        for (size_t i = 0; i < kReads; ++i) {
            const char* name = (i % 2 ? files.absent : files.present).names()[i / 2];
            const int32_t pos = int32_t(i * 100);
            if (bam_set_fields(record.get(), name, int(strlen(name)), 0, 0, pos, pos + 100, 60, 1,
                               cigar, -1, -1, 0, 100, bases.c_str(), nullptr, 0, nullptr) != 0)
                abort();
            reads.push_back(std::make_unique<BAMRead>(record.get(), &group, 0));
        }
    }
};

ReadStream& stream() {
    static ReadStream s;
    return s;
}

std::unique_ptr<ReadFilter> makeFilter(const std::string& file) {
    std::unique_ptr<ReadFilter> filter = createReadFilter("ReadNameFilter,read_name_file=" + file);
    if (!filter) abort();
    return filter;
}

void filterReads(benchmark::State& state, const ReadFilter& filter) {
    const std::vector<std::unique_ptr<BAMRead>>& reads = stream().reads;
    std::unique_ptr<ReadFilter> mine = filter.clone(nullptr);
    size_t i = 0;
    int64_t wrong = 0;
    for (auto _ : state) {
        Read* read = reads[i].get();
        wrong += (mine->apply(read) == read) != (i % 2 == 0);
        if (++i == reads.size()) i = 0;
    }
    if (wrong) state.SkipWithError("wrong answer");
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadNameFilterList(benchmark::State& state) {
    static std::unique_ptr<ReadFilter> filter = makeFilter(readnamebench::nameFiles().listPath);
    filterReads(state, *filter);
}

void BM_ReadNameFilterDatabase(benchmark::State& state) {
    static std::unique_ptr<ReadFilter> filter = makeFilter(readnamebench::nameFiles().dbPath);
    filterReads(state, *filter);
}

BENCHMARK(BM_ReadNameFilterList);
BENCHMARK(BM_ReadNameFilterList)->Threads(4)->UseRealTime();
BENCHMARK(BM_ReadNameFilterDatabase);
BENCHMARK(BM_ReadNameFilterDatabase)->Threads(4)->UseRealTime();

}  // namespace
