// Percentages of A, C, G, T and other bases at every cycle of each read end, bases taken as
// stored (reverse-strand reads are not complemented).
#include <algorithm>
#include <array>
#include <cstdio>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/MetricFormat.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"

namespace {

// Both options are false by default, so every primary read is counted.
struct BaseDistributionOptions {
    bool alignedReadsOnly = false;
    bool pfReadsOnly = false;
};

// Each metric it creates stores a pointer to options, so the builder must outlive its metrics.
class BaseDistributionByCycleMetricsBuilder : public ReadMetricsFactory {
public:
    explicit BaseDistributionByCycleMetricsBuilder(BaseDistributionOptions options)
        : options(options) {}
    std::unique_ptr<ReadMetrics> create() const override;
    const BaseDistributionOptions options;
};

// Column of a base letter: A, C, G, T, and N for everything else.
struct BaseColumns {
    // Upper- and lowercase A, C, G and T map to columns 0-3. Every other byte value, N and '.'
    // included, maps to column 4.
    std::array<uint8_t, 256> column;
    BaseColumns() {
        column.fill(4);
        const char* letters = "ACGT";
        for (uint8_t i = 0; i < 4; ++i) {
            column[uint8_t(letters[i])] = i;
            column[uint8_t(letters[i] + 32)] = i;
        }
    }
};
const BaseColumns kBaseColumns;

class BaseDistributionByCycleMetrics : public ReadMetrics {
public:
    explicit BaseDistributionByCycleMetrics(const BaseDistributionOptions& options)
        : options_(&options) {}

    // QC-failed reads are skipped only with pfReadsOnly, and unmapped reads only with
    // alignedReadsOnly. Secondary and supplementary records are always skipped.
    void handleRead(const BAMRead& read, const std::string&, int32_t) override {
        const uint32_t f = read.flag;
        if (options_->pfReadsOnly && (f & BAM_FQCFAIL)) return;
        if (f & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) return;
        if (options_->alignedReadsOnly && (f & BAM_FUNMAP)) return;
        ++readsCounted_;
        const size_t n = size_t(read.len);
        grow(n);
        // A read goes to end 2 only when it is both paired and flagged as read 2. Unpaired reads
        // count as end 1.
        End& end = (f & BAM_FREAD2) && (f & BAM_FPAIRED) ? end2_ : end1_;
        const bool reverse = f & BAM_FREVERSE;
        const char* bases = read.getBases();
        for (size_t i = 0; i < n; ++i) {
            // A reverse-strand read fills the cycles from the end. For length 100, stored index 0
            // lands in 0-based cycle 99.
            const size_t cycle = reverse ? n - 1 - i : i;
            end.bases[kBaseColumns.column[uint8_t(bases[i])]][cycle] += 1.0;
            // This per-cycle count of reads is the denominator of that cycle's percentages.
            ++end.reads[cycle];
        }
    }
    void merge(const ReadMetrics& other) override {
        const auto& o = dynamic_cast<const BaseDistributionByCycleMetrics&>(other);
        readsCounted_ += o.readsCounted_;
        for (auto [into, from] : {std::pair{&end1_, &o.end1_}, std::pair{&end2_, &o.end2_}}) {
            for (size_t col = 0; col < 5; ++col) addElementwise(into->bases[col], from->bases[col]);
            addElementwise(into->reads, from->reads);
        }
    }
    void reset() override {
        end1_ = End();
        end2_ = End();
        readsCounted_ = 0;
    }
    void getTitles(std::vector<std::string>& titles) const override {
        titles.push_back("READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N");
    }
    // Everything goes into one block of lines. End 2 rows are added only when some read-2 read was
    // seen. Their cycle numbers continue after end 1's, so with 150-cycle tables the first end 2
    // cycle prints as 151.
    void getTextOutputs(std::vector<std::vector<std::string>>& lines) const override {
        lines.emplace_back();
        const size_t n = end1_.reads.size();
        appendRows(end1_, 1, 0, lines.back());
        if (std::any_of(end2_.reads.begin(), end2_.reads.end(), [](int64_t k) { return k > 0; }))
            appendRows(end2_, 2, n, lines.back());
    }
    int64_t getCount() const override { return readsCounted_; }

private:
    struct End {
        std::array<std::vector<double>, 5> bases;  // A, C, G, T, N by cycle
        std::vector<int64_t> reads;                // reads that reached each cycle
    };

    // Both ends grow together to the longest read seen, which keeps their tables the same length.
    // Tables never shrink except through reset.
    void grow(size_t n) {
        if (end1_.reads.size() >= n) return;
        for (End* end : {&end1_, &end2_}) {
            for (std::vector<double>& column : end->bases) column.resize(n, 0.0);
            end->reads.resize(n, 0);
        }
    }

    static void appendRows(const End& end, int readEnd, size_t firstCycle,
                           std::vector<std::string>& out) {
        char buf[1024];
        for (size_t c = 0; c < end.reads.size(); ++c) {
            const int64_t reads = end.reads[c];
            // Each percentage is 100 times the base count at that cycle, over the reads that
            // reached it, computed by meanOrNan.
            snprintf(buf, sizeof buf, "%d\t%d\t%lf\t%lf\t%lf\t%lf\t%lf", readEnd,
                     int(firstCycle + c + 1), meanOrNan(end.bases[0][c] * 100, reads),
                     meanOrNan(end.bases[1][c] * 100, reads),
                     meanOrNan(end.bases[2][c] * 100, reads),
                     meanOrNan(end.bases[3][c] * 100, reads),
                     meanOrNan(end.bases[4][c] * 100, reads));
            out.push_back(buf);
        }
    }

    const BaseDistributionOptions* options_;
    End end1_, end2_;
    int64_t readsCounted_ = 0;
};

std::unique_ptr<ReadMetrics> BaseDistributionByCycleMetricsBuilder::create() const {
    return std::make_unique<BaseDistributionByCycleMetrics>(options);
}

const OptionEntry kOptions[] = {
    {"aligned_reads_only", required_argument, 0,
     "Calculate the base distribution over aligned reads only\n(default: false)"},
    {"pf_reads_only", required_argument, 0,
     "Calculate the base distribution over PF reads only\n(default: false)"},
    {nullptr, 0, 0, nullptr},
};

class BaseDistributionByCycle : public ReadMetricsAlgo {
public:
    BaseDistributionByCycle(AlgoContext& ctx, int argc, char** argv)
        : ReadMetricsAlgo(ctx, argv[0]) {
        OptionTable table(kOptions);
        if (printHelpInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta "
                                "[driver_options] \\\n         --algo %s bd_metrics.txt\n\n",
                                table))
            return;
        BaseDistributionOptions options;
        recordCommandLine(argc, argv, false);
        // The result is handed to openOutput in the same position where AlignmentStat passes
        // optind.
        const int words = parseFlagOptions(table, argc, argv,
                                           {{"aligned_reads_only", &options.alignedReadsOnly},
                                            {"pf_reads_only", &options.pfReadsOnly}});
        openOutput(argc, argv, words);
        addBuilder(std::make_unique<BaseDistributionByCycleMetricsBuilder>(options));
    }
};

// Registers the algorithm under "BaseDistributionByCycle" for --algo.
TemplateAlgoBuilder<BaseDistributionByCycle> registerBaseDistributionByCycle(
    "BaseDistributionByCycle");

}  // namespace
