// Neighbour and window features over a position-ordered list of one contig. Positions are
// compared as signed 64-bit numbers so that windows near the contig start keep their earlier
// records, and window sums are 64-bit so that large QUALs cannot wrap them.
#include <cmath>
#include <cstdint>

#include "algo/vmodel/DNAModelData.h"

namespace {

constexpr int32_t kAbsent = -999;
constexpr int64_t kWindowHalfWidths[4] = {20, 100, 200, 1000};
constexpr int kSummedValues = 6;

// Truncation toward zero to 32 bits; NaN or a value out of range gives INT32_MIN, as the
// processor's conversion does.
int32_t truncate32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return int32_t(v);
}

// A value in millionths for the window sums, truncated toward zero; NaN or a value out of the
// 64-bit range keeps the marker INT32_MIN.
int64_t microUnits(double v) {
    const double scaled = v * 1000 * 1000;
    if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0)) return INT32_MIN;
    return int64_t(scaled);
}

void windowTerms(const DNAModelData::VariantFeatures& r, int64_t terms[kSummedValues]) {
    terms[0] = microUnits(r.QUAL);
    terms[1] = microUnits(r.MQ);
    terms[2] = microUnits(r.NBQ);
    terms[3] = r.GQ;
    terms[4] = microUnits(r.ReadPosEndDist);
    terms[5] = microUnits(r.AD_diff_DP);
}

void addPreviousAndNext(std::vector<DNAModelData::VariantFeatures>& records) {
    const size_t n = records.size();
    for (size_t k = 0; k < n; ++k) {
        DNAModelData::VariantFeatures& r = records[k];
        const int64_t p = r.POS;
        const int64_t dPrev = k == 0 ? kAbsent : p - records[k - 1].POS;
        const int64_t dNext = k + 1 == n ? kAbsent : records[k + 1].POS - p;

        int32_t qPrev = kAbsent, mPrev = kAbsent, qNext = kAbsent, mNext = kAbsent;
        if (k > 0 && dPrev <= DNAModelData::kNeighborReach) {
            qPrev = truncate32(records[k - 1].QUAL);
            mPrev = truncate32(records[k - 1].MQ);
        }
        if (k + 1 < n && dNext <= DNAModelData::kNeighborReach) {
            qNext = truncate32(records[k + 1].QUAL);
            mNext = truncate32(records[k + 1].MQ);
        }
        const int64_t a = dPrev > DNAModelData::kNeighborReach ? kAbsent : dPrev;
        const int64_t b = dNext > DNAModelData::kNeighborReach ? kAbsent : dNext;
        r.pos_dist_mean = double(a + b) * 0.5;

        const double m = r.MQ, q = r.QUAL;
        const double mqP = mPrev == kAbsent ? kAbsent : m - mPrev;
        const double mqN = mNext == kAbsent ? kAbsent : m - mNext;
        r.mq_diff_mean = (mqP + mqN) * 0.5;
        r.mq_prev_diff_r = mqP / m;
        r.mq_after_diff_r = mqN / m;
        const double qlP = qPrev == kAbsent ? kAbsent : q - qPrev;
        const double qlN = qNext == kAbsent ? kAbsent : q - qNext;
        r.qual_prev_diff_r = qlP / q;
        r.qual_after_diff_r = qlN / q;
    }
}

void addWindows(std::vector<DNAModelData::VariantFeatures>& records) {
    const size_t n = records.size();
    // Each record's terms once, so that removal subtracts exactly what was added.
    std::vector<int64_t> terms(n * kSummedValues);
    for (size_t k = 0; k < n; ++k) windowTerms(records[k], &terms[k * kSummedValues]);

    for (int w = 0; w < 4; ++w) {
        const int64_t width = kWindowHalfWidths[w];
        int64_t sums[kSummedValues] = {};
        size_t lo = 0, hi = 0;
        for (size_t k = 0; k < n; ++k) {
            const int64_t p = records[k].POS;
            while (hi < n && records[hi].POS <= p + width && records[hi].POS >= p) {
                for (int v = 0; v < kSummedValues; ++v) sums[v] += terms[hi * kSummedValues + v];
                ++hi;
            }
            while (lo < k && (records[lo].POS < p - width || records[lo].POS > p)) {
                for (int v = 0; v < kSummedValues; ++v) sums[v] -= terms[lo * kSummedValues + v];
                ++lo;
            }
            const int64_t count = int64_t(hi - lo);
            DNAModelData::VariantFeatures& r = records[k];
            r.NB[w] = int32_t(count - 1);
            if (w == 0) continue;
            // Means in column order: value v of window w-1 sits at v * 3 + (w - 1).
            for (int v = 0; v < kSummedValues; ++v) {
                double mean = double(sums[v]) / double(count);
                if (v != 3) mean = mean / 1000 / 1000;
                r.windowMeans[v * 3 + (w - 1)] = mean;
            }
        }
    }
}

}  // namespace

void DNAModelData::setDbPresent(std::vector<VariantFeatures>& records, bool present) {
    for (VariantFeatures& r : records) r.DB_present = present ? 1 : 0;
}

void DNAModelData::addNeighborFeatures(std::vector<VariantFeatures>& records) {
    addPreviousAndNext(records);
    addWindows(records);
}
