// The insert-size distribution of read pairs, per pair orientation: each pair counted once,
// through its read that is not the first of the pair.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/HistogramMedian.h"
#include "algo/metrics/PairOrientation.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"

namespace {

// Report order of the orientations.
enum { kFR, kTandem, kRF, kOrientations };
// Both tables follow the enum order FR, TANDEM, RF. This order is also the order of the summary
// rows and histogram columns.
constexpr const char* kOrientationWords[kOrientations] = {"FR", "TANDEM", "RF"};
constexpr const char* kCountColumns[kOrientations] = {
    "\tAll_Reads.fr_count", "\tAll_Reads.tandem_count", "\tAll_Reads.rf_count"};
// Shares for widths[0..8], the 10 to 90 percent columns. The 99 percent width goes to widths[9].
constexpr std::array<double, 9> kWidthShares = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
// Of these flags exactly "paired" must be set: mapped, mate mapped, not first of pair,
// primary, not a duplicate.
constexpr uint32_t kScreenFlags = BAM_FPAIRED | BAM_FUNMAP | BAM_FMUNMAP | BAM_FREAD1 |
                                  BAM_FSECONDARY | BAM_FDUP | BAM_FSUPPLEMENTARY;

using Histogram = std::map<int64_t, int64_t>;

// One per reported orientation. widths holds the nine shares above plus the 99 percent width.
struct InsertSizeSummary {
    int64_t readPairs = 0;
    int64_t maxInsertSize = 0;
    int64_t minInsertSize = 0;
    double median = 0;
    double mad = 0;
    double mean = 0;
    double standardDeviation = 0;
    std::array<int64_t, 10> widths{};
};

// Any orientation other than FR and TANDEM is counted as RF.
int orientationIndex(const Read& read) {
    switch (pairOrientation(read)) {
        case PairOrientation::FR: return kFR;
        case PairOrientation::TANDEM: return kTandem;
        default: return kRF;
    }
}

// Sizes absent from the histogram count 0 pairs.
int64_t countAt(const Histogram& h, int64_t size) {
    auto it = h.find(size);
    return it == h.end() ? 0 : it->second;
}

class InsertSizeMetric : public ReadMetrics {
public:
    void handleRead(const BAMRead& read, const std::string&, int32_t) override {
        // A mapped, primary, non-duplicate second read of a pair whose mate is mapped passes. Its
        // mate, the first read, fails, so each pair adds at most one count.
        if ((read.flag & kScreenFlags) != BAM_FPAIRED) return;
        // In 64 bits, so that the most negative template length has a size too.
        const int64_t size = std::llabs(int64_t(read.isize));
        // Pairs with template length 0 are not counted.
        if (size == 0) return;
        ++histograms_[orientationIndex(read)][size];
    }
    void merge(const ReadMetrics& other) override {
        // The reference cast throws std::bad_cast if other is a different metric type.
        const auto& o = dynamic_cast<const InsertSizeMetric&>(other);
        for (int i = 0; i < kOrientations; ++i)
            for (const auto& [size, count] : o.histograms_[i]) histograms_[i][size] += count;
    }
    // Only the histograms hold state between reads. Counts, flags and summaries are rebuilt by
    // finalize.
    void reset() override {
        for (Histogram& h : histograms_) h.clear();
    }
    void finalize() override {
        // finalize must run before output: it sets the flags and summaries the two output methods
        // read.
        totalPairs_ = 0;
        for (int i = 0; i < kOrientations; ++i) {
            pairCounts_[i] = 0;
            for (const auto& entry : histograms_[i]) pairCounts_[i] += entry.second;
            totalPairs_ += pairCounts_[i];
        }
        // An orientation is reported when it holds more than this many pairs.
        const int64_t threshold = int64_t(double(totalPairs_) * kMinimumFraction);
        for (int i = 0; i < kOrientations; ++i) {
            // The threshold is truncated. With 1000 pairs it is 50, so an orientation needs 51
            // pairs. With fewer than 20 pairs the threshold is 0, and the > 0 test keeps empty
            // orientations out, since summarize needs a non-empty histogram.
            reported_[i] = pairCounts_[i] > 0 && pairCounts_[i] > threshold;
            if (reported_[i]) summarize(i);
        }
    }
    int getNumTypes() const override { return 2; }
    // The second title names one column per reported orientation, in the same order as the
    // histogram lines.
    void getTitles(std::vector<std::string>& titles) const override {
        titles.push_back(
            "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\t"
            "MEAN_INSERT_SIZE\tSTANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\t"
            "WIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\tWIDTH_OF_30_PERCENT\tWIDTH_OF_40_PERCENT\t"
            "WIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\tWIDTH_OF_80_PERCENT\t"
            "WIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT");
        std::string histogram = "insert_size";
        for (int i = 0; i < kOrientations; ++i)
            if (reported_[i]) histogram += kCountColumns[i];
        titles.push_back(histogram);
    }
    // Writes a first block with one summary line per reported orientation, then a second block
    // with one line per insert size. The histograms are already trimmed by summarize at this
    // point.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
        lines.emplace_back();
        char buf[1024];
        for (int i = 0; i < kOrientations; ++i) {
            if (!reported_[i]) continue;
            const InsertSizeSummary& s = summaries_[i];
            // The 64-bit values are printed through long to match %ld.
            int n = snprintf(buf, sizeof buf, "%lf\t%lf\t%ld\t%ld\t%lf\t%lf\t%ld\t%s", s.median,
                             s.mad, long(s.minInsertSize), long(s.maxInsertSize), s.mean,
                             s.standardDeviation, long(s.readPairs), kOrientationWords[i]);
            for (int64_t w : s.widths)
                n += snprintf(buf + n, sizeof buf - size_t(n), "\t%ld", long(w));
            lines.back().push_back(buf);
        }
        lines.emplace_back();
        Histogram sizes;
        // Indexing inserts each size once, so the rows cover the union of sizes in all reported
        // orientations. Missing counts print as 0.
        for (int i = 0; i < kOrientations; ++i)
            if (reported_[i])
                for (const auto& entry : histograms_[i]) sizes[entry.first];
        for (const auto& entry : sizes) {
            std::string line = std::to_string(entry.first);
            for (int i = 0; i < kOrientations; ++i)
                if (reported_[i]) line += "\t" + std::to_string(countAt(histograms_[i], entry.first));
            lines.back().push_back(line);
        }
    }
    // The total over all orientations is set only by finalize.
    int64_t getCount() const override { return totalPairs_; }

private:
    // Sizes above median + 10 * MAD are dropped before the mean and deviation.
    static constexpr double kDeviations = 10.0;
    // An orientation must hold more than 5 percent of all pairs to be reported.
    static constexpr double kMinimumFraction = 0.05;

    // Called only for reported orientations, so the histogram is non-empty when begin and rbegin
    // are read.
    void summarize(int o) {
        Histogram& h = histograms_[o];
        InsertSizeSummary& s = summaries_[o];
        s.readPairs = pairCounts_[o];
        s.minInsertSize = h.begin()->first;
        s.maxInsertSize = h.rbegin()->first;
        WeightedValues values;
        values.reserve(h.size());
        for (const auto& [size, count] : h) values.emplace_back(double(size), count);
        s.median = weightedMedian(values);
        s.mad = weightedMad(values, s.median);

        // Widths of windows centred on the median that hold each share of the pairs.
        const int64_t centre = int64_t(s.median);
        // The window grows by one size on each side per step, so widths are odd. With a median of
        // 300.5 the centre is 300, giving [300, 300] of width 1, then [299, 301] of width 3. Each
        // width is kept only the first time its share is reached.
        int64_t low = centre, high = centre, covered = 0;
        for (;;) {
            covered += countAt(h, low);
            if (high != low) covered += countAt(h, high);
            const double share = double(covered) / double(s.readPairs);
            const int64_t width = high - low + 1;
            for (size_t p = 0; p < kWidthShares.size(); ++p)
                if (share >= kWidthShares[p] && s.widths[p] == 0) s.widths[p] = width;
            if (share >= 0.99) {
                s.widths[9] = width;
                break;
            }
            if (low <= s.minInsertSize && high >= s.maxInsertSize) break;
            --low;
            ++high;
        }

        // Mean and deviation over the histogram without its far tail, which is reported
        // trimmed too.
        const int64_t limit = int64_t(s.median + kDeviations * s.mad);
        // With a median of 300 and a MAD of 20 the limit is 500, so sizes from 501 up are erased
        // from the histogram itself.
        h.erase(h.upper_bound(limit), h.end());
        double total = 0, weighted = 0;
        for (const auto& [size, count] : h) {
            total += double(count);
            weighted += double(size * count);
        }
        s.mean = weighted / total;
        double squares = 0;
        for (const auto& [size, count] : h)
            squares += (double(size) - s.mean) * double(count) * (double(size) - s.mean);
        // A single pair has no deviation: "nan", without the sign 0/0 would give.
        s.standardDeviation = total > 1 ? std::sqrt(squares / (total - 1)) : std::nan("");
    }

    std::array<Histogram, kOrientations> histograms_;
    std::array<int64_t, kOrientations> pairCounts_{};
    std::array<bool, kOrientations> reported_{};
    std::array<InsertSizeSummary, kOrientations> summaries_{};
    int64_t totalPairs_ = 0;
};

class InsertSizeMetricBuilder : public ReadMetricsFactory {
public:
    std::unique_ptr<ReadMetrics> create() const override {
        return std::make_unique<InsertSizeMetric>();
    }
};

// No options beyond the driver's; the table holds only its end marker.
const OptionEntry kOptions[] = {{nullptr, 0, 0, nullptr}};

class InsertSizeMetricAlgo : public ReadMetricsAlgo {
public:
    InsertSizeMetricAlgo(AlgoContext& ctx, int argc, char** argv)
        : ReadMetricsAlgo(ctx, argv[0]) {
        OptionTable table(kOptions);
        if (printHelpInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta "
                                "[driver_options] \\\n\t\t  --algo %s is_metrics\n\n",
                                table))
            return;
        recordCommandLine(argc, argv, false);
        // openOutput reads the output file name from the argument index that parseFlagOptions
        // returns.
        openOutput(argc, argv, parseFlagOptions(table, argc, argv, {}));
        addBuilder(std::make_unique<InsertSizeMetricBuilder>());
    }
};

// Registers the algo under "InsertSizeMetricAlgo".
TemplateAlgoBuilder<InsertSizeMetricAlgo> registerInsertSize("InsertSizeMetricAlgo");

}  // namespace
