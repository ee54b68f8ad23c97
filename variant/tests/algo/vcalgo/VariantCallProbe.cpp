#include "VariantCallProbe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/annotator/AnnotationContext.h"
#include "base/Exception.h"
#include "algo/vcall/GenotypeAlleleCounts.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFEvent.h"

namespace {

const OptionEntry kOptions[] = {
    {"call_conf", required_argument, 0, "Call confidence level (default: 30)"},
    {"emit_conf", required_argument, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", required_argument, 0, "Emit mode: variant, confident, all or gvcf"},
    {"genotype_model", required_argument, 0, "Genotype model: coalescent or multinomial"},
    {"snp_heterozygosity", required_argument, 0, "SNP heterozygosity (default: 0.001)"},
    {"indel_heterozygosity", required_argument, 0, "Indel heterozygosity (default: 0.000125)"},
    {"gq_bands", required_argument, 0, "GQ bands of GVCF blocks"},
    {"annotation", required_argument, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", required_argument, 'd', "dbSNP file"},
    {"pileup", required_argument, 0, "Indexed pileup VCF with PL, AD and DP"},
    {"likelihoods", required_argument, 0, "Genotype likelihoods: pileup (its PLs) or clip (reads)"},
    {"split_config", required_argument, 0, "Sample groups of split outputs"},
    {"merge", required_argument, 0, "Merge the partial outputs into this file"},
    {"model", required_argument, 0, "Sealed model file"},
    {nullptr, 0, 0, nullptr},
};

// Calls each pileup site through the base's allele calling: genotype likelihoods from the
// pileup's PLs per sample, AD and DP from the reads at the site; a position whose rows call
// nothing gives reference confidence from its SNP row ("<*>" standing for <NON_REF>).
class PileupEngine : public VariantCallAlgo::Engine {
public:
    PileupEngine(AlgoContext& walkerCtx, VariantCallProbe& probe)
        : Engine(walkerCtx, probe), probe_(probe) {
        if (probe.pileup) pileup_ = probe.pileup->clone();
    }

    void begin() override {
        Engine::begin();
        coveredEnd_ = 0;
        if (pileup_) pileup_->setContig(ctx.shard.contig);
    }

    void exec(uint32_t start, uint32_t end) override {
        needStart = end;
        if (!pileup_) return;
        pileup_->fetch(start, end);
        events_.clear();
        pileup_->getEvents(start, end, events_);
        reads_.clear();
        if (ctx.readCache) ctx.readCache->fetch(start, end, kReadMask, reads_);
        // Reference bases a little past the window, for the base after a record's end.
        bases_.assign(size_t(end - start) + kBasesAfter, 'N');
        const int32_t got = ctx.reference ? ctx.reference->fetch(ctx.shard.contig, start,
                                                                 end + kBasesAfter, bases_.data())
                                          : 0;
        windowStart = start;
        windowEnd = start + uint32_t(std::max(got, 0));
        windowBases = bases_.data();
        fetchKnownSites(start, end);
        size_t i = 0;
        while (i < events_.size() && uint32_t(events_[i]->pos) < start) ++i;
        while (i < events_.size() && uint32_t(events_[i]->pos) < end) {
            size_t next = i + 1;
            while (next < events_.size() && events_[next]->pos == events_[i]->pos) ++next;
            callPosition(i, next);
            i = next;
        }
    }

private:
    static constexpr uint32_t kReadMask = BAM_FUNMAP | BAM_FSECONDARY | BAM_FQCFAIL | BAM_FDUP;
    static constexpr uint32_t kBasesAfter = 256;
    static constexpr uint32_t kClipFlank = 30;

    struct Site {
        const VCFEvent* event = nullptr;
        AlleleSpan ref{nullptr, 0};
        std::vector<AlleleSpan> alts;  // "<*>" left out, or as <NON_REF> last in GVCF mode
        std::vector<SampleLikelihoods> likelihoods;
        std::vector<int> pl0;  // the first sample's PLs as the pileup has them
        int dp0 = 0;
        std::vector<ReadClip> clips;  // clip mode: the reads round the site
        std::vector<double> rows;     // and their likelihood rows, one column per allele
        bool hasStar = false;
        bool indel = false;
        double qual = 0;
        int verdict = 0;  // of callAlleles
    };

    static void parseInts(const char* text, int length, std::vector<int>& out) {
        out.clear();
        const char* p = text;
        const char* stop = text + length;
        while (p < stop) {
            char* next = nullptr;
            out.push_back(int(strtol(p, &next, 10)));
            p = next < stop && *next == ',' ? next + 1 : stop;
        }
    }

    // The PLs of one sample column, and its DP.
    static void samplePL(const VCFEvent& event, int column, std::vector<int>& pl, int& dp) {
        pl.clear();
        EventFieldIterator it;
        for (it.init(&event, column); it.index >= 0; it.next()) {
            const std::string key(it.key, size_t(it.keyLength));
            if (key == "PL") parseInts(it.value, it.valueLength, pl);
            if (key == "DP") dp = atoi(std::string(it.value, size_t(it.valueLength)).c_str());
        }
    }

    bool readSite(const VCFEvent& event, Site& site) {
        const bool gvcf = emitMode == VariantCallAlgo::GVCF;
        site.event = &event;
        const char* ref = event.column(VCFEvent::kRef);
        site.ref = {ref, int32_t(strlen(ref))};
        const char* alt = event.column(VCFEvent::kAlt);
        for (const char* p = alt;;) {
            const char* comma = strchr(p, ',');
            const int32_t length = int32_t(comma ? comma - p : strlen(p));
            if (length == 3 && strncmp(p, "<*>", 3) == 0)
                site.hasStar = true;
            else
                site.alts.push_back({p, length});
            if (!comma) break;
            p = comma + 1;
        }
        site.indel = strncmp(event.column(VCFEvent::kInfo), "INDEL", 5) == 0;
        const int pileAlleles = int(site.alts.size()) + 1 + (site.hasStar ? 1 : 0);
        const int called = int(site.alts.size()) + 1;
        if (gvcf) site.alts.push_back(NON_REF_ALLELE);
        site.likelihoods.assign(probe_.samples.size(), SampleLikelihoods());
        if (probe_.clipMode) return likelihoodsFromClips(site);
        std::vector<int> pl;
        for (size_t s = 0; s < probe_.samples.size(); ++s) {
            const int column = probe_.pileupColumns[s];
            if (column < 0) continue;
            int dp = 0;
            samplePL(event, column, pl, dp);
            if (pl.size() != size_t(pileAlleles * (pileAlleles + 1) / 2)) continue;
            if (s == 0) {
                site.pl0 = pl;
                site.dp0 = dp;
            }
            // Genotypes of the first n alleles come first in VCF order.
            const int worst = *std::max_element(pl.begin(), pl.end());
            if (!gvcf || !site.hasStar) pl.resize(size_t(called * (called + 1) / 2));
            if (gvcf && !site.hasStar) pl.insert(pl.end(), size_t(called + 1), worst);
            std::vector<double>& values = site.likelihoods[s].values;
            for (int p : pl) values.push_back(-0.1 * p);
        }
        for (const SampleLikelihoods& sample : site.likelihoods)
            if (!sample.values.empty()) return true;
        return false;
    }

    // The pileup rows of one position: the row with the best variant call, else reference
    // confidence (GVCF) or a reference record (confident and all modes) from its SNP row.
    void callPosition(size_t from, size_t to) {
        const uint32_t pos = uint32_t(events_[from]->pos);
        if (pos < coveredEnd_) return;  // inside an earlier call
        int call = -1, reference = -1;
        std::vector<Site> sites(to - from);
        for (size_t i = from; i < to; ++i) {
            Site& site = sites[i - from];
            if (!readSite(*events_[i], site)) continue;
            std::vector<AlleleSpan> alts = site.alts;
            site.verdict = callAlleles(site.ref, alts, site.likelihoods, site.qual, emitMode,
                                       callConf, emitConf, genotypeModel, !site.indel);
            if (site.verdict > 0 && (call < 0 || site.qual > sites[size_t(call)].qual))
                call = int(i - from);
            if (!site.indel && reference < 0) reference = int(i - from);
        }
        if (call >= 0) {
            emit(sites[size_t(call)]);
        } else if (reference >= 0 && emitMode == VariantCallAlgo::GVCF) {
            addReference(sites[size_t(reference)], pos);
        } else if (reference >= 0 && sites[size_t(reference)].verdict < 0) {
            emit(sites[size_t(reference)]);
        }
    }

    void emit(Site& site) {
        std::vector<AlleleSpan> alts = site.alts;
        double qual = 0;
        callAlleles(site.ref, alts, site.likelihoods, qual, emitMode, callConf, emitConf,
                    genotypeModel, !site.indel);
        if (probe_.clipMode)
            emitVariantInRegion(uint32_t(site.event->pos), site.ref, alts, site.likelihoods,
                                nullptr, &site.clips, site.rows.data(), qual);
        else
            emitVariantInRegion(uint32_t(site.event->pos), site.ref, alts, site.likelihoods,
                                &reads_, nullptr, nullptr, qual);
        coveredEnd_ = uint32_t(site.event->pos) + uint32_t(site.ref.length);
    }

    // REF/REF, REF/any ALT and ALT/ALT: the best likelihood of each class.
    void addReference(const Site& site, uint32_t pos) {
        const std::vector<double>& values = site.likelihoods.empty()
                                                ? std::vector<double>()
                                                : site.likelihoods[0].values;
        if (values.empty()) return;
        double l[3] = {values[0], -INFINITY, -INFINITY};
        GenotypeAlleleCounts genotype(int(site.alts.size()), 2);
        for (size_t g = 0; g < values.size() && genotype.next(); ++g) {
            double& best = l[genotype.counts[0] == 1 ? 1 : 2];
            best = std::max(best, values[g + 1]);
        }
        int dp = site.dp0;
        addReferenceConfidence(pos, pos + 1, site.ref.data, &dp, l, 2);
    }

    // Clip mode: one row per read clip round the site (SNP rows from the base quality at
    // the site, indel rows from the pair-HMM on REF and ALT haplotypes), and per sample the
    // genotype likelihoods from its reads' rows.
    bool likelihoodsFromClips(Site& site) {
        const uint32_t pos = uint32_t(site.event->pos);
        const uint32_t refEnd = pos + uint32_t(site.ref.length);
        const uint32_t from = pos > kClipFlank ? pos - kClipFlank : 0;
        // Only reads over the site itself: the window's reads past it depend on the sharding.
        siteReads_.clear();
        for (Read* read : reads_)
            if (uint32_t(read->pos) <= pos && uint32_t(read->end) > pos) siteReads_.push_back(read);
        clipReads(from, refEnd + kClipFlank, siteReads_, site.clips);
        const size_t alleles = site.alts.size() + 1;
        site.rows.assign(site.clips.size() * alleles, NAN);
        site.dp0 = 0;
        if (site.indel)
            indelRows(site, from, refEnd + kClipFlank);
        else
            snpRows(site);
        bool any = false;
        for (size_t s = 0; s < probe_.samples.size(); ++s) {
            std::vector<double>& values = site.likelihoods[s].values;
            GenotypeAlleleCounts genotype(int(alleles) - 1, 2);
            do {
                double sum = 0;
                for (size_t c = 0; c < site.clips.size(); ++c) {
                    const Read& read = *site.clips[c].read;
                    if (!read.readGroup || read.readGroup->sampleIndex != probe_.sampleIndex[s])
                        continue;
                    const double* row = &site.rows[c * alleles];
                    if (std::isnan(row[0])) continue;
                    double mix = 0;
                    for (size_t a = 0; a < alleles; ++a)
                        mix += genotype.counts[a] * std::pow(10.0, row[a]);
                    sum += std::log10(mix / 2);
                }
                values.push_back(sum);
            } while (genotype.next());
            if (values[0] == 0 && *std::min_element(values.begin(), values.end()) == 0)
                values.clear();  // no reads
            any |= !values.empty();
        }
        return any;
    }

    void snpRows(Site& site) {
        const size_t alleles = site.alts.size() + 1;
        const uint32_t pos = uint32_t(site.event->pos);
        for (size_t c = 0; c < site.clips.size(); ++c) {
            const Read& read = *site.clips[c].read;
            ReadBlockIterator it;
            ReadBlockIterator::init(read, it, pos, pos + 1, READ_BLOCK_MATCH);
            if (!ReadBlockIterator::next(read, it) || it.refStart != pos) continue;
            const char base = read.getBases()[it.queryStart];
            const double e = std::pow(10.0, -0.1 * std::max<int>(read.getQuals()[it.queryStart], 1));
            double* row = &site.rows[c * alleles];
            for (size_t a = 0; a < alleles; ++a) {
                const AlleleSpan& allele = a == 0 ? site.ref : site.alts[a - 1];
                // <NON_REF> stands for any base other than REF.
                const bool same = isSymbolicCode(allele) ? base != site.ref.data[0]
                                                         : base == allele.data[0];
                row[a] = std::log10(same ? 1 - e : e / 3);
            }
            site.dp0 += base == 'A' || base == 'C' || base == 'G' || base == 'T';
        }
    }

    void indelRows(Site& site, uint32_t from, uint32_t to) {
        const size_t alleles = site.alts.size() + 1;
        const uint32_t pos = uint32_t(site.event->pos);
        const uint32_t hapFrom = from > kClipFlank ? from - kClipFlank : 0;
        flank_.assign(size_t(to + kClipFlank - hapFrom), 'N');
        const int32_t got = ctx.reference->fetch(ctx.shard.contig, hapFrom, to + kClipFlank,
                                                 flank_.data());
        flank_.resize(size_t(std::max(got, 0)));
        const size_t left = pos - hapFrom, right = left + size_t(site.ref.length);
        if (right > flank_.size()) return;
        haplotypes_.clear();
        std::vector<Allele> haps;
        std::vector<size_t> column;  // allele index of each haplotype
        for (size_t a = 0; a < alleles; ++a) {
            const AlleleSpan& allele = a == 0 ? site.ref : site.alts[a - 1];
            if (isSymbolicCode(allele)) continue;
            haplotypes_.push_back(flank_.substr(0, left) +
                                  std::string(allele.data, size_t(allele.length)) +
                                  flank_.substr(right));
            column.push_back(a);
        }
        for (size_t h = 0; h < haplotypes_.size(); ++h)
            haps.push_back({haplotypes_[h].data(), int32_t(haplotypes_[h].size()), h == 0});
        std::vector<double> matrix(site.clips.size() * haps.size(), 0.0);
        computeReadLikelihoods(*probe_.hmm, site.clips, haps, matrix.data(), 0,
                               uint32_t(site.clips.size()), 0);
        for (size_t c = 0; c < site.clips.size(); ++c) {
            const double* in = &matrix[c * haps.size()];
            if (std::isnan(in[0])) continue;
            double* row = &site.rows[c * alleles];
            double worst = 0;
            for (size_t h = 0; h < haps.size(); ++h) worst = std::min(worst, in[h]);
            for (size_t a = 0; a < alleles; ++a) row[a] = worst;  // <NON_REF>: the least
            for (size_t h = 0; h < haps.size(); ++h) row[column[h]] = in[h];
            ++site.dp0;
        }
    }

    VariantCallProbe& probe_;
    std::unique_ptr<VCFCache> pileup_;
    std::vector<const VCFEvent*> events_;
    std::vector<Read*> reads_, siteReads_;
    std::vector<char> bases_;
    std::string flank_;
    std::vector<std::string> haplotypes_;
    uint32_t coveredEnd_ = 0;
};

class ProbeAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VCFRecord&, const AnnotationContext&) const override {}
};

const AnnotationDesc kFirst[] = {
    {kAnnotationInfo, "VcProbeInfo", "1", "Integer", "\"probe info\""},
    {kAnnotationFormat, "VcProbeFormat", "1", "Integer", "\"probe format\""},
    {kAnnotationInfo, "VcProbeBoth", "1", "Float", "\"probe both, info\""},
    {kAnnotationFormat, "VcProbeBoth", "1", "Float", "\"probe both, format\""},
    {0, nullptr, nullptr, nullptr, nullptr}};
const AnnotationDesc kSecond[] = {
    {kAnnotationInfo, "VcProbeOther", "A", "Integer", "\"probe other\""},
    {0, nullptr, nullptr, nullptr, nullptr}};

TemplateAnnotatorBuilder<ProbeAnnotator> gFirst(kFirst);
TemplateAnnotatorBuilder<ProbeAnnotator> gSecond(kSecond);
TemplateAlgoBuilder<VariantCallProbe> gProbe("VariantCallProbe");

}  // namespace

VariantCallProbe::VariantCallProbe(AlgoContext& ctx) : VariantCallAlgo(ctx, "VariantCallProbe") {}

VariantCallProbe::VariantCallProbe(AlgoContext& ctx, int argc, char** argv)
    : VariantCallAlgo(ctx, argv[0]) {
    OptionTable table(kOptions);
    if (ctx.mode == MODE_HELP) {
        supportedModes |= 1u << MODE_HELP;
        table.printHelp(stderr, "Options for %s:\n", name.c_str());
        return;
    }
    addCommandLine(argc, argv);
    loadModel(argc, argv, kOptions);
    int index = -1;
    std::string mergeOutput;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
        const char* option = c == 'd' ? "dbsnp" : c == 0 ? table.name(index) : "";
        if (strcmp(option, "pileup") == 0) {
            pileupPath = optarg;
        } else if (strcmp(option, "likelihoods") == 0) {
            if (strcmp(optarg, "pileup") != 0 && strcmp(optarg, "clip") != 0)
                throw InvalidArgument(formatMessage("%s: unknown likelihoods %s", name.c_str(), optarg));
            clipMode = strcmp(optarg, "clip") == 0;
        } else if (strcmp(option, "split_config") == 0) {
            loadSplitConfig(optarg);
        } else if (strcmp(option, "merge") == 0) {
            mergeOutput = optarg;
        } else if (!parseCallerOption(option, optarg)) {
            throw InvalidArgument(formatMessage("%s: unknown option", name.c_str()));
        }
    }
    if (!mergeOutput.empty()) {
        outputPath = mergeOutput;
        std::vector<std::string> parts(argv + optind, argv + argc);
        mergeAction = [this, parts] { merge(parts); };
        return;
    }
    if (optind + 1 != argc)
        throw InvalidArgument(formatMessage("%s: one output file expected", name.c_str()));
    outputPath = argv[optind];
}

void VariantCallProbe::init() {
    if (!pileupPath.empty() && ctx.mode != MODE_NON_TRAVERSAL && ctx.mode != MODE_HELP) {
        GenomeIndex::Param param;
        param.preset = "vcf";
        pileup = std::make_unique<VCFCache>(pileupPath, param);
        VCFHeader pileupHeader;
        pileup->readHeader(pileupHeader);
        const std::vector<std::string>& columns = pileupHeader.samples();
        for (const std::string& sample : samples) {
            auto at = std::find(columns.begin(), columns.end(), sample);
            pileupColumns.push_back(at == columns.end() ? -1 : int(at - columns.begin()));
        }
    }
    createPairHMM();
    VariantCallAlgo::init();
}

VariantCallProbe::~VariantCallProbe() = default;

void VariantCallProbe::createPairHMM() {
    if (clipMode) hmm = std::make_unique<PairHMM>(PairHMM::GapQualities{40, 10});
}

Algo::Engine* VariantCallProbe::newEngine(AlgoContext& walkerCtx) {
    return new PileupEngine(walkerCtx, *this);
}
