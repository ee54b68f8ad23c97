#include "VariantCallProbe.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/annotator/AnnotationContext.h"
#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"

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
    {"split_config", required_argument, 0, "Sample groups of split outputs"},
    {"merge", required_argument, 0, "Merge the partial outputs into this file"},
    {"model", required_argument, 0, "Sealed model file"},
    {nullptr, 0, 0, nullptr},
};

// Calls each pileup site from its PLs: the best genotype, QUAL from the hom-ref PL, GQ from
// the two best PLs; sites whose only ALT is "<*>" give reference confidence.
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
    struct Site {
        const VCFEvent* event = nullptr;
        std::vector<AlleleSpan> alts;  // "<*>" left out
        std::vector<int> pl, ad;
        int dp = 0;
        bool hasStar = false;
        bool indel = false;
        int best = 0;       // the genotype of the least PL
        double qual = 0;    // hom-ref PL above the best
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

    static bool readSite(const VCFEvent& event, Site& site) {
        site.event = &event;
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
        EventFieldIterator it;
        for (it.init(&event, 0); it.index >= 0; it.next()) {
            const std::string key(it.key, size_t(it.keyLength));
            if (key == "PL") parseInts(it.value, it.valueLength, site.pl);
            if (key == "AD") parseInts(it.value, it.valueLength, site.ad);
            if (key == "DP") site.dp = atoi(std::string(it.value, size_t(it.valueLength)).c_str());
        }
        const size_t alleles = site.alts.size() + 1 + (site.hasStar ? 1 : 0);
        if (site.pl.size() != alleles * (alleles + 1) / 2) return false;
        // Diploid genotype j/k (j <= k) sits at k(k+1)/2 + j; "<*>" is the last allele.
        const int called = int(site.alts.size()) + 1;
        for (int g = 1; g < called * (called + 1) / 2; ++g)
            if (site.pl[size_t(g)] < site.pl[size_t(site.best)]) site.best = g;
        site.qual = site.pl[0] - site.pl[size_t(site.best)];
        return true;
    }

    // The pileup rows of one position: the best passing call, else reference confidence
    // from its SNP row.
    void callPosition(size_t from, size_t to) {
        const uint32_t pos = uint32_t(events_[from]->pos);
        if (pos < coveredEnd_) return;  // inside an earlier call
        Site call, reference;
        bool haveCall = false, haveReference = false;
        for (size_t i = from; i < to; ++i) {
            Site site;
            if (!readSite(*events_[i], site)) continue;
            if (site.best != 0 && site.qual >= callConf) {
                if (!haveCall || site.qual > call.qual) call = std::move(site);
                haveCall = true;
            } else if (!site.indel && !haveReference) {
                reference = std::move(site);
                haveReference = true;
            }
        }
        if (haveCall) {
            emitCall(call, pos);
        } else if (haveReference && emitMode == VariantCallAlgo::GVCF) {
            // REF/REF, REF/any ALT and ALT/ALT: the least PL of each class.
            int pl[3] = {reference.pl[0], INT_MAX, INT_MAX};
            const int alleles = int(reference.alts.size()) + (reference.hasStar ? 2 : 1);
            for (int k = 1; k < alleles; ++k)
                for (int j = 0; j <= k; ++j) {
                    int& least = pl[j == 0 ? 1 : 2];
                    least = std::min(least, reference.pl[size_t(k * (k + 1) / 2 + j)]);
                }
            double l[3];
            for (int g = 0; g < 3; ++g) l[g] = -0.1 * (pl[g] == INT_MAX ? pl[0] : pl[g]);
            int dp = reference.dp;
            addReferenceConfidence(pos, pos + 1, reference.event->column(VCFEvent::kRef), &dp,
                                   l, 2);
        }
    }

    void emitCall(const Site& site, uint32_t pos) {
        const char* ref = site.event->column(VCFEvent::kRef);
        const bool gvcf = emitMode == VariantCallAlgo::GVCF;
        const int best = site.best;
        int k = 0;
        while ((k + 1) * (k + 2) / 2 <= best) ++k;
        const int j = best - k * (k + 1) / 2;
        beginVariant(pos);
        record.clear();
        record.CHROM = ctx.shard.contig;
        record.POS = int32_t(pos);
        record.end = int32_t(pos + strlen(ref));
        record.REF = {ref, int32_t(strlen(ref))};
        // Alleles kept, as indexes of the pileup's: GVCF keeps every ALT, a variant record only
        // those of its genotype.
        std::vector<int> kept = {0};
        for (int a = 1; a <= int(site.alts.size()); ++a)
            if (gvcf || a == j || a == k) kept.push_back(a);
        for (size_t a = 1; a < kept.size(); ++a) record.ALT.push_back(site.alts[size_t(kept[a] - 1)]);
        if (gvcf) record.ALT.push_back(NON_REF_ALLELE);
        // "<*>" is the pileup's allele after its ALTs; without it <NON_REF> takes the worst PL.
        const int star = site.hasStar ? int(site.alts.size()) + 1 : -1;
        if (gvcf) kept.push_back(star);
        const int worst = *std::max_element(site.pl.begin(), site.pl.end());
        std::vector<int> pls;
        int newBest = 0;
        for (size_t kk = 0; kk < kept.size(); ++kk)
            for (size_t jj = 0; jj <= kk; ++jj) {
                const int a = kept[jj], b = kept[kk];
                const int pl = a < 0 || b < 0 ? worst : site.pl[size_t(b * (b + 1) / 2 + a)];
                if (a == j && b == k) newBest = int(pls.size());
                pls.push_back(pl - site.pl[size_t(best)]);
            }
        int second = 1 << 30;
        for (size_t g = 0; g < pls.size(); ++g)
            if (int(g) != newBest) second = std::min(second, pls[g]);
        int gtLow = 0, gtHigh = 0;
        for (size_t a = 0; a < kept.size(); ++a) {
            if (kept[a] == j) gtLow = int(a);
            if (kept[a] == k) gtHigh = int(a);
        }
        record.QUAL = site.qual;
        knownSite();
        const char* sample = probe_.samples[0].c_str();
        record.addFormatf(sample, "GT", "%d/%d", gtLow, gtHigh);
        for (int a : kept)
            record.addFormatInt(sample, "AD", a >= 0 && size_t(a) < site.ad.size() ? site.ad[size_t(a)] : 0);
        record.addFormatInt(sample, "DP", site.dp);
        record.addFormatInt(sample, "GQ", std::min(second, 99));
        for (int pl : pls) record.addFormatInt(sample, "PL", pl);
        writeRecord(record);
        coveredEnd_ = uint32_t(record.end);
        endVariant(pos, uint32_t(record.end), '.');
    }

    // Marks a call found among the known sites with the same REF and one of its ALTs.
    void knownSite() {
        if (!dbsnp) return;
        known_.clear();
        dbsnp->fetch(uint32_t(record.POS), uint32_t(record.end));
        dbsnp->getEvents(uint32_t(record.POS), uint32_t(record.POS) + 1, known_);
        for (const VCFEvent* site : known_) {
            if (site->pos != record.POS) continue;
            if (std::string(site->column(VCFEvent::kRef)) !=
                std::string(record.REF.data, size_t(record.REF.length)))
                continue;
            const std::string alts = std::string(",") + site->column(VCFEvent::kAlt) + ",";
            for (const AlleleSpan& alt : record.ALT) {
                if (alts.find("," + std::string(alt.data, size_t(alt.length)) + ",") ==
                    std::string::npos)
                    continue;
                const char* id = site->column(VCFEvent::kId);
                if (strcmp(id, ".") != 0) record.ID = id;
                record.setInfoFlag("DB", true);
                return;
            }
        }
    }

    VariantCallProbe& probe_;
    std::unique_ptr<VCFCache> pileup_;
    std::vector<const VCFEvent*> events_;
    std::vector<const VCFEvent*> known_;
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
    }
    VariantCallAlgo::init();
}

VariantCallProbe::~VariantCallProbe() = default;

Algo::Engine* VariantCallProbe::newEngine(AlgoContext& walkerCtx) {
    return new PileupEngine(walkerCtx, *this);
}
