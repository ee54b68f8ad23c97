/*
 * Counts aligned bases per library, by reference base and flanking context, that either match the
 * reference or show a substitution, and writes six artifact reports from these counts. The
 * constructor parses options, maps read groups to libraries, optionally loads known sites, and
 * opens the reports last. For each window, an engine builds context codes, masks known sites, and
 * counts every base of each passing read twice: as read on the forward strand and as its reverse
 * complement. Matching bases gather in matches_, and end() spreads them over the three alt
 * records. accumulate sums shard tables into tallies_, and finish writes and closes the reports.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/metrics/ReadMetrics.h"
#include "algo/metrics/ReadMetricsAlgo.h"
#include "algo/metrics/SequenceArtifactMetrics.h"
#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/reads/ReadHeader.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace {

// Every row takes a value. The four include and tandem rows take "true" or "false" through
// metricsFlagValue; the others are integers or the dbsnp path.
const OptionEntry kOptions[] = {
    {"dbsnp", required_argument, 0, "Exclude regions around known polymorphisms"},
    {"min_base_qual", required_argument, 0,
     "Minimum base quality score for a base to be included\n(default: 20)"},
    {"min_map_qual", required_argument, 0, "Minimum mapping quality to include a read\n(default: 30)"},
    {"min_insert_size", required_argument, 0, "Minimum insert size to include a read (default: 60)"},
    {"max_insert_size", required_argument, 0, "Maximum insert size to include a read (default: 600)"},
    {"include_unpaired", required_argument, 0, "Include unpaired reads (default: false)"},
    {"include_duplicates", required_argument, 0, "Include duplicate reads (default: false)"},
    {"include_non_pf_reads", required_argument, 0, "Include non-PF reads (default: false)"},
    {"tandem_reads", required_argument, 0,
     "If mate pairs are being sequenced from the same strand\n(default: false)"},
    {"context_size", required_argument, 0,
     "Number of context bases to include on each side\n(default: 1)"},
    {nullptr, 0, 0, nullptr},
};

// Both %s take the algo's name. The last word is the output prefix that the six report names
// extend.
constexpr const char* kUsage =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s  artifact_metrics\n\n";

// Each library's table has 12 * 16^c records: 192 at c = 1, and 12 << 20 = 12,582,912 at this
// limit.
constexpr int32_t kMaxContextSize = 5;
// Passed to the read cache's fetch as its flag mask: the unmapped and secondary bits.
constexpr uint32_t kFetchMask = BAM_FUNMAP | BAM_FSECONDARY;

// Codes of "A", "C", "G", "T"; -1 for every other byte.
struct BaseCodes {
    // Only uppercase bytes get a code, so lowercase bases and N count nothing, in the reference
    // and in reads alike.
    int8_t code[256];
    BaseCodes() {
        memset(code, -1, sizeof code);
        code['A'] = 0;
        code['C'] = 1;
        code['G'] = 2;
        code['T'] = 3;
    }
};
const BaseCodes kBaseCodes;

// Maps the three bases other than ref to 0..2. For ref G (2), A gives 0, C gives 1 and T gives 2.
// alt never equals ref here.
inline uint32_t altSlot(uint32_t ref, uint32_t alt) { return alt - (alt > ref); }

}  // namespace

void ArtifactCounts::add(const ArtifactCounts& o) {
    proRefBases += o.proRefBases;
    proAltBases += o.proAltBases;
    conRefBases += o.conRefBases;
    conAltBases += o.conAltBases;
    fwdRefBases += o.fwdRefBases;
    fwdAltBases += o.fwdAltBases;
    revRefBases += o.revRefBases;
    revAltBases += o.revAltBases;
}

SequenceArtifactMetricsAlgo::SequenceArtifactMetricsAlgo(AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argv[0]) {
    // Help mode only prints the usage. opened_ stays false, so finish writes nothing.
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        printMetricsUsage(stderr, kUsage, name, OptionTable(kOptions));
        return;
    }
    // Built before parseOptions, which may reorder argv, so the header keeps the words as given.
    const std::string header = metricsHeaderLine(ctx.commandLine, argc, argv, false);
    parseOptions(argc, argv);
    checkMetricsRun(ctx, name, argc, optind);
    const std::string prefix = argv[optind];
    // Zero passes this check: E is then 1, and each table holds 12 records with no flanks.
    if (options_.contextSize < 0)
        throw InvalidArgument(
            formatMessage("%s: context_size should be a positive number", name.c_str()));
    if (options_.contextSize > kMaxContextSize)
        throw InvalidArgument(
            formatMessage("%s: context_size above 5 is not supported", name.c_str()));
    if (!options_.dbsnpPath.empty()) {
        if (!checkVcfAgainstReference(ctx.reference, options_.dbsnpPath, true))
            throw InvalidArgument(formatMessage("%s: Contigs in vcf %s are not compatible with reference",
                                                name.c_str(), options_.dbsnpPath.c_str()));
        dbsnp_ = std::make_unique<VCFCache>(options_.dbsnpPath, GenomeIndex::Param{});
        protectInputFile(options_.dbsnpPath);
    }
    findLibraries();
    tallies_.assign(libraries_.size(), ArtifactTable(tableSize()));

    // Created last, so that no refused run leaves a report behind.
    const std::string errorPrefix = name + ": ";
    files_.preAdapterDetail.open(prefix + ".pre_adapter_detail_metrics", header, errorPrefix);
    files_.preAdapterSummary.open(prefix + ".pre_adapter_summary_metrics", header, errorPrefix);
    files_.baitBiasDetail.open(prefix + ".bait_bias_detail_metrics", header, errorPrefix);
    files_.baitBiasSummary.open(prefix + ".bait_bias_summary_metrics", header, errorPrefix);
    files_.errorSummary.open(prefix + ".error_summary_metrics", header, errorPrefix);
    files_.oxog.open(prefix + ".oxog_metrics", header, errorPrefix);
    opened_ = true;
}

SequenceArtifactMetricsAlgo::~SequenceArtifactMetricsAlgo() = default;

void SequenceArtifactMetricsAlgo::parseOptions(int argc, char** argv) {
    OptionTable table(kOptions);
    auto integer = [&](const char* option, int32_t& value) {
        if (parseInteger<int32_t>(optarg ? optarg : "", value) != 0)
            throw InvalidArgument(formatMessage("%s: %s should be an integer, not '%s'",
                                                name.c_str(), option, optarg ? optarg : ""));
    };
    auto flag = [&](const char* option, bool& value) {
        value = metricsFlagValue(name, option, optarg);
    };
    int index = -1;
    // A nonzero return is refused. Any name the earlier branches do not match reaches the last
    // branch, tandem_reads, the only row left.
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        if (c != 0)
            throw InvalidArgument(formatMessage("%s: invalid option %c", name.c_str(), c));
        const std::string option = table.name(index);
        if (option == "dbsnp")
            options_.dbsnpPath = optarg ? optarg : "";
        else if (option == "min_base_qual")
            integer("min_base_qual", options_.minBaseQual);
        else if (option == "min_map_qual")
            integer("min_map_qual", options_.minMapQual);
        else if (option == "min_insert_size")
            integer("min_insert_size", options_.minInsertSize);
        else if (option == "max_insert_size")
            integer("max_insert_size", options_.maxInsertSize);
        else if (option == "context_size")
            integer("context_size", options_.contextSize);
        else if (option == "include_unpaired")
            flag("include_unpaired", options_.includeUnpaired);
        else if (option == "include_duplicates")
            flag("include_duplicates", options_.includeDuplicates);
        else if (option == "include_non_pf_reads")
            flag("include_non_pf_reads", options_.includeNonPfReads);
        else
            flag("tandem_reads", options_.tandemReads);
    }
}

// Libraries get indices in the order they first appear among the read groups, and all groups
// without a library share the single UnknownLibrary index. sampleAlias_ joins the distinct sample
// names in first-appearance order, so samples S1, S2, S1 give "S1,S2".
void SequenceArtifactMetricsAlgo::findLibraries() {
    std::unordered_map<std::string, int32_t> libraryIndex;
    const std::vector<ReadGroupRecord>& groups = ctx.readCache->header().readGroups;
    groupLibrary_.assign(groups.size(), -1);
    std::vector<std::string> samples;
    for (size_t g = 0; g < groups.size(); ++g) {
        const std::string library = groups[g].library ? groups[g].library : "UnknownLibrary";
        auto [it, added] = libraryIndex.emplace(library, int32_t(libraries_.size()));
        if (added) libraries_.push_back(library);
        groupLibrary_[g] = it->second;
        const std::string sample = groups[g].sample ? groups[g].sample : "UnknownSample";
        if (std::find(samples.begin(), samples.end(), sample) == samples.end()) {
            sampleAlias_ += (samples.empty() ? "" : ",") + sample;
            samples.push_back(sample);
        }
    }
}

Algo::Engine* SequenceArtifactMetricsAlgo::newEngine(AlgoContext& walkerCtx) {
    return new Engine(walkerCtx, *this);
}

// Adds a shard's tables record by record. A null result adds nothing, and each loop stops at the
// shorter of its two sizes.
void SequenceArtifactMetricsAlgo::accumulate(const Shard&, std::unique_ptr<Algo::Result> result) {
    if (!result) return;
    const Result& shard = dynamic_cast<const Result&>(*result);
    for (size_t i = 0; i < tallies_.size() && i < shard.tables.size(); ++i) {
        ArtifactTable& into = tallies_[i];
        const ArtifactTable& from = shard.tables[i];
        for (size_t j = 0; j < into.size() && j < from.size(); ++j) into[j].add(from[j]);
    }
}

// opened_ is cleared before writing, so a second call, or a call after a throw, writes nothing.
void SequenceArtifactMetricsAlgo::finish() {
    if (!opened_) return;
    opened_ = false;
    writeArtifactReports(files_, tallies_, libraries_, sampleAlias_, options_.contextSize);
    for (StagedReport* file : {&files_.preAdapterDetail, &files_.preAdapterSummary,
                               &files_.baitBiasDetail, &files_.baitBiasSummary,
                               &files_.errorSummary, &files_.oxog})
        file->close(name);
}

size_t SequenceArtifactMetricsAlgo::Result::size() const {
    size_t bytes = sizeof(*this);
    for (const ArtifactTable& table : tables) bytes += table.capacity() * sizeof(ArtifactCounts);
    return bytes;
}

// Each engine works on its own clone of the known-site cache, set to the shard's contig in begin.
// flankCount_ is 16^c, for example 16 at c = 1.
SequenceArtifactMetricsAlgo::Engine::Engine(AlgoContext& walkerCtx,
                                            SequenceArtifactMetricsAlgo& algo)
    : Algo::Engine(walkerCtx, algo),
      artifactAlgo_(algo),
      options_(algo.options()),
      dbsnp_(algo.dbsnp() ? algo.dbsnp()->clone() : nullptr),
      flankCount_(1u << (4 * algo.options().contextSize)) {}

SequenceArtifactMetricsAlgo::Engine::~Engine() = default;

void SequenceArtifactMetricsAlgo::Engine::begin() {
    Algo::Engine::begin();
    // end() handed the previous shard's tables over; start from fresh ones.
    tables_.assign(artifactAlgo_.libraryCount(), ArtifactTable(artifactAlgo_.tableSize()));
    // matches_ has 4 * E entries per library, indexed by ref * E + flank.
    matches_.assign(artifactAlgo_.libraryCount(), std::vector<MatchCounts>(4 * size_t(flankCount_)));
    if (dbsnp_) dbsnp_->setContig(ctx.shard.contig);
}

// Adds each match entry to all three alt records of its reference base and flank. With c = 1 (E =
// 16), ref G (2) and flank 5 update records (6 + k) * 16 + 5, that is 101, 117 and 133. An entry
// with neither a forward nor a reverse count is zero in every field, because every match
// increments one of those two.
std::unique_ptr<Algo::Result> SequenceArtifactMetricsAlgo::Engine::end() {
    const size_t e = flankCount_;
    for (size_t lib = 0; lib < tables_.size(); ++lib) {
        for (size_t i = 0; i < matches_[lib].size(); ++i) {
            const MatchCounts& m = matches_[lib][i];
            if (!m.forward && !m.reverse) continue;
            const size_t ref = i / e, f = i % e;
            for (size_t k = 0; k < 3; ++k) {
                ArtifactCounts& n = tables_[lib][(ref * 3 + k) * e + f];
                n.proRefBases += m.pro;
                n.conRefBases += m.con;
                n.fwdRefBases += m.forward;
                n.revRefBases += m.reverse;
            }
        }
    }
    matches_.clear();
    return std::make_unique<Result>(std::move(tables_));
}

void SequenceArtifactMetricsAlgo::Engine::exec(uint32_t start, uint32_t end) {
    // Set before any early return, so it advances even for windows that count nothing.
    needStart = end;
    if (end <= start || !ctx.reference || !ctx.readCache || !ctx.shard.contig) return;
    if (!loadContexts(start, end)) return;
    maskKnownSites(start, end);
    reads_.clear();
    // Reads are fetched over the positions that have context codes, not over the raw window.
    ctx.readCache->fetch(first_, last_, kFetchMask, reads_);
    for (const Read* read : reads_) countRead(*read);
}

// Positions below c lack a full left context, so counting starts at s = max(start, c), and the
// fetch from s - c cannot go below zero. A short fetch at the contig's end trims last_: with c =
// 1, s = 1, end = 100 and a fetch of 50 bytes, last_ = 1 + 50 - 2 = 49. A fetch of at most 2c
// bytes, or a failed one, leaves no centred position.
bool SequenceArtifactMetricsAlgo::Engine::loadContexts(uint32_t start, uint32_t end) {
    const uint32_t c = uint32_t(options_.contextSize);
    const uint32_t s = std::max(start, c);
    reference_.resize(size_t(end) + 2 * c - s);
    const int32_t got = ctx.reference->fetch(ctx.shard.contig, s - c, end + c, reference_.data());
    if (got <= int32_t(2 * c)) return false;
    first_ = s;
    last_ = s + uint32_t(got) - 2 * c;
    const size_t n = last_ - first_;
    centre_.assign(n, -1);
    forwardFlank_.assign(n, 0);
    reverseFlank_.assign(n, 0);
    const int8_t* code = kBaseCodes.code;
    for (size_t x = 0; x < n; ++x) {
        // Buffer byte x + c is the centre; its context spans bytes x to x + 2c.
        const char* context = reference_.data() + x;
        uint32_t forward = 0, reverse = 0;
        bool known = true;
        // Stops at the first non-ACGT base, which leaves centre_ at -1. forward reads the flanks
        // left to right. reverse reads them right to left, complemented, since 3 - code swaps A
        // with T and C with G. For context CAG, forward = 1 * 4 + 2 = 6, and reverse takes G then
        // C as 1 and 2, also 6, which are the flanks of CTG.
        for (uint32_t k = 0; k <= 2 * c && known; ++k) {
            known = code[uint8_t(context[k])] >= 0;
            if (k == c || !known) continue;
            forward = forward * 4 + uint32_t(code[uint8_t(context[k])]);
            reverse = reverse * 4 + 3 - uint32_t(code[uint8_t(context[2 * c - k])]);
        }
        if (!known) continue;
        centre_[x] = code[uint8_t(context[c])];
        forwardFlank_[x] = forward;
        reverseFlank_[x] = reverse;
    }
    return true;
}

// Only centre codes are cleared, so a known site that sits in a flank still lets the positions
// beside it count. Negative event bounds clamp to 0, and spans outside [first_, last_) change
// nothing.
void SequenceArtifactMetricsAlgo::Engine::maskKnownSites(uint32_t start, uint32_t end) {
    if (!dbsnp_) return;
    events_.clear();
    dbsnp_->fetch(start, end);
    dbsnp_->getEvents(start, end, events_);
    // A known site masks its whole span, from the window's start on.
    for (const VCFEvent* event : events_) {
        const uint32_t from = std::max(first_, uint32_t(std::max(event->pos, 0)));
        const uint32_t to = std::min(last_, uint32_t(std::max(event->end, 0)));
        for (uint32_t p = from; p < to; ++p) centre_[p - first_] = -1;
    }
}

void SequenceArtifactMetricsAlgo::Engine::countRead(const Read& read) {
    const uint32_t flag = read.flag;
    if ((flag & BAM_FQCFAIL) && !options_.includeNonPfReads) return;
    if ((flag & BAM_FDUP) && !options_.includeDuplicates) return;
    if (int32_t(read.mapq) < options_.minMapQual) return;
    // Unless include_unpaired is set, |isize| must lie within [min_insert_size, max_insert_size].
    // An isize of -250 gives 250, which the defaults of 60 and 600 accept.
    if (!options_.includeUnpaired) {
        const int64_t insert = std::llabs(int64_t(read.isize));
        if (options_.maxInsertSize != 0 && insert > options_.maxInsertSize) return;
        if (insert < options_.minInsertSize) return;
    }
    // A read stored without qualities has none that passes the base-quality test.
    if (!hasQualities(read.quals, read.len) || !read.readGroup) return;
    const std::vector<int32_t>& groupLibrary = artifactAlgo_.groupLibrary();
    const int32_t group = read.readGroup->index;
    // Group indices beyond the header's list are skipped. Every listed group has a library index
    // from findLibraries.
    if (group < 0 || size_t(group) >= groupLibrary.size()) return;
    const size_t library = size_t(groupLibrary[size_t(group)]);
    ArtifactCounts* table = tables_[library].data();
    MatchCounts* matches = matches_[library].data();

    // pro marks F1R2: first of pair forward, or second of pair reversed. A read without the paired
    // flag counts as first. With tandem_reads, forward reads are pro. con is the opposite, and the
    // reverse-complement view swaps the two.
    const bool second = (flag & BAM_FPAIRED) && (flag & BAM_FREAD2);
    const bool reverse = (flag & BAM_FREVERSE) != 0;
    int64_t pro, con;
    if (options_.tandemReads) {
        pro = !reverse;
        con = reverse;
    } else {
        pro = second == reverse;  // F1R2
        con = 1 - pro;
    }

    const char* bases = read.getBases();
    const uint8_t* quals = read.quals;
    const int8_t* code = kBaseCodes.code;
    const uint32_t e = flankCount_;
    const int32_t minQual = options_.minBaseQual;
    ReadBlockIterator it;
    // The iterator is given [first_, last_), the positions that have centre codes, and o follows
    // the query offset through each match block.
    ReadBlockIterator::init(read, it, first_, last_, READ_BLOCK_MATCH);
    while (ReadBlockIterator::next(read, it)) {
        int32_t o = it.queryStart;
        for (uint32_t p = it.refStart; p < it.refPos; ++p, ++o) {
            if (int32_t(quals[o]) < minQual) continue;
            const int8_t b = code[uint8_t(bases[o])];
            const size_t x = p - first_;
            const int8_t r = centre_[x];
            if (b < 0 || r < 0) continue;
            // Each base is counted twice: at ref with the forward flank, and at the complement
            // base with the reverse flank, with pro and con swapped.
            const uint32_t ref = uint32_t(r), rev = 3 - ref;
            if (uint32_t(b) == ref) {
                MatchCounts& fwd = matches[size_t(ref) * e + forwardFlank_[x]];
                MatchCounts& back = matches[size_t(rev) * e + reverseFlank_[x]];
                fwd.pro += pro;
                fwd.con += con;
                ++fwd.forward;
                back.pro += con;
                back.con += pro;
                ++back.reverse;
            } else {
                // Example: ref C (1) read as A (0) goes to record (1 * 3 + 0) * E + F. On the
                // other strand the same event is G read as T, record (2 * 3 + altSlot(2, 3)) * E +
                // R = 8 * E + R.
                ArtifactCounts* fwd = table + size_t(ref * 3 + altSlot(ref, uint32_t(b))) * e +
                                      forwardFlank_[x];
                ArtifactCounts* back = table + size_t(rev * 3 + altSlot(rev, 3 - uint32_t(b))) * e +
                                       reverseFlank_[x];
                fwd->proAltBases += pro;
                fwd->conAltBases += con;
                ++fwd->fwdAltBases;
                back->proAltBases += con;
                back->conAltBases += pro;
                ++back->revAltBases;
            }
        }
    }
}

namespace {
// Registers a builder for this algo under the name SequenceArtifactMetricsAlgo.
TemplateAlgoBuilder<SequenceArtifactMetricsAlgo> registerSequenceArtifactMetrics(
    "SequenceArtifactMetricsAlgo");
}
