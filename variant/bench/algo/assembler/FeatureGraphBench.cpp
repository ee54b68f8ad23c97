// Feature-graph assembly per active region against the pair-HMM scoring of the same reads:
// 100 aligned reads of 150 bases with 1% errors over a 400-base region carrying an SNV and a
// 2-base insertion (the region of the k-mer graph benchmark, here with real alignments).
// Assembly modes: bit 1 soft-clip extension, bit 2 no CIGAR alignment. The pair-HMM scores
// the reads against the reference and the true haplotypes (haps:0) or against every
// haplotype the assembler gives with the defaults (haps:1), which is what genotyping the
// region costs. Compare the times per region, on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/vcall/PairHMM.h"
#include "readdata/bam/BamRecordOps.h"

namespace {

struct Region {
    std::string ref;
    std::vector<std::string> haps;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<Allele> trueAlleles;
    std::vector<Allele> assembledAlleles;
    std::vector<std::string> assembled;
    std::unique_ptr<Haplotype> refHaplotype;

    Region() {
        std::mt19937 rng(5);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        while (ref.size() < 400) ref += "ACGT"[pick(4)];
        std::string snv = ref, ins = ref;
        snv[180] = snv[180] == 'A' ? 'C' : 'A';
        ins.insert(260, "TG");
        haps = {snv, ins};
        BamRecord* record = bam_alloc();
        std::vector<uint8_t> quals(150, 30);
        for (int k = 0; k < 100; ++k) {
            const bool inserted = k % 2 == 1;
            const std::string& h = haps[size_t(k % 2)];
            const int s = pick(int(h.size()) - 150);
            std::string bases = h.substr(size_t(s), 150);
            for (char& b : bases)
                if (pick(100) == 0) b = "ACGT"[pick(4)];
            // Alignment: haplotype bases 260 and 261 of the insertion haplotype are inserted;
            // at either end of the read they are soft-clipped.
            Cigar cigar;
            int pos = s;
            for (int i = s; i < s + 150; ++i) {
                const bool isIns = inserted && (i == 260 || i == 261);
                cigar.append(isIns ? CIGAR_I : CIGAR_M, 1);
            }
            if (inserted && s > 261) pos = s - 2;
            if (inserted && s >= 260 && s <= 261) pos = 260;
            std::vector<uint32_t> words(cigar.begin(), cigar.end());
            const int32_t end = pos + int32_t(cigar.getReferenceLength());
            if (cigarOp(words.front()) == CIGAR_I) words.front() = cigarElement(CIGAR_S, cigarLen(words.front()));
            if (cigarOp(words.back()) == CIGAR_I) words.back() = cigarElement(CIGAR_S, cigarLen(words.back()));
            const std::string name = "read" + std::to_string(k);
            if (bam_set_fields(record, name.c_str(), int(name.size()), 0, 0, pos, end, 60, int(words.size()),
                               words.data(), -1, -1, 0, 150, bases.c_str(), quals.data(), 0,
                               nullptr) != 0)
                abort();
            reads.push_back(std::make_unique<BAMRead>(record, nullptr, 0));
            ReadClip c;
            c.read = reads.back().get();
            c.eoff = 150;
            c.sloc = uint32_t(reads.back()->pos);
            c.eloc = uint32_t(reads.back()->end);
            clips.push_back(c);
        }
        bam_free(record);
        trueAlleles.push_back({ref.data(), int32_t(ref.size()), 0});
        for (const std::string& h : haps) trueAlleles.push_back({h.data(), int32_t(h.size()), 0});
        refHaplotype.reset(new Haplotype(ref.data(), ref.size(), true));
        refHaplotype->loc = GenomeLoc("chrB", 0, int(ref.size()));
        const FeatureGraphParam defaults;
        AssemblyResultSet out;
        FeatureGraphAssembler(&defaults, 0).assemble(*refHaplotype, clips, out);
        for (const Haplotype* h : out.haplotypes()) assembled.emplace_back(h->bases, h->length);
        for (const std::string& h : assembled)
            assembledAlleles.push_back({h.data(), int32_t(h.size()), 0});
    }
};

const Region& region() {
    static const Region r;
    return r;
}

void BM_FeatureGraphAssemble(benchmark::State& state) {
    const Region& r = region();
    FeatureGraphParam param;
    param.extendSoftClip = state.range(0) & 1;
    param.calcCigar = !(state.range(0) & 2);
    size_t haplotypes = 0;
    for (auto _ : state) {
        AssemblyResultSet out;
        FeatureGraphAssembler(&param, 0).assemble(*r.refHaplotype, r.clips, out);
        haplotypes = out.size();
        benchmark::DoNotOptimize(out.haplotypes().data());
    }
    state.counters["haplotypes"] = double(haplotypes);
    state.counters["regions"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FeatureGraphAssemble)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Threads(1)->Threads(8);

void BM_PairHmmSameRegion(benchmark::State& state) {
    const Region& r = region();
    const std::vector<Allele>& alleles = state.range(0) ? r.assembledAlleles : r.trueAlleles;
    PairHMM hmm(3);
    std::vector<double> matrix(r.clips.size() * alleles.size());
    for (auto _ : state) {
        std::fill(matrix.begin(), matrix.end(), 0.0);
        computeReadLikelihoods(hmm, r.clips, alleles, matrix.data(), 0, uint32_t(r.clips.size()), 0);
        benchmark::DoNotOptimize(matrix.data());
    }
    state.counters["haplotypes"] = double(alleles.size());
    state.counters["regions"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PairHmmSameRegion)->ArgName("haps")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace
