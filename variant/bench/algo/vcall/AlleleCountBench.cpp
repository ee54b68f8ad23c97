// Allele-count genotyping per site: the exact diploid model at 1, 100 and 1000 samples with
// one and three alternates, and the multinomial model. Sites come from
// $HX_BENCH_PL_DIR/pl_<samples>_<alts>.txt (make_pl_sites.py, shared with the bcftools peer
// of compare_bcftools_call.sh) or, without it, from the same kind of generator in process.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vcall/AlleleCount.h"
#include "algo/vcalgo/VariantCallAlgo.h"

namespace {

using Site = std::vector<SampleLikelihoods>;

// Hardy-Weinberg genotypes at a log-uniform allele frequency, PLs growing with depth and
// with the copies a genotype differs from the truth.
std::vector<Site> generate(int samples, int alts, int sites) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Site> out;
    for (int s = 0; s < sites; ++s) {
        // The total alternate frequency is drawn log-uniformly between 1/(2·samples) and 0.5. For
        // 100 samples, lo is log10(0.005), about -2.3, so total lies in [0.005, 0.5].
        const double lo = std::log10(1.0 / (2 * samples));
        const double total = std::pow(10.0, lo + u(rng) * (std::log10(0.5) - lo));
        // The alternates share total evenly and the reference allele 0 gets 1-total.
        std::vector<double> freqs(size_t(alts) + 1, total / alts);
        freqs[0] = 1 - total;
        std::discrete_distribution<int> allele(freqs.begin(), freqs.end());
        Site site;
        for (int j = 0; j < samples; ++j) {
            // The two copies are drawn independently (Hardy-Weinberg) and sorted so t0 ≤ t1,
            // matching the a ≤ b order of the genotype loop.
            int t0 = allele(rng), t1 = allele(rng);
            if (t0 > t1) std::swap(t0, t1);
            // Depth ranges from 3 to 30.
            const int depth = 3 + int(rng() % 28);
            SampleLikelihoods sample;
            // Genotypes come in the order (0,0),(0,1),(1,1),(0,2),...: 3 values for one alternate
            // and 10 for three.
            for (int b = 0; b <= alts; ++b)
                for (int a = 0; a <= b; ++a) {
                    // diff counts the copies that differ from the truth, 0 to 2.
                    const int diff = (a != t0) + (b != t1);
                    // PL = round(diff·depth·3·jitter), with jitter in [0.8, 1.2) and a cap of 255,
                    // stored as -PL/10. For diff 1, depth 10 and jitter 1, PL is 30 and the value
                    // -3.0. The true genotype always gets 0.
                    sample.values.push_back(-std::min(255.0, std::round(diff * depth * 3 *
                                                                        (0.8 + 0.4 * u(rng)))) /
                                            10);
                }
            site.push_back(sample);
        }
        out.push_back(site);
    }
    return out;
}

std::vector<Site> load(int samples, int alts) {
    const char* dir = getenv("HX_BENCH_PL_DIR");
    // Without the directory, sites are generated: 200 for 1000 or more samples, 1000 for 100 or
    // more, otherwise 10000, which keeps the work per iteration comparable.
    if (!dir) return generate(samples, alts, samples >= 1000 ? 200 : samples >= 100 ? 1000 : 10000);
    std::ifstream in(std::string(dir) + "/pl_" + std::to_string(samples) + "_" +
                     std::to_string(alts) + ".txt");
    // If the file cannot be opened, no line is read and the site list stays empty.
    std::vector<Site> out;
    // One line is one site; samples are separated by whitespace, and each sample's PLs by commas,
    // each stored as -PL/10 like the generated ones.
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Site site;
        for (std::string pl; fields >> pl;) {
            SampleLikelihoods sample;
            std::istringstream values(pl);
            for (std::string v; std::getline(values, v, ',');)
                sample.values.push_back(-std::stod(v) / 10);
            site.push_back(sample);
        }
        out.push_back(site);
    }
    return out;
}

void BM_Compute(benchmark::State& state) {
    const int samples = int(state.range(0)), alts = int(state.range(1));
    const std::vector<Site> sites = load(samples, alts);
    VariantCallAlgo::Priors priors;
    // Priors are built for 2·samples chromosomes, two per diploid sample.
    const std::vector<double> log10Priors =
        VariantCallAlgo::getLog10Priors(priors, 2 * samples, true);
    AlleleCount result;
    for (auto _ : state) {
        for (const Site& site : sites) {
            AlleleCount::compute(alts, site, log10Priors, result);
            benchmark::DoNotOptimize(result.log10PosteriorAC0);
        }
    }
    // Items are sites, so the rate reads as sites per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sites.size()));
}
// ArgsProduct runs all six combinations of sample count and alternate count.
BENCHMARK(BM_Compute)->ArgsProduct({{1, 100, 1000}, {1, 3}})->Unit(benchmark::kMillisecond);

void BM_ComputeMultinomial(benchmark::State& state) {
    const int samples = int(state.range(0)), alts = int(state.range(1));
    const std::vector<Site> sites = load(samples, alts);
    VariantCallAlgo::Priors priors;
    VariantCallAlgo::multinomialPriors(priors, VariantCallAlgo::MULTINOMIAL);
    // There is one alpha per allele: index 0 gets alpha0 for the reference and each alternate gets
    // alphaSnp.
    std::vector<double> alphas(size_t(alts) + 1, priors.alphaSnp);
    alphas[0] = priors.alpha0;
    AlleleCount result;
    for (auto _ : state) {
        for (const Site& site : sites) {
            AlleleCount::computeMultinomial(alts, site, alphas, result);
            benchmark::DoNotOptimize(result.log10PosteriorAC0);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(sites.size()));
}
BENCHMARK(BM_ComputeMultinomial)->ArgsProduct({{1, 100, 1000}, {1, 3}})->Unit(benchmark::kMillisecond);

}  // namespace
