// Shared by the pair-HMM tests: an independent textbook forward algorithm in extended
// precision, a pass-through likelihood model, and generators of reads and haplotypes.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "StringRead.h"
#include "algo/vcall/PairHMM.h"
#include "algo/vcall/PairHMMEngine.h"
#include "algo/vcall/PairHMMModel.h"

namespace phmmtest {

// The AVX names run the widest kernel the processor has; a suffix "_avx" or "_avx2" builds
// the engine as for a processor without AVX2 or without AVX-512, which runs the older ones.
const std::vector<std::string> kEngineVariants = {
    "drh",        "frh",         "dhr",         "fhr",         "drhsse",
    "frhsse",     "dhrsse",      "fhrsse",      "drhavx",      "frhavx",
    "dhravx",     "fhravx",      "drhavx_avx",  "frhavx_avx",  "dhravx_avx",
    "fhravx_avx", "drhavx_avx2", "frhavx_avx2", "dhravx_avx2", "fhravx_avx2"};

inline std::string engineName(const std::string& variant) {
    return variant.substr(0, variant.find('_'));
}

inline CpuFeatures featuresFor(const std::string& variant) {
    CpuFeatures cpu = cpuFeatures();
    const std::string suffix = variant.substr(engineName(variant).size());
    if (suffix == "_avx") cpu.avx2 = cpu.fma = false;
    if (suffix == "_avx" || suffix == "_avx2") cpu.avx512f = false;
    return cpu;
}

inline PairHMM::Engine* createEngineVariant(const std::string& variant) {
    return createPairHMMEngine(engineName(variant).c_str(), featuresFor(variant));
}

inline bool engineRuns(const std::string& variant) {
    const std::string name = engineName(variant);
    if (name.find("avx") != std::string::npos)
        return cpuHasAvx() && (variant.find("_avx2") == std::string::npos ||
                               (cpuFeatures().avx2 && cpuFeatures().fma));
    if (name.find("sse") != std::string::npos) return cpuHasSse41();
    return true;
}

inline long double phred(int q) { return std::pow(10.0L, -q / 10.0L); }

// log10 P(read | haplotype): paths start anywhere on the haplotype with weight 1/L and end
// anywhere after the last read base in the match or insertion state.
inline double referenceLog10(const std::string& read, const std::vector<uint8_t>& bq,
                             const std::vector<uint8_t>& iq, const std::vector<uint8_t>& dq,
                             uint8_t gcp, const std::string& hap) {
    const size_t R = read.size(), L = hap.size();
    // Rows i - 1 and i of the three matrices.
    std::vector<long double> M(L + 1, 0), X(L + 1, 0), Y(L + 1, 1.0L / L);
    std::vector<long double> M1(L + 1), X1(L + 1), Y1(L + 1);
    for (size_t i = 1; i <= R; ++i) {
        const size_t p = i - 1;
        const int lo = std::min(iq[p], dq[p]), hi = std::max(iq[p], dq[p]);
        const long double gapSum = phred(lo) + (hi - lo > 80 ? 0 : phred(hi));
        const long double mm = gapSum >= 1 ? 0 : 1 - gapSum;
        const long double gapExt = phred(gcp), gapEnd = 1 - gapExt;
        const long double ins = phred(iq[p]), del = phred(dq[p]);
        const long double pMatch = 1 - phred(bq[p]), pMis = phred(bq[p]) / 3;
        const char r = read[p];
        M1[0] = X1[0] = Y1[0] = 0;
        for (size_t j = 1; j <= L; ++j) {
            const char h = hap[j - 1];
            const long double prior = (r == h || r == 'N' || h == 'N') ? pMatch : pMis;
            M1[j] = prior * (mm * M[j - 1] + gapEnd * (X[j - 1] + Y[j - 1]));
            X1[j] = ins * M[j] + gapExt * X[j];
            Y1[j] = del * M1[j - 1] + gapExt * Y1[j - 1];
        }
        M.swap(M1);
        X.swap(X1);
        Y.swap(Y1);
    }
    long double sum = 0;
    for (size_t j = 1; j <= L; ++j) sum += M[j] + X[j];
    return static_cast<double>(std::log10(sum));
}

// A read whose clip is the whole read, with its own insertion and deletion qualities.
struct TestRead {
    StringRead read;
    uint8_t gcp = 10;
};

// Hands the engine the read's raw qualities; leaves rows as computed.
class RawQualityModel : public PairHMM::Model {
public:
    explicit RawQualityModel(uint8_t gcp = 10) : gcp_(gcp) {}
    bool setParam(const std::map<std::string, double>&) override { return true; }
    int32_t scratchSize(int32_t) const override { return 0; }
    void prepareRead(const ReadClip& clip, PairHMM::Engine& engine, bool) const override {
        const Read& r = *clip.read;
        for (int32_t i = 0; i < clip.length(); ++i) {
            const int32_t p = clip.soff + i;
            engine.setPosition(clip.length(), static_cast<uint32_t>(i), r.getQuals()[p],
                               static_cast<uint8_t>(r.getInsQuals()[p] - 33),
                               static_cast<uint8_t>(r.getDelQuals()[p] - 33), gcp_);
        }
    }
    double finishRead(const ReadClip&, double*, int32_t, int32_t) const override {
        ++finished;
        return 0;
    }
    mutable int finished = 0;

private:
    uint8_t gcp_;
};

inline std::vector<uint8_t> qualsOf(const std::string& chars) {
    std::vector<uint8_t> q;
    for (char c : chars) q.push_back(static_cast<uint8_t>(c - 33));
    return q;
}

// The reference value of a clip under RawQualityModel.
inline double referenceFor(const ReadClip& clip, const std::string& hap, uint8_t gcp = 10) {
    const Read& r = *clip.read;
    auto cut = [&](const char* s) { return std::string(s + clip.soff, size_t(clip.length())); };
    std::vector<uint8_t> bq(r.getQuals() + clip.soff, r.getQuals() + clip.eoff);
    return referenceLog10(cut(r.getBases()), bq, qualsOf(cut(r.getInsQuals())),
                          qualsOf(cut(r.getDelQuals())), gcp, hap);
}

class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    std::string randomBases(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "ACGT"[uniform(0, 3)];
        return s;
    }

    // Tandem repeats of short units with the odd random base between them.
    std::string repetitiveBases(int n) {
        std::string s;
        while (static_cast<int>(s.size()) < n) {
            std::string unit = randomBases(uniform(1, 4));
            for (int k = uniform(3, 12); k > 0; --k) s += unit;
            if (chance(0.5)) s += randomBases(uniform(1, 3));
        }
        s.resize(n);
        return s;
    }

    // The haplotype with a substitution, insertion or deletion near `pos`.
    std::string mutate(const std::string& hap, int pos) {
        std::string h = hap;
        switch (uniform(0, 2)) {
            case 0:
                h[pos] = "ACGT"[(std::string("ACGT").find(h[pos]) + 1) % 4];
                break;
            case 1:
                h.insert(pos, randomBases(uniform(1, 4)));
                break;
            default:
                h.erase(pos, uniform(1, 3));
                break;
        }
        return h;
    }

    // A read of `len` bases from `source` (from a random offset when it fits) with errors at
    // the given rate, and random qualities.
    void fillRead(TestRead& t, const std::string& source, int len, double errorRate) {
        StringRead& r = t.read;
        r.readName = "read" + std::to_string(counter_++);
        int start = static_cast<int>(source.size()) > len
                        ? uniform(0, static_cast<int>(source.size()) - len)
                        : 0;
        r.seq = source.substr(start, len);
        while (static_cast<int>(r.seq.size()) < len) r.seq += randomBases(1);
        for (char& b : r.seq)
            if (chance(errorRate)) b = "ACGT"[uniform(0, 3)];
        r.baseQuals.clear();
        r.insText.clear();
        r.delText.clear();
        for (int i = 0; i < len; ++i) {
            r.baseQuals.push_back(static_cast<uint8_t>(uniform(8, 40)));
            r.insText += static_cast<char>(33 + uniform(20, 50));
            r.delText += static_cast<char>(33 + uniform(20, 50));
        }
        r.sync();
    }

private:
    std::mt19937 rng_;
    int counter_ = 0;
};

inline std::vector<ReadClip> wholeClips(const std::vector<TestRead>& reads) {
    std::vector<ReadClip> clips;
    for (const TestRead& t : reads) {
        ReadClip c;
        c.read = &t.read;
        c.soff = 0;
        c.eoff = t.read.len;
        clips.push_back(c);
    }
    return clips;
}

// Alleles pointing into the haplotypes, which must outlive them.
std::vector<Allele> allelesOf(std::vector<std::string>&& haps, int refIndex = 0) = delete;
inline std::vector<Allele> allelesOf(const std::vector<std::string>& haps, int refIndex = 0) {
    std::vector<Allele> alleles;
    for (size_t a = 0; a < haps.size(); ++a)
        alleles.push_back({haps[a].data(), static_cast<int32_t>(haps[a].size()),
                           static_cast<int32_t>(a) == refIndex});
    return alleles;
}

}  // namespace phmmtest
