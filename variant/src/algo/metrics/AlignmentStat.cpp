// The alignment summary report: one row per pair category.
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/AlignmentSummaryMetric.h"
#include "algo/metrics/MultiCategroyReadMetric.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "base/Exception.h"

namespace {

// These are used when adapter_seq is not given. Because the builder collects k-mers into a set, a
// repeated adapter adds nothing.
const char* const kDefaultAdapters[] = {
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAGACCGATCTCGTATGCCGTCTTCTGCTTG",
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCACACGTCTGAACTCCAGTCACNNNNNNNNATCTCGTATGCCGTCTTCTGCTTG",
    "AATGATACGGCGACCACCGAGATCTACACTCTTTCCCTACACGACGCTCTTCCGATCT",
    "AGATCGGAAGAGCTCGTATGCCGTCTTCTGCTTG",
};

// The option's value field is 0, which is why the parse loop below treats a return of 0 as
// adapter_seq and rejects anything else.
const OptionEntry kOptions[] = {
    {"adapter_seq", required_argument, 0,
     "Comma separated list of adapters\n(default: 6 illumina adapters)"},
    {nullptr, 0, 0, nullptr},
};

// Every piece between commas is an adapter, empty pieces included; an empty value none.
std::vector<std::string> splitAdapters(const char* value) {
    std::vector<std::string> adapters;
    if (!*value) return adapters;
    // For example, "AC,,GT" gives "AC", "" and "GT", while "AC," gives "AC" and "". Each piece
    // becomes its own entry.
    for (const char* piece = value;;) {
        const char* comma = strchr(piece, ',');
        adapters.emplace_back(piece, comma ? size_t(comma - piece) : strlen(piece));
        if (!comma) break;
        piece = comma + 1;
    }
    return adapters;
}

class MultiCategroyAlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    explicit MultiCategroyAlignmentSummaryMetricBuilder(const std::vector<std::string>& adapters)
        : inner_(adapters) {}
    // Each per-category metric gets the inner builder, whose adapter k-mers were computed once in
    // this builder's constructor.
    std::unique_ptr<ReadMetrics> create() const override {
        return std::make_unique<
            MultiCategroyReadMetric<AlignmentSummaryMetric, AlignmentSummaryMetricBuilder>>(inner_);
    }

private:
    AlignmentSummaryMetricBuilder inner_;
};

class AlignmentStat : public ReadMetricsAlgo {
public:
    AlignmentStat(AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0]) {
        OptionTable table(kOptions);
        if (printHelpInHelpMode("Usage for %s:\n  driver -i input.bam -r reference.fasta "
                                "[driver_options] \\\n         --algo %s [algo_options] "
                                "aln_metrics.txt\n\n",
                                table))
            return;
        // The defaults are set first, so adapter_seq replaces them. If the option is repeated, the
        // last value wins.
        std::vector<std::string> adapters(std::begin(kDefaultAdapters),
                                          std::end(kDefaultAdapters));
        recordCommandLine(argc, argv, true);
        int index = -1;
        for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
            if (c != 0)
                throw InvalidArgument(
                    formatMessage("%s: invalid option %c", name.c_str(), char(c)));
            adapters = splitAdapters(optarg);
        }
        // After parsing, optind points at the output path.
        openOutput(argc, argv, optind);
        addBuilder(std::make_unique<MultiCategroyAlignmentSummaryMetricBuilder>(adapters));
    }
};

// Registers the algorithm under "AlignmentStat", the name that fills the --algo slot in the usage
// text.
TemplateAlgoBuilder<AlignmentStat> registerAlignmentStat("AlignmentStat");

}  // namespace
