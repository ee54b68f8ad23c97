// Read and base totals, and how many bases reach quality 20 and 30, over all counted reads
// and over the vendor-passing ones.
#include <cstdio>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"

namespace {

// Both default to false, so secondary and supplementary alignments are skipped unless the options
// turn them on.
struct QualityYieldOptions {
    bool includeSecondary = false;
    bool includeSupplementary = false;
};

class QualityYieldMetricsBuilder : public ReadMetricsFactory {
public:
    explicit QualityYieldMetricsBuilder(QualityYieldOptions options) : options(options) {}
    std::unique_ptr<ReadMetrics> create() const override;
    const QualityYieldOptions options;
};

class QualityYieldMetrics : public ReadMetrics {
public:
    explicit QualityYieldMetrics(const QualityYieldOptions& options) : options_(&options) {}

    void handleRead(const BAMRead& read, const std::string&, int32_t) override {
        if ((read.flag & BAM_FSECONDARY) && !options_->includeSecondary) return;
        if ((read.flag & BAM_FSUPPLEMENTARY) && !options_->includeSupplementary) return;
        // Vendor-failing reads go into the totals but not into the PF tallies.
        const bool pf = !(read.flag & BAM_FQCFAIL);
        const int64_t n = read.len;
        Counts read_counts;
        read_counts.reads = 1;
        // Bases count the full length even for a read without qualities; such a read adds to no
        // quality tally.
        read_counts.bases = n;
        if (hasQualities(read.quals, read.len)) {
            for (int32_t i = 0; i < read.len; ++i) {
                const uint8_t q = read.quals[i];
                // Running sum of qualities; finalize divides it by 20 to give the Q20 equivalent
                // yield.
                read_counts.yield += q;
                read_counts.q20 += q >= 20;
                read_counts.q30 += q >= 30;
            }
        }
        // The per-read Counts is added to the totals and, for a PF read, to the PF set; merge adds
        // whole Counts the same way.
        total_ += read_counts;
        if (pf) pf_ += read_counts;
    }
    void merge(const ReadMetrics& other) override {
        const auto& o = dynamic_cast<const QualityYieldMetrics&>(other);
        total_ += o.total_;
        pf_ += o.pf_;
    }
    void reset() override {
        total_ = Counts();
        pf_ = Counts();
        readLength_ = 0;
    }
    // Must run once, after every merge: the yields are divided in place, so a second call would
    // divide them again. Two 100-base reads, all at quality 30, give bases 200, read length 200 /
    // 2 = 100, and yield 6000 / 20 = 300. Read length uses integer division.
    void finalize() override {
        readLength_ = total_.reads ? total_.bases / total_.reads : 0;
        total_.yield /= 20;
        pf_.yield /= 20;
    }
    void getTitles(std::vector<std::string>& titles) const override {
        titles.push_back(
            "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\t"
            "Q30_BASES\tPF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD");
    }
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
        char buf[512];
        snprintf(buf, sizeof buf, "%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld",
                 total_.reads, pf_.reads, readLength_, total_.bases, pf_.bases, total_.q20,
                 pf_.q20, total_.q30, pf_.q30, total_.yield, pf_.yield);
        lines.push_back({buf});
    }
    // Counts every read that passed the secondary and supplementary filters, PF or not.
    int64_t getCount() const override { return total_.reads; }

private:
    struct Counts {
        int64_t reads = 0, bases = 0, q20 = 0, q30 = 0, yield = 0;
        Counts& operator+=(const Counts& o) {
            reads += o.reads;
            bases += o.bases;
            q20 += o.q20;
            q30 += o.q30;
            yield += o.yield;
            return *this;
        }
    };
    const QualityYieldOptions* options_;
    Counts total_, pf_;
    int64_t readLength_ = 0;
};

std::unique_ptr<ReadMetrics> QualityYieldMetricsBuilder::create() const {
    return std::make_unique<QualityYieldMetrics>(options);
}

// Both options take a value, which parseFlagOptions accepts only as true or false.
const OptionEntry kOptions[] = {
    {"include_secondary", required_argument, 0,
     "Include bases from secondary alignments in metrics\n(default: false)"},
    {"include_supplementary", required_argument, 0,
     "Include bases from supplementary alignments in metrics\n(default: false)"},
    {nullptr, 0, 0, nullptr},
};

class QualityYield : public ReadMetricsAlgo {
public:
    QualityYield(AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
        OptionTable table(kOptions);
        if (printHelpInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta "
                                "[driver_options] \\\n         --algo %s qy_metrics.txt\n\n",
                                table))
            return;
        QualityYieldOptions options;
        recordCommandLine(argc, argv, false);
        // Returns the index of the first word after the options, which openOutput takes as the
        // output path.
        const int words = parseFlagOptions(
            table, argc, argv,
            {{"include_secondary", &options.includeSecondary},
             {"include_supplementary", &options.includeSupplementary}});
        openOutput(argc, argv, words);
        addBuilder(std::make_unique<QualityYieldMetricsBuilder>(options));
    }
};

TemplateAlgoBuilder<QualityYield> registerQualityYield("QualityYield");

}  // namespace
