// The windows of the committed 30x slice loaded once through the region harness, and the
// per-region timing both slice benchmarks share.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "RegionHarness.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/vcall/PairHMM.h"

namespace slicebench {

inline std::unique_ptr<harness::Harness> loadSlice() {
    const std::string data = HX_BENCH_DATA;
    char dir[] = "/tmp/hxbenchXXXXXX";
    if (!mkdtemp(dir)) abort();
    const std::string windows = std::string(dir) + "/windows.tsv";
    const std::string command = std::string("/usr/bin/python3 ") + HX_HARNESS_SCRIPTS + "/make_windows.py " +
                                data + "/germline.truth.vcf.gz " + data + "/confident.bed " + data + "/ref.fa " +
                                windows + " " + dir + "/truth.fa > /dev/null 2>&1";
    if (system(command.c_str()) != 0) abort();
    harness::Options options;
    options.reference = data + "/ref.fa";
    options.bam = data + "/SIM001.bam";
    options.windows = windows;
    auto harness = std::make_unique<harness::Harness>(options);
    if (system((std::string("rm -rf ") + dir).c_str()) != 0) abort();
    return harness;
}

// The bases of a result set's haplotypes and their alleles (the first is the reference), for
// the pair-HMM. The alleles point into bases: keep both together and do not copy.
struct RegionHaplotypes {
    std::vector<std::string> bases;
    std::vector<Allele> alleles;

    explicit RegionHaplotypes(const AssemblyResultSet& set) {
        for (const Haplotype* h : set.haplotypes()) bases.emplace_back(h->bases, h->length);
        for (size_t i = 0; i < bases.size(); ++i)
            alleles.push_back({bases[i].data(), int32_t(bases[i].size()), i == 0});
    }
    RegionHaplotypes(const RegionHaplotypes&) = delete;
    RegionHaplotypes& operator=(const RegionHaplotypes&) = delete;
};

// The pair-HMM likelihoods of the region's reads against the alleles: what genotyping costs.
inline void scoreRegion(const PairHMM& hmm, const harness::Region& region, const std::vector<Allele>& alleles,
                        std::vector<double>& matrix) {
    matrix.assign(region.clips.size() * alleles.size(), 0.0);
    if (!region.clips.empty())
        computeReadLikelihoods(hmm, region.clips, alleles, matrix.data(), 0, uint32_t(region.clips.size()), 0);
}

// The calling thread's CPU time of body in microseconds, best of five: the machine may be
// shared, and CPU time on one thread does not count the waits.
template <typename Body>
double bestCpuMicros(Body body) {
    auto now = [] {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    };
    double best = 1e30;
    for (int r = 0; r < 5; ++r) {
        const double start = now();
        body();
        best = std::min(best, now() - start);
    }
    return best;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

inline double total(const std::vector<double>& v) {
    double t = 0;
    for (double x : v) t += x;
    return t;
}

}  // namespace slicebench
