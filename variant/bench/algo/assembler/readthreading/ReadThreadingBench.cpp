// Read-threading assembly of every window of the committed 30x slice (k-mer sizes 10 and 25,
// prune factor 2) against the pair-HMM scoring of the same window's reads against the
// haplotypes it assembled: regions per second at 1 and 8 threads, and the medians of the
// per-region times with their ratio (assembly / pair-HMM).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ReadThreadingAssembler.h"
#include "RegionHarness.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/vcall/PairHMM.h"

namespace {

struct Slice {
    std::unique_ptr<harness::Harness> harness;
    // Per region: the assembled haplotypes' bases and their alleles.
    std::vector<std::vector<std::string>> haplotypes;
    std::vector<std::vector<Allele>> alleles;

    Slice() {
        const std::string data = HX_BENCH_DATA;
        char dir[] = "/tmp/hxbenchXXXXXX";
        if (!mkdtemp(dir)) abort();
        const std::string windows = std::string(dir) + "/windows.tsv";
        const std::string command = std::string("/usr/bin/python3 ") + HX_HARNESS_SCRIPTS + "/make_windows.py " +
                                    data + "/germline.truth.vcf.gz " + data + "/confident.bed " + data +
                                    "/ref.fa " + windows + " " + dir + "/truth.fa > /dev/null 2>&1";
        if (system(command.c_str()) != 0) abort();
        harness::Options options;
        options.reference = data + "/ref.fa";
        options.bam = data + "/SIM001.bam";
        options.windows = windows;
        harness = std::make_unique<harness::Harness>(options);
        harness::ReadThreadingAssembler assembler;
        for (const auto& region : harness->regions()) {
            AssemblyResultSet set;
            assembler.assemble(*region, set);
            haplotypes.emplace_back();
            for (const Haplotype* h : set.haplotypes()) haplotypes.back().emplace_back(h->bases, h->length);
            alleles.emplace_back();
            for (size_t i = 0; i < haplotypes.back().size(); ++i) {
                const std::string& h = haplotypes.back()[i];
                alleles.back().push_back({h.data(), int32_t(h.size()), i == 0});
            }
        }
        system((std::string("rm -rf ") + dir).c_str());
    }
};

const Slice& slice() {
    static const Slice s;
    return s;
}

void assembleRegion(const harness::Region& region) {
    harness::ReadThreadingAssembler assembler;
    AssemblyResultSet set;
    assembler.assemble(region, set);
    benchmark::DoNotOptimize(set.size());
}

void scoreRegion(const PairHMM& hmm, const harness::Region& region, const std::vector<Allele>& alleles,
                 std::vector<double>& matrix) {
    matrix.assign(region.clips.size() * alleles.size(), 0.0);
    if (!region.clips.empty())
        computeReadLikelihoods(hmm, region.clips, alleles, matrix.data(), 0, uint32_t(region.clips.size()), 0);
    benchmark::DoNotOptimize(matrix.data());
}

void BM_AssembleRegions(benchmark::State& state) {
    const Slice& s = slice();
    for (auto _ : state)
        for (const auto& region : s.harness->regions()) assembleRegion(*region);
    state.counters["regions"] = benchmark::Counter(double(state.iterations() * s.harness->regions().size()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AssembleRegions)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

void BM_PairHmmRegions(benchmark::State& state) {
    const Slice& s = slice();
    PairHMM hmm(3);
    std::vector<double> matrix;
    for (auto _ : state)
        for (size_t i = 0; i < s.harness->regions().size(); ++i)
            scoreRegion(hmm, *s.harness->regions()[i], s.alleles[i], matrix);
    state.counters["regions"] = benchmark::Counter(double(state.iterations() * s.harness->regions().size()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PairHmmRegions)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

// Per-region times (best of five), their medians and totals, as counters.
void BM_PerRegionMedians(benchmark::State& state) {
    const Slice& s = slice();
    PairHMM hmm(3);
    std::vector<double> matrix;
    std::vector<double> assemble, score;
    using Clock = std::chrono::steady_clock;
    auto best = [](auto body) {
        double t = 1e30;
        for (int r = 0; r < 5; ++r) {
            const auto start = Clock::now();
            body();
            t = std::min(t, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        return t;
    };
    for (auto _ : state) {
        assemble.clear();
        score.clear();
        for (size_t i = 0; i < s.harness->regions().size(); ++i) {
            const harness::Region& region = *s.harness->regions()[i];
            assemble.push_back(best([&] { assembleRegion(region); }));
            score.push_back(best([&] { scoreRegion(hmm, region, s.alleles[i], matrix); }));
        }
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    double totalA = 0, totalS = 0;
    for (double t : assemble) totalA += t;
    for (double t : score) totalS += t;
    state.counters["assemble_median_us"] = median(assemble);
    state.counters["pairhmm_median_us"] = median(score);
    state.counters["median_ratio"] = median(assemble) / median(score);
    state.counters["total_ratio"] = totalA / totalS;
    state.counters["regions"] = double(assemble.size());
}
BENCHMARK(BM_PerRegionMedians)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
