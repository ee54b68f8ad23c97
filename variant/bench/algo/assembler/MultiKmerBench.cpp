// Multi-k-mer assembly per active region against the read-threading assembler and the
// pair-HMM scoring of the same reads: 100 reads of 150 bases with 1% errors over a 400-base
// region carrying two heterozygous SNVs and a 4-base deletion. Compare the times per region
// (internal target: assembly below the pair-HMM), on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/vcall/PairHMM.h"
#include "readdata/bam/BamRecordOps.h"

namespace {

struct Region {
    std::string ref;
    std::vector<std::string> haps;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<Allele> alleles;
    std::unique_ptr<Haplotype> refHaplotype;
    std::vector<int> kmerSizes{10, 25};

    Region() {
        // Seed 11 gives a different reference from the k-mer and feature-graph regions, which use
        // seed 5.
        std::mt19937 rng(11);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        while (ref.size() < 400) ref += "ACGT"[pick(4)];
        std::string snv = ref;
        // Both SNVs, at 120 and 300, sit on the same haplotype, and each swap always changes the
        // base.
        snv[120] = snv[120] == 'A' ? 'C' : 'A';
        snv[300] = snv[300] == 'G' ? 'T' : 'G';
        // Reference bases 200..203 are dropped, leaving a 396-base haplotype.
        const std::string del = ref.substr(0, 200) + ref.substr(204);
        haps = {snv, del};
        BamRecord* record = bam_alloc();
        std::vector<uint8_t> quals(150, 30);
        for (int k = 0; k < 100; ++k) {
            const std::string& h = haps[size_t(k % 2)];
            // s is a haplotype coordinate in 0..size-151.
            const int s = pick(int(h.size()) - 150);
            std::string bases = h.substr(size_t(s), 150);
            for (char& b : bases)
                if (pick(100) == 0) b = "ACGT"[pick(4)];
            // Deletion reads spanning position 200 carry it in their CIGAR.
            Cigar cigar;
            // Only deletion reads that have bases on both sides of haplotype 200 get the gap. For
            // example, s = 100 gives 100M 4D 50M, which covers 154 reference bases.
            if (k % 2 == 1 && s < 200 && s + 150 > 200) {
                cigar.append(CIGAR_M, uint32_t(200 - s));
                cigar.append(CIGAR_D, 4);
                cigar.append(CIGAR_M, uint32_t(s + 150 - 200));
            } else {
                cigar.append(CIGAR_M, 150);
            }
            // Deletion reads that start at or past haplotype 200 sit 4 bases further along the
            // reference; s = 210 maps to 214.
            const int pos = (k % 2 == 1 && s >= 200) ? s + 4 : s;
            std::vector<uint32_t> words(cigar.begin(), cigar.end());
            // end is taken from the CIGAR's reference length, so the spanning reads end 4 bases
            // later than their 150 read bases would suggest.
            const int32_t end = pos + int32_t(cigar.getReferenceLength());
            const std::string name = "read" + std::to_string(k);
            if (bam_set_fields(record, name.c_str(), int(name.size()), 0, 0, pos, end, 60, int(words.size()),
                               words.data(), -1, -1, 0, 150, bases.c_str(), quals.data(), 0, nullptr) != 0)
                abort();
            reads.push_back(std::make_unique<BAMRead>(record, nullptr, 0));
            ReadClip c;
            c.read = reads.back().get();
            c.eoff = 150;
            // sloc and eloc copy the read's reference span from the built BAMRead.
            c.sloc = uint32_t(reads.back()->pos);
            c.eloc = uint32_t(reads.back()->end);
            clips.push_back(c);
        }
        bam_free(record);
        // The reference comes first, then the two haplotypes: 3 alleles, matching the assembler's
        // output plus the reference.
        alleles.push_back({ref.data(), int32_t(ref.size()), 0});
        for (const std::string& h : haps) alleles.push_back({h.data(), int32_t(h.size()), 0});
        refHaplotype.reset(new Haplotype(ref.data(), ref.size(), true));
        refHaplotype->loc = GenomeLoc("chrB", 0, int(ref.size()));
        // The reference haplotype carries a single full-length match CIGAR against itself.
        refHaplotype->cigar = Cigar{cigarElement(CIGAR_M, uint32_t(ref.size()))};
    }
};

const Region& region() {
    static const Region r;
    return r;
}

// Mode bit 1: co-alignment of the candidates.
void BM_MultiKmerAssemble(benchmark::State& state) {
    const Region& r = region();
    MultiKmerAssembler::Param param;
    MultiKmerAssembler::Param::derive(10, 2, param, 0.25, 1e-9, 80);
    size_t haplotypes = 0;
    for (auto _ : state) {
        // The assembler and its input are rebuilt inside the loop, so setup counts in the
        // per-region time.
        MultiKmerAssembler a(param, 37);
        // Equal min and max run a single k-mer size of 10.
        a.minKmerSize = a.maxKmerSize = 10;
        a.minBaseQuality = 10;
        a.coalignHaplotypes = state.range(0) & 1;
        std::vector<ReadClip> kept;
        // The clips are resampled into kept each pass, and assembly then sees only the kept reads.
        resampleReadClips(r.clips, kept, int(r.ref.size()), 1000);
        // collectSequences must run before runLocalAssembly_, which consumes the input it returns.
        auto input = a.collectSequences(kept, *r.refHaplotype, {}, nullptr, 10, {});
        AssemblyResultSet out;
        a.runLocalAssembly_(*input, *r.refHaplotype, out);
        haplotypes = out.size();
        benchmark::DoNotOptimize(out.haplotypes().data());
    }
    state.counters["haplotypes"] = double(haplotypes);
    state.counters["regions"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MultiKmerAssemble)->ArgName("mode")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Threads(1)->Threads(8);

// The read-threading assembler gets all 100 clips, with no resampling, at both k sizes 10 and 25
// from kmerSizes.
void BM_ReadThreadingSameRegion(benchmark::State& state) {
    const Region& r = region();
    size_t haplotypes = 0;
    for (auto _ : state) {
        HCLocalAssembler a;
        a.kmerSizes = &r.kmerSizes;
        a.minBaseQuality = 10;
        auto input = a.collectSequences(r.clips, *r.refHaplotype, {}, nullptr, 10);
        AssemblyResultSet out;
        a.runLocalAssembly_(*input, *r.refHaplotype, out);
        haplotypes = out.size();
        benchmark::DoNotOptimize(out.haplotypes().data());
    }
    state.counters["haplotypes"] = double(haplotypes);
    state.counters["regions"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadThreadingSameRegion)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

void BM_PairHmmSameReads(benchmark::State& state) {
    const Region& r = region();
    PairHMM hmm(3);
    // One likelihood per read and allele: 100 x 3 cells.
    std::vector<double> matrix(r.clips.size() * r.alleles.size());
    for (auto _ : state) {
        std::fill(matrix.begin(), matrix.end(), 0.0);
        computeReadLikelihoods(hmm, r.clips, r.alleles, matrix.data(), 0, uint32_t(r.clips.size()), 0);
        benchmark::DoNotOptimize(matrix.data());
    }
    state.counters["regions"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PairHmmSameReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace
