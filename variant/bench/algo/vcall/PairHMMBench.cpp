// Pair-HMM throughput per engine, in cells (read length x haplotype length) per second, on 1
// and 8 threads each computing the region: 100 reads of 150 bases against 8 haplotypes of
// about 400 bases, either the haplotypes of three nearby variants (realistic: sorted
// neighbours share columns) or 8 unrelated random sequences (nothing is reused, so the
// kernel alone is measured). `peer` is the throughput over the open AVX-512 pair-HMM
// kernel's on the same inputs, measured side by side earlier on this benchmark's machine
// (1 thread: 2.9 Gcells/s realistic, 1.17 random; 8 threads: 8.7 random); that kernel is
// not packaged for this system, so it cannot run here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/vcall/PairHMM.h"
#include "algo/vcall/PairHMMEngine.h"
#include "base/CpuFeatures.h"
#include "readdata/bam/BamRecordOps.h"

namespace {

struct Region {
    std::vector<std::string> haps;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    std::vector<Allele> alleles;
    double cells = 0;

    explicit Region(bool random) {
        std::mt19937 rng(42);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        std::string ref;
        while (ref.size() < 400) {
            if (pick(6) == 0) {  // a short tandem repeat now and then
                std::string unit;
                for (int k = pick(3) + 1; k > 0; --k) unit += "ACGT"[pick(4)];
                for (int k = pick(6) + 3; k > 0; --k) ref += unit;
            } else {
                ref += "ACGT"[pick(4)];
            }
        }
        ref.resize(400);
        // A substitution, a 2-base insertion and a 3-base deletion, in every combination.
        for (int mask = 0; mask < 8; ++mask) {
            std::string h = ref;
            if (mask & 4) h.erase(300, 3);
            if (mask & 2) h.insert(200, "TG");
            if (mask & 1) h[120] = h[120] == 'A' ? 'C' : 'A';
            haps.push_back(h);
        }
        if (random)
            for (std::string& h : haps)
                for (char& b : h) b = "ACGT"[pick(4)];
        BamRecord* record = bam_alloc();
        const uint32_t cigar = 150 << 4;  // 150M
        for (int k = 0; k < 100; ++k) {
            const std::string& h = haps[pick(8)];
            std::string bases = h.substr(pick(static_cast<int>(h.size()) - 150), 150);
            for (char& b : bases)
                if (pick(100) == 0) b = "ACGT"[pick(4)];
            std::vector<uint8_t> quals;
            for (int i = 0; i < 150; ++i)
                quals.push_back(
                    static_cast<uint8_t>(pick(10) == 0 ? 10 + pick(15) : 30 + pick(11)));
            const std::string name = "read" + std::to_string(k);
            if (bam_set_fields(record, name.c_str(), static_cast<int>(name.size()), 0, 0, 0, 150,
                               60, 1, &cigar, -1, -1, 0, 150, bases.c_str(), quals.data(), 0,
                               nullptr) != 0)
                abort();
            reads.push_back(std::make_unique<BAMRead>(record, nullptr, 0));
        }
        bam_free(record);
        for (const auto& r : reads) {
            ReadClip c;
            c.read = r.get();
            c.eoff = 150;
            clips.push_back(c);
        }
        for (size_t a = 0; a < haps.size(); ++a) {
            alleles.push_back({haps[a].data(), static_cast<int32_t>(haps[a].size()), a == 0});
            cells += 150.0 * static_cast<double>(haps[a].size()) * reads.size();
        }
    }
};

const Region& region(bool random) {
    static const Region realistic(false), unrelated(true);
    return random ? unrelated : realistic;
}

// The peer's recorded throughput in Gcells/s, 0 where none was measured.
double peerGcells(bool random, int threads) {
    if (threads == 1) return random ? 1.17 : 2.9;
    return random && threads == 8 ? 8.7 : 0;
}

// cpu: the features the engines are built for; the AVX names run the widest kernel they allow.
void computeRegion(benchmark::State& state, const std::string& name, bool random, CpuFeatures cpu) {
    const Region& r = region(random);
    PairHMM hmm(3);
    std::unique_ptr<PairHMM::Engine> primary(createPairHMMEngine(name.c_str(), cpu));
    std::unique_ptr<PairHMM::Engine> fallback;
    if (name[0] == 'f') fallback.reset(createPairHMMEngine(("d" + name.substr(1)).c_str(), cpu));
    std::vector<double> matrix(r.clips.size() * r.alleles.size());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::fill(matrix.begin(), matrix.end(), 0.0);
        computeReadLikelihoodsOn(*primary, fallback.get(), hmm, r.clips, r.alleles, matrix.data(),
                                 0, static_cast<uint32_t>(r.clips.size()), 0);
        benchmark::DoNotOptimize(matrix.data());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Every thread computes the whole region, so the threads' rates add up; counters of the
    // threads are summed.
    const double gcells = r.cells * static_cast<double>(state.iterations()) / seconds / 1e9;
    state.counters["Gcells/s"] = gcells;
    const double peer = peerGcells(random, state.threads());
    if (peer > 0) state.counters["peer"] = gcells / peer;
    state.SetLabel(primary->instructions());
}

const bool kRegistered = [] {
    for (const char* name : {"drh", "frh", "dhr", "fhr", "drhsse", "frhsse", "dhrsse", "fhrsse",
                             "drhavx", "frhavx", "dhravx", "fhravx"}) {
        const std::string engine = name;
        if (engine.find("avx") != std::string::npos && !cpuHasAvx()) continue;
        if (engine.find("sse") != std::string::npos && !cpuHasSse41()) continue;
        // The AVX names also as on processors without AVX-512, and without AVX2 as well.
        CpuFeatures noAvx512 = cpuFeatures(), avxOnly = cpuFeatures();
        noAvx512.avx512f = avxOnly.avx512f = avxOnly.avx2 = avxOnly.fma = false;
        std::vector<std::pair<std::string, CpuFeatures>> forms = {{"", cpuFeatures()}};
        if (engine.find("avx") != std::string::npos) {
            if (cpuFeatures().avx512f) forms.push_back({"_avx2", noAvx512});
            if (cpuFeatures().avx2) forms.push_back({"_avx", avxOnly});
        }
        for (const auto& form : forms)
            for (bool random : {false, true})
                benchmark::RegisterBenchmark(
                    ("PairHMM/" + engine + form.first + (random ? "/random" : "/realistic"))
                        .c_str(),
                    computeRegion, engine, random, form.second)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Threads(1)
                    ->Threads(8);
    }
    return true;
}();

}  // namespace
