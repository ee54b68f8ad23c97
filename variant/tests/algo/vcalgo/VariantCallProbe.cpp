#include "VariantCallProbe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>

#include "algo/AlgoRegistry.h"
#include "algo/OptionTable.h"
#include "algo/vcalgo/CallVerdictCache.h"
#include "algo/annotator/AnnotationContext.h"
#include "base/Exception.h"
#include "base/TextParse.h"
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
#include "base/ThreadCoop.h"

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
// Each window is decided in two steps: the sites' likelihoods and allele-count verdicts
// (in clip mode split into slices for the pool: they depend on nothing but their own rows),
// then the records and reference blocks, in order, on the walker's thread.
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
        positions_.clear();
        size_t i = 0;
        while (i < events_.size() && uint32_t(events_[i]->pos) < start) ++i;
        const size_t first = i;
        while (i < events_.size() && uint32_t(events_[i]->pos) < end) {
            size_t next = i + 1;
            while (next < events_.size() && events_[next]->pos == events_[i]->pos) ++next;
            positions_.push_back({i - first, next - i, -1, -1});
            i = next;
        }
        if (sites_.size() < i - first) sites_.resize(i - first);
        if (probe_.clipMode) prepareClipMode(first, i);
        decideAll(first);
        for (const Position& position : positions_) callPosition(position);
    }

private:
    static constexpr uint32_t kReadMask = BAM_FUNMAP | BAM_FSECONDARY | BAM_FQCFAIL | BAM_FDUP;
    static constexpr uint32_t kBasesAfter = 256;
    static constexpr uint32_t kClipFlank = 30;
    // Positions per pool task: enough work to outweigh handing it over.
    static constexpr size_t kSlicePositions = 64;

    struct Site {
        const VCFEvent* event = nullptr;
        AlleleSpan ref{nullptr, 0};
        std::vector<AlleleSpan> alts;  // "<*>" left out, or as <NON_REF> last in GVCF mode
        std::vector<SampleLikelihoods> likelihoods;
        int dp0 = 0;                  // the first sample's DP as the pileup has it
        std::vector<ReadClip> clips;  // clip mode: the reads round the site
        std::vector<double> rows;     // and their likelihood rows, one column per allele
        bool hasStar = false;
        bool indel = false;
        double qual = 0;
        int verdict = 0;  // of callAlleles
    };

    // The rows of one position, by offset into sites_, and the rows chosen for it.
    struct Position {
        size_t first, count;
        int call, reference;
    };

    // What deciding a site changes besides the site: one per concurrent slice, kept across
    // windows so that deciding allocates nothing once warm.
    struct Scratch {
        VariantCallAlgo::Priors priors;
        AlleleCount alleleCount;
        // Pileup sites repeat a few thousand PL lists: each is decided once.
        CallVerdictCache verdicts;
        std::vector<int> pl;
        std::vector<AlleleSpan> alts;
        std::vector<Read*> siteReads;
        std::vector<std::string> haplotypes;
        std::vector<Allele> haps;
        std::vector<size_t> column;  // allele index of each haplotype
        std::vector<double> matrix;
    };

    // Comma-separated integers; a piece that is not one leaves the list empty.
    static void parseInts(const char* text, int length, std::vector<int>& out) {
        out.clear();
        const char* p = text;
        const char* stop = text + length;
        while (p < stop) {
            const char* comma = static_cast<const char*>(memchr(p, ',', size_t(stop - p)));
            const char* end = comma ? comma : stop;
            int value = 0;
            if (parseInteger(std::string_view(p, size_t(end - p)), value) != 0) {
                out.clear();
                return;
            }
            out.push_back(value);
            p = end + 1;
        }
    }

    static bool isKey(const EventFieldIterator& it, const char* key) {
        return size_t(it.keyLength) == strlen(key) && strncmp(it.key, key, size_t(it.keyLength)) == 0;
    }

    // The PLs of one sample column, and its DP.
    static void samplePL(const VCFEvent& event, int column, std::vector<int>& pl, int& dp) {
        pl.clear();
        EventFieldIterator it;
        for (it.init(&event, column); it.index >= 0; it.next()) {
            if (isKey(it, "PL")) parseInts(it.value, it.valueLength, pl);
            if (isKey(it, "DP") &&
                parseInteger(std::string_view(it.value, size_t(it.valueLength)), dp) != 0)
                dp = 0;
        }
    }

    // Clip mode reads the reads' bases and the reference round each site from the slices:
    // decode them and fetch the reference here, once, on this thread.
    void prepareClipMode(size_t from, size_t to) {
        for (Read* read : reads_) {
            read->getBases();
            read->getInsQuals();
            read->getDelQuals();
        }
        flankStart_ = UINT32_MAX;
        uint32_t flankEnd = 0;
        for (size_t i = from; i < to; ++i) {
            const uint32_t pos = uint32_t(events_[i]->pos);
            const uint32_t refEnd = pos + uint32_t(strlen(events_[i]->column(VCFEvent::kRef)));
            flankStart_ = std::min(flankStart_, pos > 2 * kClipFlank ? pos - 2 * kClipFlank : 0);
            flankEnd = std::max(flankEnd, refEnd + 2 * kClipFlank);
        }
        flank_.clear();
        if (from == to || !ctx.reference) return;
        flank_.assign(size_t(flankEnd - flankStart_), 'N');
        const int32_t got = ctx.reference->fetch(ctx.shard.contig, flankStart_, flankEnd,
                                                 flank_.data());
        flank_.resize(size_t(std::max(got, 0)));
    }

    // Decides every position of the window, in slices on the pool when it has the threads.
    void decideAll(size_t first) {
        const size_t count = positions_.size();
        thread_coop* pool = ctx.pool;
        // From the pileup's PLs a position is decided in well under a microsecond once the
        // verdict cache is warm: handing slices over would cost more than it saves, and each
        // slice would warm a cache of its own. Only clip mode's reads are worth the pool.
        size_t slices = pool && pool->workerCount() >= 2 && probe_.clipMode
                            ? count / kSlicePositions
                            : 1;
        slices = std::max<size_t>(1, std::min(slices, pool ? pool->workerCount() + 1 : 1));
        while (scratch_.size() < slices) {
            scratch_.emplace_back();
            scratch_.back().priors = priors;
        }
        auto run = [this, first, count, slices](size_t s) {
            for (size_t p = count * s / slices; p < count * (s + 1) / slices; ++p)
                decidePosition(positions_[p], first, scratch_[s]);
        };
        if (slices == 1) {
            run(0);
            return;
        }
        futures_.clear();
        for (size_t s = 1; s < slices; ++s) futures_.push_back(pool->async([&run, s] { run(s); }));
        std::exception_ptr failure;
        try {
            run(0);
        } catch (...) {
            failure = std::current_exception();
        }
        pool->help(0);
        for (std::future<void>& f : futures_) f.wait();
        for (std::future<void>& f : futures_) {
            try {
                f.get();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    }

    // The pileup rows of one position: the row with the best variant call, and the first SNP
    // row that gave likelihoods (reference confidence or a reference record).
    void decidePosition(Position& position, size_t first, Scratch& scratch) {
        for (size_t k = 0; k < position.count; ++k) {
            Site& site = sites_[position.first + k];
            if (!readSite(*events_[first + position.first + k], site, scratch)) continue;
            scratch.alts = site.alts;
            site.verdict = scratch.verdicts.callAlleles(
                scratch.priors, scratch.alleleCount, bool(given), site.ref, scratch.alts,
                site.likelihoods, site.qual, emitMode, callConf, emitConf, genotypeModel,
                !site.indel);
            if (site.verdict > 0 &&
                (position.call < 0 || site.qual > sites_[position.first + size_t(position.call)].qual))
                position.call = int(k);
            if (!site.indel && position.reference < 0) position.reference = int(k);
        }
    }

    bool readSite(const VCFEvent& event, Site& site, Scratch& scratch) const {
        const bool gvcf = emitMode == VariantCallAlgo::GVCF;
        site.event = &event;
        site.alts.clear();
        site.hasStar = false;
        site.qual = 0;
        site.verdict = 0;
        site.dp0 = 0;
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
        site.likelihoods.resize(probe_.samples.size());
        for (SampleLikelihoods& sample : site.likelihoods) {
            sample.ploidy = 2;
            sample.values.clear();
        }
        if (probe_.clipMode) return likelihoodsFromClips(site, scratch);
        std::vector<int>& pl = scratch.pl;
        for (size_t s = 0; s < probe_.samples.size(); ++s) {
            const int column = probe_.pileupColumns[s];
            if (column < 0) continue;
            int dp = 0;
            samplePL(event, column, pl, dp);
            if (pl.size() != size_t(pileAlleles * (pileAlleles + 1) / 2)) continue;
            if (s == 0) site.dp0 = dp;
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

    void callPosition(const Position& position) {
        if (position.count == 0) return;
        Site* sites = &sites_[position.first];
        const uint32_t pos = uint32_t(sites[0].event->pos);
        if (pos < coveredEnd_) return;  // inside an earlier call
        if (position.call >= 0) {
            emit(sites[position.call]);
        } else if (position.reference >= 0 && emitMode == VariantCallAlgo::GVCF) {
            addReference(sites[position.reference], pos);
        } else if (position.reference >= 0 && sites[position.reference].verdict < 0) {
            emit(sites[position.reference]);
        }
    }

    void emit(Site& site) {
        emitAlts_ = site.alts;
        double qual = 0;
        callAlleles(site.ref, emitAlts_, site.likelihoods, qual, emitMode, callConf, emitConf,
                    genotypeModel, !site.indel);
        if (probe_.clipMode)
            emitVariantInRegion(uint32_t(site.event->pos), site.ref, emitAlts_, site.likelihoods,
                                nullptr, &site.clips, site.rows.data(), qual);
        else
            emitVariantInRegion(uint32_t(site.event->pos), site.ref, emitAlts_, site.likelihoods,
                                &reads_, nullptr, nullptr, qual);
        coveredEnd_ = uint32_t(site.event->pos) + uint32_t(site.ref.length);
    }

    // REF/REF, REF/any ALT and ALT/ALT: the best likelihood of each class.
    void addReference(const Site& site, uint32_t pos) {
        if (site.likelihoods.empty() || site.likelihoods[0].values.empty()) return;
        const std::vector<double>& values = site.likelihoods[0].values;
        double l[3] = {values[0], -INFINITY, -INFINITY};
        // Diploid genotypes j/k (j <= k) in VCF order: 0/0 first, then the rest by k.
        size_t g = 1;
        for (size_t k = 1; k <= site.alts.size(); ++k)
            for (size_t j = 0; j <= k && g < values.size(); ++j, ++g) {
                double& best = l[j == 0 ? 1 : 2];
                best = std::max(best, values[g]);
            }
        int dp = site.dp0;
        addReferenceConfidence(pos, pos + 1, site.ref.data, &dp, l, 2);
    }

    // Clip mode: one row per read clip round the site (SNP rows from the base quality at
    // the site, indel rows from the pair-HMM on REF and ALT haplotypes), and per sample the
    // genotype likelihoods from its reads' rows.
    bool likelihoodsFromClips(Site& site, Scratch& scratch) const {
        const uint32_t pos = uint32_t(site.event->pos);
        const uint32_t refEnd = pos + uint32_t(site.ref.length);
        const uint32_t from = pos > kClipFlank ? pos - kClipFlank : 0;
        // Only reads over the site itself: the window's reads past it depend on the sharding.
        std::vector<Read*>& siteReads = scratch.siteReads;
        siteReads.clear();
        for (Read* read : reads_)
            if (uint32_t(read->pos) <= pos && uint32_t(read->end) > pos) siteReads.push_back(read);
        clipReads(from, refEnd + kClipFlank, siteReads, site.clips);
        const size_t alleles = site.alts.size() + 1;
        site.rows.assign(site.clips.size() * alleles, NAN);
        site.dp0 = 0;
        if (site.indel)
            indelRows(site, from, refEnd + kClipFlank, scratch);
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

    static void snpRows(Site& site) {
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
            // <NON_REF> stands for a base that no listed allele has: a read showing one of
            // the ALTs must not support it as well, or every ALT read ties.
            bool listed = false;
            for (size_t a = 0; a < alleles; ++a) {
                const AlleleSpan& allele = a == 0 ? site.ref : site.alts[a - 1];
                listed |= !isSymbolicCode(allele) && allele.length > 0 && base == allele.data[0];
            }
            for (size_t a = 0; a < alleles; ++a) {
                const AlleleSpan& allele = a == 0 ? site.ref : site.alts[a - 1];
                const bool same = isSymbolicCode(allele) ? !listed : base == allele.data[0];
                row[a] = std::log10(same ? 1 - e : e / 3);
            }
            site.dp0 += base == 'A' || base == 'C' || base == 'G' || base == 'T';
        }
    }

    void indelRows(Site& site, uint32_t from, uint32_t to, Scratch& scratch) const {
        const size_t alleles = site.alts.size() + 1;
        const uint32_t pos = uint32_t(site.event->pos);
        const uint32_t hapFrom = from > kClipFlank ? from - kClipFlank : 0;
        // The reference over [hapFrom, to + kClipFlank), cut short at the contig end.
        if (hapFrom < flankStart_) return;
        const size_t offset = hapFrom - flankStart_;
        if (offset > flank_.size()) return;
        const char* flank = flank_.data() + offset;
        const size_t flankLength = std::min(flank_.size() - offset, size_t(to + kClipFlank - hapFrom));
        const size_t left = pos - hapFrom, right = left + size_t(site.ref.length);
        if (right > flankLength) return;
        std::vector<std::string>& haplotypes = scratch.haplotypes;
        std::vector<Allele>& haps = scratch.haps;
        std::vector<size_t>& column = scratch.column;
        haps.clear();
        column.clear();
        for (size_t a = 0; a < alleles; ++a) {
            const AlleleSpan& allele = a == 0 ? site.ref : site.alts[a - 1];
            if (isSymbolicCode(allele)) continue;
            if (haplotypes.size() <= column.size()) haplotypes.emplace_back();
            std::string& haplotype = haplotypes[column.size()];
            haplotype.assign(flank, left);
            haplotype.append(allele.data, size_t(allele.length));
            haplotype.append(flank + right, flankLength - right);
            column.push_back(a);
        }
        for (size_t h = 0; h < column.size(); ++h)
            haps.push_back({haplotypes[h].data(), int32_t(haplotypes[h].size()), h == 0});
        std::vector<double>& matrix = scratch.matrix;
        matrix.assign(site.clips.size() * haps.size(), 0.0);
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
    std::vector<Read*> reads_;
    std::vector<char> bases_;
    // Clip mode: the reference round the window's sites, from flankStart_.
    std::string flank_;
    uint32_t flankStart_ = 0;
    std::vector<Site> sites_;
    std::vector<Position> positions_;
    std::vector<Scratch> scratch_;
    std::vector<std::future<void>> futures_;
    std::vector<AlleleSpan> emitAlts_;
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
