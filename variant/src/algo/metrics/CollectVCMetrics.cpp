/*
 * Compares a VCF of calls with a dbSNP VCF and writes a summary report plus a per-sample detail
 * report. The constructor validates options and inputs, opens both VCF caches and opens the two
 * output files. Each engine works on clones of the caches: it counts the calls of its window in
 * exec and returns the counts from end. accumulate adds those counts into the overall and
 * per-sample totals, and finish prints both reports. A call's SNP flag comes from a dbSNP SNP
 * starting at its position, and its indel flag from a dbSNP indel that starts at or overlaps that
 * position.
 */
#include "algo/metrics/CollectVCMetrics.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

const OptionEntry kOptions[] = {
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"vcf", required_argument, 'v', "Input VCF file for analysis"},
    {nullptr, 0, 0, nullptr},
};

constexpr const char* kUsage =
    "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
    "         --algo %s [algo_options] --vcf/-v input.vcf \\\n"
    "         --dbsnp/-d dbsnp.vcf outputPrefix\n\n";

constexpr const char* kSummaryColumns =
    "TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\tNOVEL_TITV\t"
    "TOTAL_INDELS\tNOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\t"
    "DBSNP_INS_DEL_RATIO\tNOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\t"
    "NUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\tNUM_IN_DB_SNP_COMPLEX_INDELS\t"
    "SNP_REFERENCE_BIAS\tNUM_SINGLETONS";

// A denominator of zero or less yields 0 instead of inf or NaN, so a Ti/Tv ratio with no
// transversions prints 0.
double ratio(double numerator, double denominator) {
    return denominator > 0 ? numerator / denominator : 0.0;
}

// Each value is written with a leading tab, and formatValues strips the first one.
void appendInteger(std::string& row, int64_t value) {
    char text[32];
    snprintf(text, sizeof text, "\t%" PRId64, value);
    row += text;
}

// Doubles and floats print as %g: six significant digits, exponent from 1e+06 on.
void appendReal(std::string& row, double value) {
    char text[40];
    snprintf(text, sizeof text, "\t%g", value);
    row += text;
}

}  // namespace

double VariantCallingStats::hetHomVarRatio() const {
    return ratio(double(hetCount), double(homVarCount));
}

// The column order must match kSummaryColumns. The novel counts are derived as totals minus dbSNP
// counts.
std::string VariantCallingStats::formatValues() const {
    const float pctDbsnp = totalSnps > 0 ? float(numInDbSnp) / float(totalSnps) : 0.0f;
    const float pctDbsnpIndels =
        totalIndels > 0 ? float(double(numInDbSnpIndels) / double(totalIndels)) : 0.0f;
    std::string row;
    appendInteger(row, totalSnps);
    appendInteger(row, numInDbSnp);
    appendInteger(row, totalSnps - numInDbSnp);
    appendInteger(row, filteredSnps);
    appendReal(row, pctDbsnp);
    appendReal(row, ratio(double(dbsnpTransitions), double(dbsnpTransversions)));
    appendReal(row, ratio(double(novelTransitions), double(novelTransversions)));
    appendInteger(row, totalIndels);
    appendInteger(row, totalIndels - numInDbSnpIndels);
    appendInteger(row, filteredIndels);
    appendReal(row, pctDbsnpIndels);
    appendInteger(row, numInDbSnpIndels);
    appendReal(row, ratio(double(dbsnpInsertions), double(dbsnpDeletions)));
    appendReal(row, ratio(double(novelInsertions), double(novelDeletions)));
    appendReal(row, totalMultiallelicSnps);
    appendReal(row, numInDbSnpMultiallelic);
    appendReal(row, totalComplexIndels);
    appendReal(row, numInDbSnpComplexIndels);
    // Reference bias is ref depth over ref plus alt depth, so depths of 60 and 40 give 0.6.
    appendReal(row, ratio(double(refAlleleDepth), double(refAlleleDepth + altAlleleDepth)));
    appendInteger(row, numSingletons);
    return row.substr(1);
}

CollectVCMetrics::CollectVCMetrics(AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argv[0]) {
    supportedModes = (1u << MODE_TRAVERSAL) | (1u << MODE_SHARDED) | (1u << MODE_NON_TRAVERSAL);
    // Help mode only prints usage: no input is opened and no report is created.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        printMetricsUsage(stderr, kUsage, name, OptionTable(kOptions));
        return;
    }
    const std::string header = metricsHeaderLine(ctx.commandLine, argc, argv, false);
    const std::string prefix = parseOptions(argc, argv);
    if (!ctx.reference) throw InvalidArgument(formatMessage("%s: Missing reference", name.c_str()));
    // Every input is checked before a report is created.
    if (dbsnpPath_.empty())
        throw InvalidArgument(formatMessage("%s: no reference dbSNP file", name.c_str()));
    if (vcfPath_.empty())
        throw InvalidArgument(formatMessage("%s: no vcf file for analysis", name.c_str()));
    calls_ = std::make_unique<VCFCache>(vcfPath_, GenomeIndex::Param{});
    dbsnp_ = std::make_unique<VCFCache>(dbsnpPath_, GenomeIndex::Param{});
    VCFHeader vcfHeader;
    calls_->readHeader(vcfHeader);
    // The sample names in the call VCF header fix how many detail rows there are and in what
    // order.
    sampleNames_ = vcfHeader.samples();
    protectInputFile(vcfPath_);
    protectInputFile(dbsnpPath_);

    summary_.open(prefix + ".variant_calling_summary_metrics", header, name + ": ");
    detail_.open(prefix + ".variant_calling_detail_metrics", header, name + ": ");
}

CollectVCMetrics::~CollectVCMetrics() = default;

// -d and -v each take a path, and each path is checked against the reference contigs as soon as it
// is parsed. A repeated option overwrites the earlier path. Exactly one positional word, the
// output prefix, must follow the options.
std::string CollectVCMetrics::parseOptions(int argc, char** argv) {
    OptionTable table(kOptions);
    int index = -1;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        std::string* path = c == 'd' ? &dbsnpPath_ : c == 'v' ? &vcfPath_ : nullptr;
        if (!path) throw InvalidArgument(formatMessage("%s: unknown option", name.c_str()));
        *path = optarg ? optarg : "";
        if (!checkVcfAgainstReference(ctx.reference, *path, false))
            throw InvalidArgument(formatMessage("%s: Contigs in vcf %s are not compatible with reference",
                                                name.c_str(), path->c_str()));
    }
    if (optind >= argc)
        throw InvalidArgument(formatMessage("%s: missing output file", name.c_str()));
    if (optind + 1 < argc)
        throw InvalidArgument(formatMessage("%s: extra argument after output", name.c_str()));
    return argv[optind];
}

void CollectVCMetrics::init() {
    if (ctx.mode == MODE_HELP) return;
    Algo::init();
    // One zeroed stats entry is made per sample name, in header order, matching the detail rows.
    samples_.assign(sampleNames_.size(), VariantCallingStats());
}

Algo::Engine* CollectVCMetrics::newEngine(AlgoContext& walkerCtx) {
    return new Engine(walkerCtx, *this);
}

// A null result is ignored. The per-sample loop stops at the shorter of the two lists.
void CollectVCMetrics::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    if (!result) return;
    Result& shard = dynamic_cast<Result&>(*result);
    callSet_.add(shard.callSet);
    for (size_t i = 0; i < samples_.size() && i < shard.samples.size(); ++i)
        samples_[i].add(shard.samples[i]);
}

void CollectVCMetrics::finish() {
    // The summary file is not opened when the constructor returns early in help mode, and in that
    // case nothing is written.
    if (!summary_.out) return;
    // The summary is written as the column line, then the value line, then a blank line.
    fprintf(summary_.out, "%s\n%s\n\n", kSummaryColumns, callSet_.formatValues().c_str());
    summary_.close(name);
    fprintf(detail_.out, "SAMPLE_ALIAS\tHET_HOMVAR_RATIO\t%s\n", kSummaryColumns);
    // Each detail row holds the sample name and its het/hom-var ratio, followed by the same
    // columns as the summary.
    for (size_t i = 0; i < samples_.size(); ++i)
        fprintf(detail_.out, "%s\t%g\t%s\n", sampleNames_[i].c_str(), samples_[i].hetHomVarRatio(),
                samples_[i].formatValues().c_str());
    fputc('\n', detail_.out);
    detail_.close(name);
    calls_.reset();
    dbsnp_.reset();
}

// Each engine gets its own clones of both caches and a counter sized to the sample count.
CollectVCMetrics::Engine::Engine(AlgoContext& walkerCtx, CollectVCMetrics& algo)
    : Algo::Engine(walkerCtx, algo),
      calls_(algo.calls().clone()),
      dbsnp_(algo.dbsnp().clone()),
      counter_(algo.sampleCount()) {}

CollectVCMetrics::Engine::~Engine() = default;

// Both caches are moved to the shard's contig and the counts are cleared, so end returns this
// shard's counts only.
void CollectVCMetrics::Engine::begin() {
    Algo::Engine::begin();
    calls_->setContig(ctx.shard.contig);
    dbsnp_->setContig(ctx.shard.contig);
    counter_.clear();
}

std::unique_ptr<Algo::Result> CollectVCMetrics::Engine::end() {
    return std::make_unique<Result>(counter_.callSet, counter_.samples);
}

void CollectVCMetrics::Engine::exec(uint32_t start, uint32_t end) {
    needStart = end;
    if (end <= start) return;
    const uint32_t countFrom = lowerBound(start);
    callEvents_.clear();
    calls_->fetch(start, end);
    calls_->getEvents(start, end, callEvents_);
    // A record counts in the window holding its start.
    uint32_t firstCounted = start;
    size_t kept = 0;
    // Calls are filtered in place with their order kept. firstCounted tracks the earliest kept
    // start, which can be before the window. For example, a window starting at 1000 with a kept
    // call at 995 fetches dbSNP from 995.
    for (const VCFEvent* event : callEvents_) {
        if (event->pos < 0 || uint32_t(event->pos) < countFrom) continue;
        firstCounted = std::min(firstCounted, uint32_t(event->pos));
        callEvents_[kept++] = event;
    }
    callEvents_.resize(kept);
    // A window with no counted calls does not fetch dbSNP at all.
    if (callEvents_.empty()) return;

    // dbSNP records reaching the earliest counted call, which may start before the window.
    dbsnpEvents_.clear();
    dbsnp_->fetch(firstCounted, end);
    dbsnp_->getEvents(firstCounted, end, dbsnpEvents_);
    dbsnpKinds_.clear();
    dbsnpReach_.clear();
    // dbsnpReach_[i] is the largest end among records 0..i, so it never decreases. Ends 10, 50, 20
    // give reaches 10, 50, 50.
    int32_t reach = 0;
    for (const VCFEvent* event : dbsnpEvents_) {
        // Each dbSNP record is classified once per window, not once per call.
        dbsnpKinds_.push_back(classifyAlleles(event->column(VCFEvent::kRef),
                                              event->column(VCFEvent::kAlt), nullptr));
        reach = std::max(reach, event->end);
        dbsnpReach_.push_back(reach);
    }
    for (const VCFEvent* event : callEvents_) {
        bool snp = false, indel = false;
        dbsnpFlags(uint32_t(event->pos), snp, indel);
        counter_.count(*event, snp, indel);
    }
}

void CollectVCMetrics::Engine::dbsnpFlags(uint32_t pos, bool& snp, bool& indel) const {
    const int32_t p = int32_t(pos);
    // The records are in position order: walk back from the last one starting at or before
    // p while an earlier record can still reach p.
    size_t i = size_t(std::upper_bound(dbsnpEvents_.begin(), dbsnpEvents_.end(), p,
                                       [](int32_t x, const VCFEvent* e) { return x < e->pos; }) -
                      dbsnpEvents_.begin());
    // Every record has end > pos, so one at p always reaches p.
    while (i-- > 0 && dbsnpReach_[i] > p) {
        const VCFEvent& e = *dbsnpEvents_[i];
        if (e.pos == p) {
            snp |= dbsnpKinds_[i] == kAlleleSnp;
            indel |= dbsnpKinds_[i] == kAlleleIndel;
        } else if (e.end > p) {
            indel |= dbsnpKinds_[i] == kAlleleIndel;
        }
    }
}

namespace {
// Registers the algorithm under "CollectVCMetrics" for --algo.
TemplateAlgoBuilder<CollectVCMetrics> registerCollectVCMetrics("CollectVCMetrics");
}
