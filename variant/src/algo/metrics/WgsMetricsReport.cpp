// The whole-genome coverage summary and its report sections.
#include <algorithm>
#include <cmath>

#include "algo/metrics/HetSnpSensitivity.h"
#include "algo/metrics/HistogramMedian.h"
#include "algo/metrics/WgsMetricsAlgo.h"

namespace {

// Passed to hetSnpSensitivity as its log-odds argument.
constexpr double kHetLogOdds = 3.0;

// Each value divided by the sum of all of them.
std::vector<double> shares(const std::vector<int64_t>& counts, double total) {
    std::vector<double> out(counts.size());
    // Dividing by a zero total would give non-finite values; computeWgsSummary calls this only
    // with positive totals.
    for (size_t i = 0; i < counts.size(); ++i) out[i] = double(counts[i]) / total;
    return out;
}

double sum(const std::vector<int64_t>& counts) {
    double total = 0;
    for (int64_t c : counts) total += double(c);
    return total;
}

}  // namespace

void computeWgsSummary(WgsCounts& counts, const WgsMetricsOptions& options, thread_coop* pool) {
    auto& s = counts.slots;
    double excluded = 0;
    // At this point the six exclusion slots, kExcMapq through kExcCapped, still hold raw base
    // counts.
    for (int x = kExcMapq; x <= kExcCapped; ++x) excluded += s[size_t(x)];
    if (counts.territory <= 0) {
        // Nothing was counted: every derived column is 0, but bases of reads excluded in
        // windows without known reference still show as fractions of themselves.
        const std::array<double, kWgsSlots> raw = s;
        s.fill(0.0);
        if (excluded > 0) {
            // For example 30 bases excluded by mapping quality and 10 as duplicates give 0.75 and
            // 0.25, with a total of 1.
            for (int x = kExcMapq; x <= kExcCapped; ++x) s[size_t(x)] = raw[size_t(x)] / excluded;
            s[kExcTotal] = 1.0;
        }
        return;
    }
    const std::vector<int64_t>& h = counts.highQualityCoverageHistogram;
    double n = 0, bases = 0;
    uint64_t highQualityBases = 0;
    // Each bin d holds the number of positions with depth d; for example h = {2,0,3} gives n=5,
    // bases=6 and a mean of 1.2.
    for (size_t d = 0; d < h.size(); ++d) {
        n += double(h[d]);
        bases += double(int64_t(d) * h[d]);
        highQualityBases += uint64_t(int64_t(d) * h[d]);
    }
    const double mean = n > 0 ? bases / n : 0.0;
    double squares = 0;
    for (size_t d = 0; d < h.size(); ++d)
        squares += (double(d) - mean) * double(h[d]) * (double(d) - mean);
    s[kMeanCoverage] = mean;
    // This is the sample deviation with n - 1, so a single position gives NaN.
    s[kSdCoverage] = n > 1 ? std::sqrt(squares / (n - 1)) : std::nan("");
    s[kMedianCoverage] = histogramMedian(h);
    s[kMadCoverage] = histogramMad(h, s[kMedianCoverage]);

    // The denominator is every counted high-quality base plus every excluded base; for example 900
    // and 100 give a PCT_EXC_TOTAL of 0.1.
    const double all = double(highQualityBases) + excluded;
    for (int x = kExcMapq; x <= kExcCapped; ++x) s[size_t(x)] /= all;
    s[kExcTotal] = excluded / all;
    // The threshold slots hold numbers of positions, so dividing by the territory turns them into
    // fractions.
    for (int x = kPct1X; x <= kPct100X; ++x) s[size_t(x)] /= double(counts.territory);

    const double qualityTotal = sum(counts.baseQualityHistogram);
    const double depthTotal = sum(counts.unfilteredCoverageHistogram);
    // The sensitivity slots are only written when both histograms have counts; otherwise they keep
    // their counting-time values.
    if (qualityTotal > 0 && depthTotal > 0) {
        const double sensitivity =
            hetSnpSensitivity(shares(counts.unfilteredCoverageHistogram, depthTotal),
                              shares(counts.baseQualityHistogram, qualityTotal),
                              options.sampleSize, kHetLogOdds, pool);
        s[kHetSnpSensitivity] = sensitivity;
        // Phred scale: a sensitivity of 0.99 gives 20, and a sensitivity of exactly 1 gives
        // infinity.
        s[kHetSnpQ] = std::round(-10.0 * std::log10(1.0 - sensitivity));
    }
}

void writeWgsReport(FILE* out, const WgsCounts& counts, const WgsMetricsOptions& options) {
    fputs("GENOME_TERRITORY\tMEAN_COVERAGE\tSD_COVERAGE\tMEDIAN_COVERAGE\tMAD_COVERAGE\t"
          "PCT_EXC_MAPQ\tPCT_EXC_DUPE\tPCT_EXC_UNPAIRED\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\t"
          "PCT_EXC_CAPPED\tPCT_EXC_TOTAL\tPCT_1X\tPCT_5X\tPCT_10X\tPCT_15X\tPCT_20X\tPCT_25X\t"
          "PCT_30X\tPCT_40X\tPCT_50X\tPCT_60X\tPCT_70X\tPCT_80X\tPCT_90X\tPCT_100X\t"
          "HET_SNP_SENSITIVITY\tHET_SNP_Q\t\n",
          out);
    fprintf(out, "%ld\t", long(counts.territory));
    // Slots are printed in enum order, which matches the header columns, each followed by a tab.
    for (double v : counts.slots) fprintf(out, "%.5g\t", v);
    fputs("\n\n", out);
    fputs(options.baseQualHistogram
              ? "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t\n"
              : "coverage\thigh_quality_coverage_count\t\n",
          out);
    const std::vector<int64_t>& h = counts.highQualityCoverageHistogram;
    const std::vector<int64_t>& q = counts.baseQualityHistogram;
    // Base qualities above the cap still get their rows.
    const size_t rows = options.baseQualHistogram ? std::max(h.size(), q.size()) : h.size();
    for (size_t i = 0; i < rows; ++i) {
        // A row beyond one histogram's length prints 0 for that histogram.
        fprintf(out, "%zu\t%ld", i, long(i < h.size() ? h[i] : 0));
        if (options.baseQualHistogram) fprintf(out, "\t%ld", long(i < q.size() ? q[i] : 0));
        fputc('\n', out);
    }
}
