// K-mer graph work per active region (thread the reads at k 10 and 25, prune by factor 2,
// recover dangling ends) against the pair-HMM scoring of the same reads against the true
// haplotypes: 100 reads of 150 bases with 1% errors over a 400-base region carrying an SNV
// and a 2-base insertion. Compare the two times per region, on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/SeqBaseGraphUtil.h"
#include "algo/assembler/SeqKmerGraphUtil.h"
#include "algo/vcall/PairHMM.h"
#include "readdata/bam/BamRecordOps.h"

namespace {

// The reads are added under this sample, and the reference under kUnnamedSample.
const char kSample[] = "sample";

// The region is built once and read by every benchmark thread.
struct Region {
    std::string ref;
    std::vector<std::string> haps;
    std::vector<std::string> readBases;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<Allele> alleles;
    AssemblyInput input;

    Region() {
        std::mt19937 rng(5);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        while (ref.size() < 400) ref += "ACGT"[pick(4)];
        std::string snv = ref, ins = ref;
        // The swap always changes the base: an A becomes C and anything else becomes A.
        snv[180] = snv[180] == 'A' ? 'C' : 'A';
        // The two bases go in before index 260, so the insertion haplotype is 402 bases long.
        ins.insert(260, "TG");
        haps = {snv, ins};
        BamRecord* record = bam_alloc();
        // The length sits above the 4 op bits with op 0, giving a single 150-base match.
        const uint32_t cigar = 150 << 4;
        std::vector<uint8_t> quals(150, 30);
        for (int k = 0; k < 100; ++k) {
            const std::string& h = haps[size_t(k % 2)];
            // pick(size - 150) yields at most size - 151, so the 150 bases always fit inside the
            // haplotype.
            std::string bases = h.substr(size_t(pick(int(h.size()) - 150)), 150);
            // A base is redrawn with chance 1/100, and the draw can return the same base, so true
            // errors are a little under 1%.
            for (char& b : bases)
                if (pick(100) == 0) b = "ACGT"[pick(4)];
            readBases.push_back(bases);
            const std::string name = "read" + std::to_string(k);
            // Every read is recorded at 0..150 with the same CIGAR, because only its bases feed
            // the k-mer input; any failure aborts.
            if (bam_set_fields(record, name.c_str(), name.size(), 0, 0, 0, 150, 60, 1, &cigar, -1, -1, 0,
                               150, bases.c_str(), quals.data(), 0, nullptr) != 0)
                abort();
            reads.push_back(std::make_unique<BAMRead>(record, nullptr, 0));
            ReadClip c;
            c.read = reads.back().get();
            c.eoff = 150;
            clips.push_back(c);
        }
        bam_free(record);
        for (const std::string& h : haps) alleles.push_back({h.data(), int32_t(h.size()), 0});
        // The reference goes in first and is flagged true; the reads are added only after
        // readBases is complete, so their data pointers no longer move.
        input.add("ref", kUnnamedSample, ref.data(), 0, int32_t(ref.size()), 1, true);
        for (const std::string& b : readBases) input.add("r", kSample, b.data(), 0, 150, 1, false);
    }
};

const Region& region() {
    // The function-local static is initialised once, even under 8 threads, and is then only read.
    static const Region r;
    return r;
}

void BM_KmerGraphs(benchmark::State& state) {
    const Region& r = region();
    for (auto _ : state) {
        for (int32_t k : {10, 25}) {
            KmerTable table;
            int32_t counter = 0;
            ReadSequenceKmerGraphBuilder builder(table, r.input, k, false, 1, false);
            auto graph = builder.buildGraph(&counter, 0);
            // If no graph is built for this k, the prune and recovery steps are skipped for it.
            if (!graph) continue;
            // Chains below weight 2 are pruned before dangling tails and heads are recovered, so
            // recovery works on the pruned graph.
            GRAPH::pruneLowWeightChains(*graph, 2);
            GRAPH::DanglingRecoveryContext context{-1, &table, graph.get()};
            GRAPH::recoverDanglingTails(context, 2, 4);
            GRAPH::recoverDanglingHeads(context, 2, 4);
            benchmark::DoNotOptimize(graph->num_edges());
        }
    }
    state.counters["regions"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KmerGraphs)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

void BM_PairHmmSameReads(benchmark::State& state) {
    const Region& r = region();
    PairHMM hmm(3);
    // One likelihood per read and haplotype: 100 x 2 cells.
    std::vector<double> matrix(r.clips.size() * r.alleles.size());
    for (auto _ : state) {
        // The matrix is zeroed every pass, so each call starts from the same state.
        std::fill(matrix.begin(), matrix.end(), 0.0);
        computeReadLikelihoods(hmm, r.clips, r.alleles, matrix.data(), 0, uint32_t(r.clips.size()), 0);
        benchmark::DoNotOptimize(matrix.data());
    }
    state.counters["regions"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PairHmmSameReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace
