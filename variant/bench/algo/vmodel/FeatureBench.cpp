// Feature rows from VCF text: decode, extract, neighbours and encode for every record of the
// file named by HX_VMODEL_BENCH_VCF (features_vs_bcftools.sh makes one and compares the rate
// with bcftools query of the same fields). Records are taken region by region into one
// reused list, as a walker's engine takes them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelData.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFEventDecode.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// Records are gathered in windows of one million positions, and a window's rows are finished
// together when a record reaches its end.
constexpr int32_t kRegion = 1000000;

void BM_FeatureRows(benchmark::State& state) {
    const char* path = getenv("HX_VMODEL_BENCH_VCF");
    if (!path) {
        state.SkipWithError("HX_VMODEL_BENCH_VCF names no VCF");
        return;
    }
    std::ifstream in(path);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VCFHeader header;
    MemoryIOHandle handle(file.data(), file.size());
    (void)header.read(handle);
    // The records start on the line after the "#CHROM" column line, one newline past the newline
    // that ends it.
    const size_t first = file.find('\n', file.find("\n#CHROM") + 1) + 1;

    const DNAModelData::SNPEncoders snp;
    const DNAModelData::INDELEncoders indel;
    std::vector<char> lines;
    std::vector<DNAModelData::VariantFeatures> list;
    VCFEvent event;
    VCFRecord record;
    int64_t records = 0;
    // Finishes one window's batch: neighbour features need the whole list at once, so they are
    // added only after every record of the window has been extracted, then each row is encoded,
    // counted, and the list is cleared for reuse without freeing its storage.
    auto rowsOfRegion = [&]() {
        DNAModelData::setDbPresent(list, true);
        DNAModelData::addNeighborFeatures(list);
        for (DNAModelData::VariantFeatures& f : list) DNAModelData::encodeFeatures(f, snp, indel);
        benchmark::DoNotOptimize(list.data());
        records += int64_t(list.size());
        list.clear();
    };
    for (auto _ : state) {
        // The copy is remade each iteration because parsing overwrites each newline with '\0'. The
        // extra '\n' makes sure memchr finds one at the last line even when the file does not end
        // in a newline.
        lines.assign(file.begin() + long(first), file.end());
        lines.push_back('\n');
        int32_t regionEnd = kRegion;
        for (size_t start = 0; start < lines.size();) {
            char* line = &lines[start];
            char* end = static_cast<char*>(memchr(line, '\n', lines.size() - start));
            *end = '\0';
            // Lines that fail to parse add no row.
            if (event.parse(line, size_t(end - line)) == 0) {
                decodeVcfEvent(event, header, record);
                // Example: with regionEnd at 1,000,000, a record at POS 2,345,678 flushes the
                // batch, and regionEnd becomes (2 + 1) * 1,000,000 = 3,000,000.
                if (record.POS >= regionEnd) {
                    rowsOfRegion();
                    regionEnd = (record.POS / kRegion + 1) * kRegion;
                }
                list.emplace_back();
                DNAModelData::extractFeatures(record, header, list.back());
            }
            start = size_t(end - &lines[0]) + 1;
        }
        // The last window is flushed here, since no later record crosses its end.
        rowsOfRegion();
    }
    // kIsRate divides the records of all iterations by the elapsed time.
    state.counters["records_per_s"] =
        benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeatureRows)->Unit(benchmark::kMillisecond);

}  // namespace
