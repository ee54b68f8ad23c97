/*
 * Predicts how observed copy counts spread for a repeat by scoring simulated reads against one
 * haplotype with the pair-HMM. It also fits the HMM's insertion and deletion caps to an error
 * function. The constructor builds one read per copy count from lo to hi, plus the haplotype with
 * copies copies. predict sets the caps, scores every read and normalizes the results; fit moves
 * the caps one step at a time, calling predict at each step. estimateStutterRates turns one-copy
 * counts into rates, and stutterCap turns phred values into caps.
 */
#include "algo/demo/StutterSimulator.h"

#include <cmath>
#include <limits>
#include <map>

#include "base/Exception.h"
#include "base/Log10Math.h"

namespace {

constexpr uint8_t kSimQuality = 40;
constexpr uint8_t kSimMapQual = 254;
const char kLeftFlank[] = "012345";
const char kRightFlank[] = "543210";
constexpr int kFlank = 6;

}  // namespace

// The read points at the sequence's bytes and at the shared quality buffer, so both must outlive
// it.
StutterSimRead::StutterSimRead(const std::string& sequence, const uint8_t* qualities) {
    bases = sequence.data();
    quals = qualities;
    len = int32_t(sequence.size());
    mapq = kSimMapQual;
    pos = 0;
    end = len;
}

StutterSimulator::StutterSimulator(const std::string& unit, int copies, int lo, int hi)
    : hmm_(std::make_unique<PairHMM>(0)), lo_(lo), hi_(hi) {
    if (lo < 0 || lo > copies || copies > hi)
        throw InvalidArgument(formatMessage("stutter simulation of %s: bad copy range %d-%d-%d",
                                            unit.c_str(), lo, copies, hi));
    // One quality buffer long enough for the longest sequence serves every read: unit AC with hi
    // 12 gives 24 + 12 = 36 entries.
    qualities_.assign(unit.size() * size_t(hi) + 2 * kFlank, kSimQuality);
    for (int f = lo; f <= hi; ++f) {
        std::string s(kLeftFlank);
        for (int i = 0; i < f; ++i) s += unit;
        s += kRightFlank;
        sequences_.push_back(std::move(s));
    }
    // Reads and clips point into the sequences, which no longer move.
    for (const std::string& s : sequences_) {
        reads_.push_back(std::make_unique<StutterSimRead>(s, qualities_.data()));
        ReadClip clip;
        clip.read = reads_.back().get();
        clip.soff = 0;
        clip.eoff = int32_t(s.size());
        clip.sloc = 0;
        clip.eloc = uint32_t(s.size());
        clip.alignedStart = 0;
        clip.alignedEnd = uint32_t(s.size());
        clips_.push_back(clip);
    }
    // The index is copies - lo because sequences_ starts at lo copies.
    const std::string& haplotype = sequences_[size_t(copies - lo)];
    alleles_.push_back(Allele{haplotype.data(), int32_t(haplotype.size()), 1});
}

StutterSimulator::~StutterSimulator() = default;

bool StutterSimulator::predict(int insCap, int delCap, std::vector<double>& out) const {
    if (insCap < kMinStutterCap || insCap > kMaxStutterCap || delCap < kMinStutterCap ||
        delCap > kMaxStutterCap)
        return false;
    const std::map<std::string, double> params = {
        {"insQualCap", double(insCap)},
        {"delQualCap", double(delCap)},
        {"filterPoorlyModeledRead", 0.0},
    };
    if (!hmm_->setParam(params))
        throw RuntimeError("stutter simulation: the pair-HMM refused its gap caps");
    const size_t n = clips_.size();
    out.assign(n, 0.0);
    // Each read gets a log10 likelihood against the single haplotype. Once turned into linear
    // values and divided by their sum, out[i] becomes the share for lo + i copies.
    computeReadLikelihoods(*hmm_, clips_, alleles_, out.data(), 0, uint32_t(n), 0);
    double sum = 0;
    for (double& v : out) {
        v = pow10(v);
        sum += v;
    }
    for (double& v : out) v /= sum;
    return true;
}

double StutterSimulator::fit(int& insCap, int& delCap, const ErrorFunction& error) const {
    std::vector<double> predicted;
    if (!predict(insCap, delCap, predicted))
        throw InvalidArgument(formatMessage("stutter fit: start caps %d/%d outside %d-%d", insCap,
                                            delCap, kMinStutterCap, kMaxStutterCap));
    double best = error(predicted);
    // Each round tries one step up or down on either cap and skips steps outside the cap range. It
    // moves to the step with the lowest error if that beats the current best. The error strictly
    // falls on a finite grid, so the walk always ends.
    static const int kSteps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (;;) {
        int chosen = -1;
        for (int s = 0; s < 4; ++s) {
            if (!predict(insCap + kSteps[s][0], delCap + kSteps[s][1], predicted)) continue;
            const double e = error(predicted);
            if (e < best) {
                best = e;
                chosen = s;
            }
        }
        if (chosen < 0) return best;
        insCap += kSteps[chosen][0];
        delCap += kSteps[chosen][1];
    }
}

// Fixed-point iteration for per-copy insertion and deletion rates. Each rate is its one-copy count
// divided by trials times (1 - x - y - c times that rate) raised to copies - 1, with c =
// 0.1^unitLength. Starting from zero, the first round gives oneCopyIns / trials: 10 over 1000
// gives 0.01.
StutterRates estimateStutterRates(double oneCopyIns, double oneCopyDel, double trials,
                                  int copies, int unitLength) {
    const double c = std::pow(0.1, unitLength);
    const double e = copies - 1;
    double x = 0, y = 0;
    StutterRates next{0, 0};
    for (int round = 0; round < 100; ++round) {
        const double s = 1 - (x + y);
        next.ins = oneCopyIns / (trials * std::pow(s - c * x, e));
        next.del = oneCopyDel / (trials * std::pow(s - c * y, e));
        // Stops once both rates change by less than 0.1 percent. A zero count can never pass this
        // relative test, so the loop then runs all 100 rounds.
        if (std::fabs(next.ins - x) < 0.001 * next.ins && std::fabs(next.del - y) < 0.001 * next.del)
            break;
        x = next.ins;
        y = next.del;
    }
    return next;
}

int stutterCap(double phred) {
    const double r = std::round(phred);
    // NaN, infinity of either sign and values outside int32_t give the lowest cap, not the nearest
    // bound. Other values are rounded and then clamped, so 37.6 becomes 38 before clamping.
    if (!std::isfinite(r) || r < double(std::numeric_limits<int32_t>::min()) ||
        r > double(std::numeric_limits<int32_t>::max()))
        return kMinStutterCap;
    const int v = int(r);
    return v > kMaxStutterCap ? kMaxStutterCap : v < kMinStutterCap ? kMinStutterCap : v;
}
