// The pair-HMM side of both repeat error models: reads of a repeat with lo..hi copies,
// flanked by digits that match only each other, scored against the haplotype with the
// reference copy count. Under given insertion and deletion caps their normalised
// likelihoods predict how often a read shows each copy count; a hill climb over the caps
// makes the prediction fit an observed spread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/Allele.h"
#include "algo/vcall/PairHMM.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

// Caps the pair-HMM accepts in the climb.
constexpr int kMinStutterCap = 10;
constexpr int kMaxStutterCap = 254;

// One simulated read: borrowed bases and qualities, mapping quality 254, placed at 0.
class StutterSimRead : public Read {
public:
    StutterSimRead(const std::string& sequence, const uint8_t* qualities);
};

class StutterSimulator {
public:
    // Reads of lo..hi copies (lo >= 0) of unit; the haplotype has `copies` copies.
    StutterSimulator(const std::string& unit, int copies, int lo, int hi);
    ~StutterSimulator();
    StutterSimulator(const StutterSimulator&) = delete;
    StutterSimulator& operator=(const StutterSimulator&) = delete;

    // hi - lo + 1 probabilities, one per copy count; false (out untouched) when a cap lies
    // outside 10-254.
    bool predict(int insCap, int delCap, std::vector<double>& out) const;

    // Error of a prediction, lower is better.
    using ErrorFunction = std::function<double(const std::vector<double>&)>;
    // From caps inside 10-254, steps ins - 1, ins + 1, del - 1, del + 1 (the first of the
    // strictly best on a tie) while a step lowers the error; returns the final error.
    double fit(int& insCap, int& delCap, const ErrorFunction& error) const;

    int lo() const { return lo_; }
    int hi() const { return hi_; }

private:
    std::unique_ptr<PairHMM> hmm_;
    std::vector<uint8_t> qualities_;
    std::vector<std::string> sequences_;
    std::vector<std::unique_ptr<StutterSimRead>> reads_;
    std::vector<ReadClip> clips_;
    std::vector<Allele> alleles_;
    int lo_;
    int hi_;
};

// The fixed-point estimate of the per-copy insertion and deletion rates from the one-copy
// insertion and deletion counts, over `trials` = copies x unit length x reads:
// x' = a / (trials (1 - x - y - c x)^(copies - 1)) with c = 0.1^unitLength, and likewise y'.
struct StutterRates {
    double ins;
    double del;
};
StutterRates estimateStutterRates(double oneCopyIns, double oneCopyDel, double trials,
                                  int copies, int unitLength);

// A Phred value rounded half away from zero and held to 10-254; a value that is not finite
// or leaves the 32-bit range counts as below 10.
int stutterCap(double phred);
