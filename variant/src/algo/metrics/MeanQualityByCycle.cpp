// Mean base quality by sequencing cycle; second reads continue the cycle numbers after the
// longest read.
#include <algorithm>
#include <cstdio>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/MetricFormat.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"

namespace {

// Makes the metrics of one table. Each metric keeps a pointer to this builder's flag, so the
// builder must outlive them, as ReadMetricsFactory requires.
class MeanQualityByCycleMetricBuilder : public ReadMetricsFactory {
public:
    explicit MeanQualityByCycleMetricBuilder(bool originalQualities)
        : originalQualities(originalQualities) {}
    std::unique_ptr<ReadMetrics> create() const override;
    // The original-quality table has no source of qualities: it counts reads only.
    const bool originalQualities;
};

class MeanQualityByCycleMetric : public ReadMetrics {
public:
    // Keeps the address of the builder's flag, not a copy; create passes the builder's own member.
    explicit MeanQualityByCycleMetric(const bool& originalQualities)
        : originalQualities_(&originalQualities) {}

    void handleRead(const BAMRead& read, const std::string&, int32_t) override {
        // QC-failed, secondary and supplementary records are neither counted nor summed.
        if (read.flag & (BAM_FQCFAIL | BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) return;
        ++readCount_;
        // The read is counted before this check. So the original-quality table, and reads stored
        // without qualities, raise getCount but add to no cycle.
        if (*originalQualities_ || !hasQualities(read.quals, read.len)) return;
        const size_t len = size_t(read.len);
        // All four vectors grow together to the longest read so far, so they keep one length.
        // getTextOutputs relies on this when it indexes the second-end vectors by the first-end
        // size.
        growTo(len, firstEndSums_, secondEndSums_, firstEndCounts_, secondEndCounts_);
        // Only a paired read flagged as second goes to the second-end tallies; an unpaired read
        // with the READ2 bit is tallied with first ends.
        const bool second = (read.flag & BAM_FREAD2) && (read.flag & BAM_FPAIRED);
        std::vector<double>& sums = second ? secondEndSums_ : firstEndSums_;
        std::vector<int64_t>& counts = second ? secondEndCounts_ : firstEndCounts_;
        const bool reverse = read.flag & BAM_FREVERSE;
        for (size_t q = 0; q < len; ++q) {
            // BAM stores a reverse-strand read reverse-complemented, so its cycles count from the
            // other end: for len 5, q = 0 is cycle 4.
            const size_t cycle = reverse ? len - 1 - q : q;
            sums[cycle] += read.quals[q];
            ++counts[cycle];
        }
    }
    // Sums and counts add position by position. A shorter side is first grown with zeros, so the
    // four vectors still share one length.
    void merge(const ReadMetrics& other) override {
        const auto& o = dynamic_cast<const MeanQualityByCycleMetric&>(other);
        readCount_ += o.readCount_;
        addElementwise(firstEndSums_, o.firstEndSums_);
        addElementwise(secondEndSums_, o.secondEndSums_);
        addElementwise(firstEndCounts_, o.firstEndCounts_);
        addElementwise(secondEndCounts_, o.secondEndCounts_);
    }
    void reset() override {
        firstEndSums_.clear();
        secondEndSums_.clear();
        firstEndCounts_.clear();
        secondEndCounts_.clear();
        readCount_ = 0;
    }
    // For the original-quality table the vectors never grow, so its title is empty.
    void getTitles(std::vector<std::string>& titles) const override {
        if (!*originalQualities_)
            titles.push_back("CYCLE\tMEAN_QUALITY");
        else
            titles.push_back(firstEndSums_.empty() ? "" : "CYCLE\tMEAN_ORIGINAL_QUALITY");
    }
    // Prints first-end cycles 1..n, then second-end cycles numbered n+1..2n. With a longest read
    // of 150, second-end cycle index 0 prints as 151.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
        lines.emplace_back();
        std::vector<std::string>& out = lines.back();
        const size_t n = firstEndSums_.size();
        // One empty section is still pushed, which keeps the section count at one for
        // writeSections.
        if (n == 0) return;
        char buf[128];
        for (size_t c = 0; c < n; ++c) {
            snprintf(buf, sizeof buf, "%d\t%lf", int(c + 1),
                     meanOrNan(firstEndSums_[c], firstEndCounts_[c]));
            out.push_back(buf);
        }
        // With no second-end base at all, the second block is skipped rather than printing n lines
        // of nan.
        if (std::none_of(secondEndCounts_.begin(), secondEndCounts_.end(),
                         [](int64_t k) { return k > 0; }))
            return;
        for (size_t c = 0; c < n; ++c) {
            snprintf(buf, sizeof buf, "%d\t%lf", int(n + c + 1),
                     meanOrNan(secondEndSums_[c], secondEndCounts_[c]));
            out.push_back(buf);
        }
    }
    int64_t getCount() const override { return readCount_; }

private:
    const bool* originalQualities_;
    std::vector<double> firstEndSums_, secondEndSums_;
    std::vector<int64_t> firstEndCounts_, secondEndCounts_;
    int64_t readCount_ = 0;
};

std::unique_ptr<ReadMetrics> MeanQualityByCycleMetricBuilder::create() const {
    return std::make_unique<MeanQualityByCycleMetric>(originalQualities);
}

const OptionEntry kNoOptions[] = {{nullptr, 0, 0, nullptr}};

class MeanQualityByCycle : public ReadMetricsAlgo {
public:
    MeanQualityByCycle(AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
        OptionTable table(kNoOptions);
        if (printHelpInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta "
                                "[driver_options] \\\n         --algo %s mq_metrics.txt\n\n",
                                table))
            return;
        recordCommandLine(argc, argv, false);
        openOutput(argc, argv, parseFlagOptions(table, argc, argv, {}));
        addBuilder(std::make_unique<MeanQualityByCycleMetricBuilder>(false));
        addBuilder(std::make_unique<MeanQualityByCycleMetricBuilder>(true));
    }
};

TemplateAlgoBuilder<MeanQualityByCycle> registerMeanQualityByCycle("MeanQualityByCycle");

}  // namespace
