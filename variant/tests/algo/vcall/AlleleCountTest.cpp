// The exact allele-count models against a brute-force enumeration of every genotype
// assignment, on random sites and on real PLs of bcftools mpileup; the multinomial model
// against a numpy reference of its EM loop with exact sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AlleleCountReference.h"
#include "algo/vcall/AlleleCount.h"
#include "algo/vcall/AlleleCountPass.h"
#include "algo/vcall/GenotypeAlleleCounts.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "support/TestSupport.h"

namespace {

constexpr double kTol = 1e-3;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Builds the default priors and asks for the log10 priors of a site with this many chromosomes;
// the tests always pass the site's total ploidy, because the reference reads priors[k] for every
// alternate count k up to that total.
std::vector<double> priorsFor(int chromosomes) {
    VariantCallAlgo::Priors priors;
    return VariantCallAlgo::getLog10Priors(priors, chromosomes, true);
}

// Text for SCOPED_TRACE that lets a failing random site be rebuilt by hand: the alternate count,
// then one bracket per sample, e.g. "alts 1: [p2 0 -1 -2]".
std::string describe(int alts, const std::vector<SampleLikelihoods>& samples) {
    std::ostringstream os;
    os << "alts " << alts << ":";
    for (const auto& s : samples) {
        os << " [p" << s.ploidy;
        for (double v : s.values) os << " " << v;
        os << "]";
    }
    return os.str();
}

// Compares one site's result with the reference: pairs within kTol, MLE counts equal unless
// the reference likelihood at the count found is within kTol of its maximum, per-alternate
// absence against every rank the alternate may take among near-equal sort keys.
void expectMatches(const AlleleCount& got, const acref::MultiResult& want,
                   const std::vector<SampleLikelihoods>& samples, const std::vector<double>& priors,
                   bool diploid) {
    const AlleleCount& w = want.result;
    EXPECT_NEAR(got.log10LikelihoodAC0, w.log10LikelihoodAC0, kTol);
    EXPECT_NEAR(got.log10LikelihoodACgt0, w.log10LikelihoodACgt0, kTol);
    EXPECT_NEAR(got.log10PosteriorAC0, w.log10PosteriorAC0, kTol);
    EXPECT_NEAR(got.log10PosteriorACgt0, w.log10PosteriorACgt0, kTol);
    // The reference copies priors[0] unchanged, so an exact match is expected; the ACgt0 prior is
    // a log10 sum over the other counts, so it gets a tight tolerance instead.
    EXPECT_DOUBLE_EQ(got.log10PriorAC0, w.log10PriorAC0);
    EXPECT_NEAR(got.log10PriorACgt0, w.log10PriorACgt0, 1e-9);
    ASSERT_EQ(got.mleCounts.size(), w.mleCounts.size());
    // One absence value per alternate, the same length as the MLE counts.
    ASSERT_EQ(got.log10PAltAbsent.size(), w.mleCounts.size());
    // The reference sets one MLE count per alternate, even for a single alternate, so this is the
    // site's alternate count.
    const int alts = int(w.mleCounts.size());
    for (int a = 0; a < alts; ++a) {
        // Equal counts need no further check; a difference is accepted only as a tie, checked
        // below.
        if (got.mleCounts[size_t(a)] == w.mleCounts[size_t(a)]) continue;
        // A tie: the reference likelihoods of both counts agree within the tolerance.
        std::vector<acref::Biallelic> used;
        // Rebuilds the sample set that the reference used for alternate a+1. Uninformative samples
        // are dropped. With one alternate the raw values are kept. Otherwise the values are
        // reduced to copies of that alternate, and outside diploid sites the reduced row must
        // itself be informative.
        for (const auto& s : samples) {
            if (!acref::informative(s.values)) continue;
            auto r = alts == 1 ? s.values
                               : acref::reduce(s.values, s.ploidy, alts + 1, a + 1, diploid);
            if (acref::informative(r) || diploid) used.push_back({s.ploidy, r});
        }
        // Enumerates L(k) over those samples; both counts are acceptable when their likelihoods
        // agree within kTol.
        const auto L = acref::bruteLikelihoods(used);
        EXPECT_NEAR(L[size_t(got.mleCounts[size_t(a)])], L[size_t(w.mleCounts[size_t(a)])], kTol)
            << "alternate " << a;
    }
    // With one alternate the reference gives exactly 0 or -1000000, so no tolerance is needed.
    if (alts == 1) {
        EXPECT_EQ(got.log10PAltAbsent[0], w.log10PAltAbsent[0]);
        return;
    }
    // Keys are minus the posterior of presence, so sorted index 0 is the alternate most likely
    // present, and index r carries the absence value computed with prior (r+1) x p1. An alternate
    // may take any index whose key is within kTol of its own; e.g. keys 2.0 and 2.0005 may take
    // either index.
    std::vector<double> sorted = want.keys;
    std::sort(sorted.begin(), sorted.end());
    for (int a = 0; a < alts; ++a) {
        bool matched = false;
        for (int rank = 0; rank < alts; ++rank)
            if (std::fabs(sorted[size_t(rank)] - want.keys[size_t(a)]) <= kTol &&
                std::fabs(got.log10PAltAbsent[size_t(a)] -
                          want.absentByRank[size_t(a)][size_t(rank)]) <= kTol)
                matched = true;
        EXPECT_TRUE(matched) << "alternate " << a << " absent " << got.log10PAltAbsent[size_t(a)];
    }
    (void)priors;
}

// A random sample: empty, all zero, nearly flat, or a likely genotype at 0 and the others
// some log10 units below.
SampleLikelihoods randomSample(std::mt19937& rng, int ploidy, int alleles) {
    SampleLikelihoods s;
    s.ploidy = ploidy;
    const size_t g = size_t(GenotypeAlleleCounts::genotypeCount(ploidy, alleles));
    // Ten kinds: 0 empty, 1 all zero, 2 flat at -0.01, 3 to 9 random. The flat row's sum, -0.01
    // per genotype, decides whether the reference sees it as informative: 6 diploid genotypes give
    // -0.06 and it is dropped, while 35 tetraploid four-allele genotypes give -0.35 and it is
    // kept.
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_real_distribution<double> below(0.0, 6.0);
    switch (kind(rng)) {
    case 0:
        return s;
    case 1:
        s.values.assign(g, 0.0);
        return s;
    case 2:
        s.values.assign(g, -0.01);
        return s;
    default:
        s.values.resize(g);
        // Each value is drawn from [0, 6) and negated, then one random genotype is set to 0, so
        // the row's maximum is 0; g is at least 2 here because ploidy is at least 1 and there are
        // at least two alleles.
        for (double& v : s.values) v = -below(rng);
        s.values[std::uniform_int_distribution<size_t>(0, g - 1)(rng)] = 0.0;
        return s;
    }
}

TEST(AlleleCountTest, RandomSitesMatchEnumerationOfEveryAssignment) {
    // A fixed seed makes a failing round reproducible from its trace.
    std::mt19937 rng(20261213);
    for (int round = 0; round < 400; ++round) {
        // Even rounds use the diploid core through compute; odd rounds mix ploidies 1 to 4 through
        // computeOmniploid. The same flag tells the reference to use exact sums in its reduction
        // and to give uninformative samples a flat row in the final pass.
        const bool diploid = round % 2 == 0;
        // 1 to 3 alternates and 1 to 6 samples per round.
        const int alts = 1 + int(rng() % 3);
        const int n = 1 + int(rng() % 6);
        std::vector<SampleLikelihoods> samples;
        int chromosomes = 0;
        for (int j = 0; j < n; ++j) {
            const int ploidy = diploid ? 2 : 1 + int(rng() % 4);
            samples.push_back(randomSample(rng, ploidy, alts + 1));
            chromosomes += ploidy;
        }
        const std::vector<double> priors = priorsFor(chromosomes);
        SCOPED_TRACE(describe(alts, samples));
        AlleleCount got;
        if (diploid)
            AlleleCount::compute(alts, samples, priors, got);
        else
            AlleleCount::computeOmniploid(alts, samples, priors, got);
        expectMatches(got, acref::site(alts, samples, priors, diploid), samples, priors, diploid);
    }
}

// Three samples made from the simulated BAM (all reads, and two subsets), called by
// bcftools mpileup; every site with an alternate allele, <*> included as one.
TEST(AlleleCountTest, MpileupLikelihoodsMatchEnumeration) {
    ASSERT_TRUE(hxtest::haveTool("samtools")) << "no samtools";
    ASSERT_TRUE(hxtest::haveTool("bcftools")) << "no bcftools";
    hxtest::TempDir dir;
    const std::string bam = hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam"));
    const std::string ref = hxtest::shellQuote(hxtest::dataPath("sim/ref.fa"));
    std::string script = "set -e; cd " + hxtest::shellQuote(dir.path()) + "; ";
    // Each entry is a samtools view -s argument: a seed and a fraction of the reads to keep, e.g.
    // 7.6 keeps about 0.6 under seed 7. The empty entry keeps every read.
    const char* subsets[] = {"", "-s 7.6", "-s 11.4"};
    for (int i = 0; i < 3; ++i) {
        const std::string s = "S" + std::to_string(i + 1);
        // Each subset gets its own read group and sample name, so the merged BAM yields three PL
        // columns per site.
        script += "samtools view -b " + std::string(subsets[i]) + " " + bam +
                  " chr20_30M:1-150000 | samtools addreplacerg -r '@RG\\tID:" + s + "\\tSM:" + s +
                  "' -o " + s + ".bam - ; ";
    }
    // Keeps sites with more than one ALT entry and prints the ALT field, then each sample's PL,
    // tab separated.
    script += "samtools merge -f m.bam S1.bam S2.bam S3.bam; samtools index m.bam; "
              "bcftools mpileup -Ou -f " + ref + " -r chr20_30M:1-150000 m.bam 2>/dev/null | "
              "bcftools view -i 'N_ALT>1' | bcftools query -f '%ALT[\\t%PL]\\n'";
    hxtest::CommandResult r = hxtest::run(script);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int sites = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string alt, pl;
        fields >> alt;
        // One alternate per comma-separated ALT entry, e.g. "A,<*>" gives 2.
        const int alts = int(std::count(alt.begin(), alt.end(), ',')) + 1;
        std::vector<SampleLikelihoods> samples;
        while (fields >> pl) {
            SampleLikelihoods s;
            std::istringstream values(pl);
            // PL is phred scaled, so log10 likelihood = -PL/10; e.g. PL 30 becomes -3.0.
            for (std::string v; std::getline(values, v, ',');) s.values.push_back(-std::stod(v) / 10);
            samples.push_back(s);
        }
        ASSERT_EQ(samples.size(), 3u) << line;
        // Three diploid samples give six chromosomes.
        const std::vector<double> priors = priorsFor(6);
        SCOPED_TRACE(line);
        AlleleCount got;
        AlleleCount::compute(alts, samples, priors, got);
        expectMatches(got, acref::site(alts, samples, priors, true), samples, priors, true);
        ++sites;
    }
    // Guards against a pipeline that silently yields few or no sites.
    EXPECT_GT(sites, 20);
}

// Serializes the sites for the Python reference as
// {"alts":..,"alphas":[..],"samples":[[ploidy,[values]],..]}. Seventeen digits let each double
// round-trip. Infinities are written as the -Infinity and Infinity tokens that Python's json
// module accepts.
std::string toJson(int alts, const std::vector<double>& alphas,
                   const std::vector<SampleLikelihoods>& samples) {
    std::ostringstream os;
    os.precision(17);
    os << "{\"alts\":" << alts << ",\"alphas\":[";
    for (size_t i = 0; i < alphas.size(); ++i) os << (i ? "," : "") << alphas[i];
    os << "],\"samples\":[";
    for (size_t j = 0; j < samples.size(); ++j) {
        os << (j ? "," : "") << "[" << samples[j].ploidy << ",[";
        for (size_t i = 0; i < samples[j].values.size(); ++i) {
            const double v = samples[j].values[i];
            os << (i ? "," : "");
            if (std::isinf(v)) os << (v < 0 ? "-Infinity" : "Infinity");
            else os << v;
        }
        os << "]]";
    }
    os << "]}";
    return os.str();
}

// Random sites and the model's own cases against the numpy reference of the EM loop.
TEST(AlleleCountTest, MultinomialMatchesNumpyReference) {
    struct Site {
        int alts;
        std::vector<SampleLikelihoods> samples;
    };
    // Index 0 is a clear heterozygote, checked below to settle at one copy; index 1 has a hom-alt
    // sample whose other genotypes are -infinity, checked below to give an absence of exactly
    // -infinity.
    std::vector<Site> sites = {{1, {{2, {-20, 0, -20}}}},  // one pass settles at one ALT copy
                               {1, {{2, {-kInfinity, -kInfinity, 0}}, {2, {0, -3, -6}}}}};
    // Sixty random sites with ploidy 1 to 3 and 1 to 3 alternates after the two hand-made ones.
    std::mt19937 rng(77);
    for (int i = 0; i < 60; ++i) {
        const int alts = 1 + int(rng() % 3);
        Site site{alts, {}};
        const int n = 1 + int(rng() % 6);
        for (int j = 0; j < n; ++j)
            site.samples.push_back(randomSample(rng, 1 + int(rng() % 3), alts + 1));
        sites.push_back(site);
    }
    std::string json = "[";
    std::vector<std::vector<double>> alphas;
    for (size_t i = 0; i < sites.size(); ++i) {
        VariantCallAlgo::Priors priors;
        VariantCallAlgo::multinomialPriors(priors, VariantCallAlgo::MULTINOMIAL);
        // Dirichlet-style weights: alpha0 for the reference allele and alphaSnp for every
        // alternate, one per allele.
        std::vector<double> a(size_t(sites[i].alts) + 1, priors.alphaSnp);
        a[0] = priors.alpha0;
        alphas.push_back(a);
        json += (i ? "," : "") + toJson(sites[i].alts, a, sites[i].samples);
    }
    json += "]";
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("sites.json"), json);
    // Each site is one element of a single JSON array on stdin, and the script answers with one
    // line per site in the same order.
    const hxtest::CommandResult r = hxtest::run(
        "/usr/bin/python3 " + hxtest::shellQuote(hxtest::dataPath("../algo/vcall/multinomial_reference.py")) +
        " < " + hxtest::shellQuote(dir.file("sites.json")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    // Each line holds one MLE count per alternate, one absence value per alternate, then the
    // likelihood and posterior pairs. Values are read as strings so that std::stod can parse
    // infinity spellings.
    for (size_t i = 0; i < sites.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        SCOPED_TRACE(describe(sites[i].alts, sites[i].samples) + " -> " + line);
        std::istringstream fields(line);
        AlleleCount got;
        AlleleCount::computeMultinomial(sites[i].alts, sites[i].samples, alphas[i], got);
        for (int a = 0; a < sites[i].alts; ++a) {
            int mle;
            fields >> mle;
            EXPECT_EQ(got.mleCounts.at(size_t(a)), mle);
        }
        // An infinite expectation must match exactly, because a tolerance test against infinity
        // does not work as a distance.
        auto near = [](double got, double want) {
            if (std::isinf(want)) EXPECT_EQ(got, want);
            else EXPECT_NEAR(got, want, kTol);
        };
        for (int a = 0; a < sites[i].alts; ++a) {
            std::string v;
            fields >> v;
            near(got.log10PAltAbsent.at(size_t(a)), std::stod(v));
        }
        std::string lik0, likgt0, post0, postgt0;
        fields >> lik0 >> likgt0 >> post0 >> postgt0;
        near(got.log10LikelihoodAC0, std::stod(lik0));
        near(got.log10LikelihoodACgt0, std::stod(likgt0));
        near(got.log10PosteriorAC0, std::stod(post0));
        near(got.log10PosteriorACgt0, std::stod(postgt0));
        if (i == 0) { EXPECT_EQ(got.mleCounts, std::vector<int>{1}); }
        if (i == 1) { EXPECT_EQ(got.log10PAltAbsent[0], -kInfinity); }
    }
}

// Likelihoods that are NaN or all -infinity give a NaN difference; the loop still ends.
TEST(AlleleCountTest, MultinomialEndsOnNanDifference) {
    // The first sample's rows are all NaN or all -infinity; the second clearly favours no
    // alternate copy, so the count must still come out as 0 once the loop stops.
    const std::vector<double> alphas = {10, 0.01};
    for (double v : {std::nan(""), -kInfinity}) {
        AlleleCount r;
        AlleleCount::computeMultinomial(1, {{2, {v, v, v}}, {2, {0, -5, -9}}}, alphas, r);
        EXPECT_EQ(r.mleCounts, std::vector<int>{0});
    }
}

TEST(AlleleCountTest, EdgeCasesOfTheExactCores) {
    // Equal priors for 0, 1 and 2 copies of a single diploid sample.
    const std::vector<double> flat = {std::log10(1.0 / 3), std::log10(1.0 / 3), std::log10(1.0 / 3)};
    AlleleCount r;
    // A clear hom-ref sample: the pass stops after k = 1.
    AlleleCount::compute(1, {{2, {0, -10, -20}}}, flat, r);
    EXPECT_EQ(r.mleCounts, std::vector<int>{0});
    // L(1) = log10(2 x 10^-10 / C(2,1)) = -10 is already 10 below L(0) = 0, past the stop at 6
    // below the best, so only k = 1 enters the ACgt0 sum. Normalizing against 0 moves it by about
    // 4e-11.
    EXPECT_NEAR(r.log10LikelihoodACgt0, -10, 1e-6);
    // The posterior favours zero copies, so the alternate's absence is 0.
    EXPECT_EQ(r.log10PAltAbsent, std::vector<double>{0});
    // Two equal maxima: the smaller count.
    AlleleCount::compute(1, {{2, {0, -5, 0}}}, flat, r);
    EXPECT_EQ(r.mleCounts, std::vector<int>{0});
    // No used sample: only k = 0.
    for (const auto& samples : std::vector<std::vector<SampleLikelihoods>>{{}, {{2, {}}}, {{2, {0, 0, 0}}}}) {
        AlleleCount::compute(1, samples, flat, r);
        EXPECT_EQ(r.log10LikelihoodACgt0, -1000000.0);
        EXPECT_EQ(r.log10LikelihoodAC0, 0.0);
    }
    // Refilled from scratch on every call.
    r.mleCounts = {7, 7, 7};
    // A triploid row peaking at one copy; the stale three-entry result must shrink to one entry.
    AlleleCount::computeOmniploid(1, {{3, {-3, 0, -3, -9}}}, priorsFor(3), r);
    EXPECT_EQ(r.mleCounts, std::vector<int>{1});
}

// Many diploid samples: the linear-space core against the pass over L(k) multiplied out in
// log space with exact sums. It must match within 1e-6 where it takes a site and refuse
// the sites where its values would underflow (PL 0 against 10000s); there the log-space
// core answers.
TEST(AlleleCountTest, LinearCoreAgainstExactLogSpaceSums) {
    struct Case {
        const char* name;
        bool linear;  // the linear core takes the site
        std::vector<double> (*sample)(std::mt19937&, int j);
    };
    const Case cases[] = {
        {"mostly hom-ref, PLs up to 255", true,
         [](std::mt19937& rng, int j) {
             const int depth = 3 + int(rng() % 28);
             const int alt = j % 50 == 0 ? 2 : j % 7 == 0 ? 1 : 0;
             std::vector<double> g(3);
             for (int m = 0; m < 3; ++m)
                 g[size_t(m)] = -std::min(25.5, std::round(std::abs(m - alt) * depth * 3.0) / 10);
             return g;
         }},
        {"hom-alt everywhere, PLs up to 300", true,
         [](std::mt19937& rng, int) {
             // Reference PL 210 to 300 against alternate PL 0.
             return std::vector<double>{-30.0 + double(rng() % 10), -15.0, 0.0};
         }},
        {"hom-alt everywhere, PLs up to 800", false,
         [](std::mt19937& rng, int) {
             // Reference PL 710 to 800, beyond what the linear core takes.
             return std::vector<double>{-80.0 + double(rng() % 10), -40.0, 0.0};
         }},
        {"PL 0 against 10000s", false,
         [](std::mt19937& rng, int j) {
             // big runs from -1999 to -1000; every third sample is hom-alt and the rest hom-ref.
             const double big = -1000.0 - double(rng() % 1000);
             return j % 3 == 0 ? std::vector<double>{big, big / 2, 0.0}
                               : std::vector<double>{0.0, big, 2 * big};
         }},
    };
    // 1000 diploid samples, so priors span 2000 chromosomes.
    const int n = 1000;
    const std::vector<double> priors = priorsFor(2 * n);
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<acref::Biallelic> used;
        std::vector<SampleLikelihoods> samples;
        std::vector<double> g;
        for (int j = 0; j < n; ++j) {
            samples.push_back({2, c.sample(rng, j)});
            used.push_back({2, samples.back().values});
            // g holds all samples' three values back to back, the flat layout the cores read.
            g.insert(g.end(), samples.back().values.begin(), samples.back().values.end());
        }
        const acref::Pass want =
            acref::passOver(acref::diploidPolynomialLikelihoods(used), priors);
        AlleleCount linear, baseline, got;
        // Both core variants, the second with its trailing flag set, must report whether they took
        // the site exactly as the case expects.
        ASSERT_EQ(allele_count::diploidLinearCore(g.data(), n, priors, linear), c.linear);
        ASSERT_EQ(allele_count::diploidLinearCore(g.data(), n, priors, baseline, true), c.linear);
        AlleleCount::compute(1, samples, priors, got);
        const double tol = c.linear ? 1e-6 : kTol;
        for (const AlleleCount* r : {&got, &linear, &baseline}) {
            // When the linear core refuses, its outputs are not meaningful; only compute's result
            // is checked.
            if (!c.linear && r != &got) continue;
            EXPECT_NEAR(r->log10LikelihoodAC0, want.result.log10LikelihoodAC0, tol);
            EXPECT_NEAR(r->log10LikelihoodACgt0, want.result.log10LikelihoodACgt0, tol);
            EXPECT_NEAR(r->log10PosteriorAC0, want.result.log10PosteriorAC0, tol);
            EXPECT_NEAR(r->log10PosteriorACgt0, want.result.log10PosteriorACgt0, tol);
            EXPECT_EQ(r->mleCounts, want.result.mleCounts);
            EXPECT_EQ(r->log10PAltAbsent, want.result.log10PAltAbsent);
        }
        // On a refused site compute must equal the log-space core exactly, so both are expected to
        // give the same answer there.
        if (!c.linear) {
            AlleleCount logCore;
            allele_count::diploidLogCore(g.data(), n, priors, logCore);
            EXPECT_EQ(got.log10PosteriorAC0, logCore.log10PosteriorAC0);
            EXPECT_EQ(got.mleCounts, logCore.mleCounts);
        }
    }
}

// Three alleles: the alternate more likely present gets prior 1 x p1, the other 2 x p1, so
// swapping the ALTs swaps the results.
TEST(AlleleCountTest, AlternatesRankedByPresence) {
    // Two diploid samples, four chromosomes.
    const std::vector<double> priors = priorsFor(4);
    // 0/0 0/1 1/1 0/2 1/2 2/2: sample one carries ALT 1, sample two weakly carries ALT 2.
    const std::vector<SampleLikelihoods> site = {{2, {-9, 0, -9, -9, -9, -9}},
                                                 {2, {0, -9, -9, -0.5, -9, -9}}};
    const std::vector<SampleLikelihoods> swapped = {{2, {-9, -9, -9, 0, -9, -9}},
                                                    {2, {0, -0.5, -9, -9, -9, -9}}};
    AlleleCount a, b;
    AlleleCount::compute(2, site, priors, a);
    AlleleCount::compute(2, swapped, priors, b);
    EXPECT_EQ(a.mleCounts, (std::vector<int>{1, 0}));
    EXPECT_EQ(b.mleCounts, (std::vector<int>{0, 1}));
    // Swapping the ALTs must swap the per-alternate values, while the site-level posterior stays
    // the same.
    EXPECT_NEAR(a.log10PAltAbsent[0], b.log10PAltAbsent[1], 1e-9);
    EXPECT_NEAR(a.log10PAltAbsent[1], b.log10PAltAbsent[0], 1e-9);
    EXPECT_NEAR(a.log10PosteriorAC0, b.log10PosteriorAC0, 1e-9);
    // Equal keys keep ALT order: identical alternates get ranks 1 and 2 in that order.
    const std::vector<SampleLikelihoods> twins = {{2, {-9, 0, -9, 0, -9, -9}}};
    AlleleCount::compute(2, twins, priors, a);
    EXPECT_GT(a.log10PAltAbsent[1], a.log10PAltAbsent[0]);
}

TEST(GenotypeAlleleCountsTest, VcfOrderAndIndex) {
    // First argument is the alternate count, second the ploidy: two alternates, diploid, so three
    // alleles and six genotypes.
    GenotypeAlleleCounts g(2, 2);
    std::vector<std::vector<int>> seen;
    do {
        // recalc on a copy must rebuild the same index that next() kept while stepping.
        GenotypeAlleleCounts copy = g;
        copy.recalc();
        EXPECT_EQ(copy.index, g.index);
        seen.push_back(g.counts);
    } while (g.next());
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{
                        {2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}}));
    // Any ploidy: the enumeration and the reference's sorted allele lists agree.
    for (int ploidy = 1; ploidy <= 4; ++ploidy) {
        // Three alternates means four alleles, matching the reference's genotypes(ploidy, 4).
        GenotypeAlleleCounts h(3, ploidy);
        std::vector<std::vector<int>> all;
        do all.push_back(h.counts);
        while (h.next());
        EXPECT_EQ(all, acref::genotypes(ploidy, 4));
        EXPECT_EQ(int(all.size()), int(GenotypeAlleleCounts::genotypeCount(ploidy, 4)));
    }
    struct Case {
        std::vector<int> counts;
        int ploidy, index;
    } cases[] = {{{1, 1, 0}, 2, 1}, {{0, 0, 2}, 2, 5}, {{0, 0, 0}, 0, 9}, {{}, 0, 9}};
    for (const Case& c : cases) {
        GenotypeAlleleCounts g(2, 2);
        g.counts = c.counts;
        g.index = 9;
        g.recalc();
        EXPECT_EQ(g.ploidy, c.ploidy);
        EXPECT_EQ(g.index, c.index);
    }
    // A negative alternate count gives no counts, and a zero ploidy gives index -1.
    EXPECT_EQ(GenotypeAlleleCounts(-1, 0).counts.size(), 0u);
    EXPECT_EQ(GenotypeAlleleCounts(1, 0).index, -1);
}

}  // namespace
