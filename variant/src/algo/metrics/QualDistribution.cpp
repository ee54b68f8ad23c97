// Histogram of the base qualities of called bases of primary, vendor-passing reads.
#include <array>
#include <cstdio>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"

namespace {

// Read filters of one table; each metric points at its builder's copy.
struct QualityDistributionOptions {
    bool alignedReadsOnly;
    bool pfReadsOnly;
    // When false, bases '.', 'N' and 'n' are left out of the histogram.
    bool includeNoCalls;
    // The original-quality table: no source of qualities, so it takes no read.
    bool originalQualities;
};

class QualityDistributionMetricBuilder : public ReadMetricsFactory {
public:
    explicit QualityDistributionMetricBuilder(QualityDistributionOptions options)
        : options(options) {}
    std::unique_ptr<ReadMetrics> create() const override;
    const QualityDistributionOptions options;
};

class QualityDistributionMetric : public ReadMetrics {
public:
    explicit QualityDistributionMetric(const QualityDistributionOptions& options)
        : options_(&options) {}

    void handleRead(const BAMRead& read, const std::string&, int32_t) override {
        const QualityDistributionOptions& o = *options_;
        if (o.pfReadsOnly && (read.flag & BAM_FQCFAIL)) return;
        // Secondary and supplementary records are always skipped, whatever the options.
        if (read.flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) return;
        if (o.alignedReadsOnly && (read.flag & BAM_FUNMAP)) return;
        // Returns before the read count. The original-quality table therefore ends with reads_ at
        // zero and prints an empty title and no lines.
        if (o.originalQualities) return;
        ++reads_;
        // A read without qualities counts as a read but adds nothing to the histogram.
        if (!hasQualities(read.quals, read.len)) return;
        const char* bases = read.getBases();
        for (int32_t i = 0; i < read.len; ++i) {
            const char b = bases[i];
            if (!o.includeNoCalls && (b == '.' || b == 'N' || b == 'n')) continue;
            const uint8_t q = read.quals[i];
            // Qualities of 128 and above fall outside the table and are dropped.
            if (q < histogram_.size()) ++histogram_[q];
        }
    }
    void merge(const ReadMetrics& other) override {
        const auto& o = dynamic_cast<const QualityDistributionMetric&>(other);
        reads_ += o.reads_;
        // Both histograms have 128 slots, so they add slot for slot.
        for (size_t q = 0; q < histogram_.size(); ++q) histogram_[q] += o.histogram_[q];
    }
    void reset() override {
        histogram_.fill(0);
        reads_ = 0;
    }
    void getTitles(std::vector<std::string>& titles) const override {
        if (options_->originalQualities)
            titles.push_back(reads_ ? "QUALITY\tCOUNT_OF_OQ" : "");
        else
            titles.push_back("QUALITY\tCOUNT_OF_Q");
    }
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
        lines.emplace_back();
        // The empty section still makes the one section writeSections expects.
        if (options_->originalQualities && reads_ == 0) return;
        char buf[64];
        for (size_t q = 0; q < histogram_.size(); ++q) {
            // Only qualities that occurred are printed, in rising order.
            if (!histogram_[q]) continue;
            snprintf(buf, sizeof buf, "%lu\t%ld", q, histogram_[q]);
            lines.back().push_back(buf);
        }
    }
    int64_t getCount() const override { return reads_; }

private:
    const QualityDistributionOptions* options_;
    std::array<int64_t, 128> histogram_{};
    int64_t reads_ = 0;
};

std::unique_ptr<ReadMetrics> QualityDistributionMetricBuilder::create() const {
    return std::make_unique<QualityDistributionMetric>(options);
}

const OptionEntry kNoOptions[] = {{nullptr, 0, 0, nullptr}};

class QualDistribution : public ReadMetricsAlgo {
public:
    QualDistribution(AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
        OptionTable table(kNoOptions);
        if (printHelpInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta "
                                "[driver_options] \\\n         --algo %s qd_metrics.txt\n\n",
                                table))
            return;
        recordCommandLine(argc, argv, false);
        openOutput(argc, argv, parseFlagOptions(table, argc, argv, {}));
        // First table: vendor-passing reads, aligned or not, without no-calls. The second builder
        // is the original-quality table with the same filters.
        addBuilder(std::make_unique<QualityDistributionMetricBuilder>(
            QualityDistributionOptions{false, true, false, false}));
        addBuilder(std::make_unique<QualityDistributionMetricBuilder>(
            QualityDistributionOptions{false, true, false, true}));
    }
};

TemplateAlgoBuilder<QualDistribution> registerQualDistribution("QualDistribution");

}  // namespace
