// The RNASplitReadsAtJunction algo: options, shard results, histograms and finishing.
#include <cerrno>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/preprocess/RNASplitReadsAtJunction.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/io/StagedOutput.h"

namespace {

// The all-null entry ends the table. A parsed long option whose name matches no branch in
// parseOptions or parseOutputOption reaches the invalid-option throw.
const OptionEntry kOptions[] = {
    {"bam_compression", required_argument, 0,
     "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", required_argument, 0, nullptr},
    {"cram_write_options", required_argument, 0, "CRAM output options"},
    {"readahead", required_argument, 0, nullptr},
    {"readbehind", required_argument, 0, nullptr},
    {"splices_hist", required_argument, 0, nullptr},
    {"reads_hist", required_argument, 0, nullptr},
    {"reassign_mapq", required_argument, 0, "Set mapq mapping as mapq_from:mapq_to"},
    {"ignore_overhang", no_argument, 0, "Do not fix overhanging sections of the reads"},
    {"overhang_max_bases", required_argument, 0,
     "Maximum bases in overhang, no clip if > (default: 40)"},
    {"overhang_max_mismatches", required_argument, 0,
     "Maximum mismatches in overhang, clip if > (default: 1)"},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<RNASplitReadsAtJunction> gBuilder("RNASplitReadsAtJunction");

// operator[] inserts a missing key at 0 before adding, so counts for keys found in both maps are
// summed.
void addInto(RnaHistogram& into, const RnaHistogram& from) {
    for (const auto& [key, count] : from) into[key] += count;
}

// The map is ordered by key, so rbegin holds the largest; an empty histogram reports 0.
int32_t largestKey(const RnaHistogram& h) { return h.empty() ? 0 : h.rbegin()->first; }

}  // namespace

// The width aims at about 20 buckets. Largest 1234 gives w0 = 1244 / 20 = 62, whose leading digit
// 6 rounds up to 10 at scale 10, for width 100. Largest 50 gives w0 = 3, which becomes 5. Largest
// 9 gives w0 = 0, clamped to 1.
int64_t rnaHistogramWidth(int32_t largest) {
    const int64_t w0 = (int64_t(largest) + 10) / 20;
    if (w0 < 1) return 1;
    int64_t scale = 1, d = w0;
    while (d >= 10) {
        d /= 10;
        scale *= 10;
    }
    // Leading digits 1 and 2 stay, 3 to 5 become 5, and 6 to 9 become 10.
    const int64_t digit = d <= 2 ? d : (d <= 5 ? 5 : 10);
    return digit * scale;
}

void writeRnaHistogram(const RnaHistogram& histogram, FILE* out) {
    if (histogram.empty()) return;
    const int32_t largest = largestKey(histogram);
    const int64_t width = rnaHistogramWidth(largest);
    // With largest 1234 and width 100 there are 13 buckets: key 1234 lands in bucket 12, printed
    // as the line starting "1200". Negative keys are skipped.
    std::vector<int64_t> buckets(size_t(largest / width + 1), 0);
    for (const auto& [key, count] : histogram)
        if (key >= 0) buckets[size_t(key / width)] += count;
    for (size_t k = 0; k < buckets.size(); ++k)
        fprintf(out, "%zu %d\n", size_t(k * size_t(width)), int(buckets[k]));
}

RNASplitReadsAtJunction::RNASplitReadsAtJunction(AlgoContext& ctx, int argc, char** argv)
    : ReadWriterAlgo(ctx, argv[0]) {
    setCommandLine(argc, argv);
    // In help mode only the usage and option help are printed, and the constructor returns before
    // any option parsing or input checks.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        FILE* out = stderr;
        fprintf(out,
                "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                "         --algo %s --reassign_mapq 255:60 [algo_options] \\\n"
                "         output.bam\n\n",
                name.c_str(), name.c_str());
        OptionTable(kOptions).printHelp(out, "Options for %s:\n", name.c_str());
        return;
    }
    parseOptions(argc, argv);
    supportedModes |= 1u << MODE_SHARDED | 1u << MODE_NON_TRAVERSAL;
    // The three checks give distinct messages for a missing reference, a missing read input, or
    // both.
    if (!ctx.reference && !ctx.readCache)
        throw InvalidArgument(formatMessage("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
    if (!ctx.readCache) throw InvalidArgument(formatMessage("%s: Missing bam input", name.c_str()));
    refuseUnwritableOutput();
    // Histogram paths are checked only when given; an empty path means that histogram is not
    // written in finish().
    for (const std::string* path : {&readsHistPath_, &splicesHistPath_})
        if (!path->empty()) refuseInputAsOutput(*path);
}

RNASplitReadsAtJunction::~RNASplitReadsAtJunction() = default;

void RNASplitReadsAtJunction::parseOptions(int argc, char** argv) {
    OptionTable table(kOptions);
    const char* algo = name.c_str();
    // readahead and readbehind must be non-negative, while the overhang limits accept any integer
    // that parses.
    auto number = [&](const char* option, int32_t& into, bool nonNegative) {
        if (parseInteger(optarg, into) != 0 || (nonNegative && into < 0))
            throw InvalidArgument(formatMessage("%s: invalid %s %s, %s expected\n", algo, option,
                                                optarg,
                                                nonNegative ? "a non-negative integer"
                                                            : "an integer"));
    };
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        // c of 0 marks a long option found by index. Other returns get an empty name, which none
        // of the named branches match.
        const char* option = c == 0 ? table.name(index) : "";
        // Options the base class recognizes are consumed before the ones of this algo.
        if (parseOutputOption(option, optarg)) {
            continue;
        } else if (strcmp(option, "readahead") == 0) {
            number(option, readAhead_, true);
        } else if (strcmp(option, "readbehind") == 0) {
            number(option, readBehind_, true);
        } else if (strcmp(option, "splices_hist") == 0) {
            splicesHistPath_ = optarg;
        } else if (strcmp(option, "reads_hist") == 0) {
            readsHistPath_ = optarg;
        } else if (strcmp(option, "reassign_mapq") == 0) {
            std::string from, to;
            // The value is split at the first ":": "255:60" gives from 255 and to 60. Both ends
            // must lie in [0, 255], since the written MAPQ is stored as uint8_t.
            splitFirst(optarg, ":", from, to);
            int32_t a = 0, b = 0;
            if (parseInteger(from, a) != 0 || parseInteger(to, b) != 0)
                throw InvalidArgument(formatMessage(
                    "%s: invalid reassign_mapq value, \"from:to\" expected\n", algo));
            if (a < 0 || a > 255 || b < 0 || b > 255)
                throw InvalidArgument(
                    formatMessage("%s: invalid mapq values, [0,255] expected\n", algo));
            mapqFrom_ = a;
            mapqTo_ = b;
        } else if (strcmp(option, "ignore_overhang") == 0) {
            ignoreOverhang_ = true;
        } else if (strcmp(option, "overhang_max_bases") == 0) {
            number(option, overhangMaxBases_, false);
        } else if (strcmp(option, "overhang_max_mismatches") == 0) {
            number(option, overhangMaxMismatches_, false);
        } else {
            throw InvalidArgument(formatMessage("%s: invalid option %c\n", algo, c));
        }
    }
    // Below twice the read-ahead, reads would be released before the window that writes
    // them has seen them.
    if (int64_t(readBehind_) < 2 * int64_t(readAhead_))
        throw InvalidArgument(formatMessage(
            "%s: readbehind %d is below twice readahead %d\n", algo, readBehind_, readAhead_));
    takeOutputPath(argc, argv);
}

void RNASplitReadsAtJunction::accumulate(const Shard& shard, std::unique_ptr<Algo::Result> result) {
    // The histograms are merged before the result is moved into the base accumulate, after which
    // it can no longer be read here. The static_cast relies on the result coming from this algo's
    // Engine::end.
    auto* part = static_cast<Result*>(result.get());
    addInto(readsPerStep_, part->readsPerStep);
    addInto(splicesPerStep_, part->splicesPerStep);
    ReadWriterAlgo::accumulate(shard, std::move(result));
}

void RNASplitReadsAtJunction::finish() {
    ReadWriterAlgo::finish();
    FILE* out = stderr;
    // Maxima are printed to stderr after the base finish; an empty histogram prints 0.
    fprintf(out, "max reads per step %d\n", largestKey(readsPerStep_));
    fprintf(out, "max splices per step %d\n", largestKey(splicesPerStep_));
    if (!readsHistPath_.empty()) writeHistogram(readsHistPath_, readsPerStep_);
    if (!splicesHistPath_.empty()) writeHistogram(splicesHistPath_, splicesPerStep_);
}

void RNASplitReadsAtJunction::writeHistogram(const std::string& path,
                                             const RnaHistogram& histogram) const {
    StagedOutput output;
    output.stage(path);
    // The file is written at the staged location and published only after the write and the close
    // both succeed, so a failed histogram is never published at path.
    FILE* file = fopen(output.path().c_str(), "w");
    if (!file)
        throw RuntimeError(
            formatMessage("%s: cannot open file %s\n", name.c_str(), path.c_str()));
    writeRnaHistogram(histogram, file);
    // The stream error flag is read before fclose, since the stream cannot be queried after
    // closing. errno may be 0, in which case EIO names the failure.
    const bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed)
        throw RuntimeError(formatMessage("%s: Failed to close file %s: %s\n", name.c_str(),
                                         path.c_str(), strerror(errno ? errno : EIO)));
    output.publish();
}

Algo::Engine* RNASplitReadsAtJunction::newEngine(AlgoContext& walkerCtx) {
    return new Engine(walkerCtx, *this);
}
