// Region genotyping: the haplotypes of each consumed task become events and sites, every
// read clip is scored against every haplotype, realigned to its best one, and each site is
// genotyped, annotated, phased and written through the caller base.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>

#include "algo/assembler/CigarUtils.h"
#include "algo/vcalgo/Phaser.h"
#include "algo/vcall/Allele.h"
#include "algo/vcall/ClipEditors.h"
#include "algo/vcall/HapBamWriter.h"
#include "algo/vcall/HapReads.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "algo/vcall/HaplotyperRealign.h"
#include "algo/vcall/PairHMM.h"
#include "base/Exception.h"
#include "base/TextUtil.h"
#include "base/TemporaryFiles.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace {

// Bit of the region's debug level that traces genotyping: the R×H size line, how the likelihood
// work is chunked, and the pair-HMM's own trace (hmmDebug -1).
constexpr int kDebugGenotyping = 8;
// Bit that prints every haplotype and every used read's likelihood row, and turns on the length
// checks of the realignment.
constexpr int kDebugLikelihoods = 16;
// Above this many clips, with a pool, realignment runs in chunks of this many clips each; 450
// clips make chunks [0,200), [200,400), [400,450).
constexpr uint32_t kRealignChunk = 200;
// Clips shorter than this are marked unused and get no likelihoods.
constexpr int32_t kMinClipBases = 10;

// Rows the caller leaves out carry a NaN with the sign bit set; the likelihood model marks
// the reads it finds poorly explained with a plain NaN.
const double kUnusedRow = -std::numeric_limits<double>::quiet_NaN();

// The sign bit is the only thing that tells the two NaN markers apart, so any test that needs one
// kind must check it as well as isnan.
bool unusedRow(double v) { return std::isnan(v) && std::signbit(v); }
bool poorRow(double v) { return std::isnan(v) && !std::signbit(v); }

// A reference block is a record whose first ALT is the symbolic non-reference allele.
bool isReferenceBlock(const VCFRecord& rec) {
    return !rec.ALT.empty() && isSymbolicCode(rec.ALT[0]) &&
           uint8_t(rec.ALT[0].data[0]) == kNonRefSymbolicCode;
}

// Submits tasks to the pool, helps while they run and rethrows the first failure.
void runOnPool(thread_coop& pool, std::vector<std::function<void()>>& tasks) {
    // Every future is helped to readiness before any get(), so a failing chunk cannot let this
    // return while other chunks still write into the caller's locals, which the lambdas capture by
    // reference.
    std::vector<std::future<void>> futures;
    futures.reserve(tasks.size());
    for (std::function<void()>& task : tasks) futures.push_back(pool.async(std::move(task)));
    for (std::future<void>& f : futures) helpUntilReady(pool, f);
    for (std::future<void>& f : futures) f.get();
}

}  // namespace

// The gap before the task is covered even when the region is empty, so gvcf blocks stay continuous
// from task to task.
void Haplotyper::Engine::calcRegion(Task& task) {
    if (task.isGVCF) gvcfCoverGap(task);
    if (task.region.empty()) return;
    // Points the caller base's window at the task's own reference copy; sites read bases at
    // windowBases + (p - windowStart), e.g. extRegion.start 1000 with 500 bases gives the window
    // [1000, 1500).
    windowStart = uint32_t(task.extRegion.start);
    windowEnd = windowStart + uint32_t(task.refBases.size());
    windowBases = task.refBases.data();
    // Without haplotypes nothing can be genotyped, so a gvcf task gets blocks over the whole
    // extended region.
    if (task.haplotypes.empty()) {
        if (task.isGVCF) gvcfUngenotypedRegion(task, uint32_t(task.extRegion.end));
        return;
    }
    // Known sites are looked up over the trimmed region only, which is where sites are emitted.
    fetchKnownSites(uint32_t(task.trimmedRegion.start), uint32_t(task.trimmedRegion.end));
    genotypeRegion(task);
}

void Haplotyper::Engine::writeRecord(VCFRecord& rec) {
    if (!buffering_) {
        VariantCallAlgo::Engine::writeRecord(rec);
        return;
    }
    const bool block = isReferenceBlock(rec);
    // Once a variant is waiting in buffered_, blocks are queued behind it too, so records leave in
    // position order; before that a block has nothing to wait for.
    if (block && buffered_.empty()) {
        VariantCallAlgo::Engine::writeRecord(rec);
        return;
    }
    buffered_.push_back(rec);
    // A block's REF borrows the block's own base, which is gone by the time it is written.
    if (block && uint32_t(rec.POS) >= windowStart && uint32_t(rec.POS) < windowEnd)
        buffered_.back().REF = {windowBases + (uint32_t(rec.POS) - windowStart), 1};
}

// Runs where the task runs, ahead of consumption; genotypeRegion fills whatever is left here
// (ready false) in genome order. A traced region is skipped so its trace is written in order under
// the debug lock; without a reference haplotype nothing is filled.
void Haplotyper::Engine::readRegionReads(Task& task) const {
    if (task.region.empty() || task.haplotypes.empty()) return;
    const int level = haplotyper_.module.debug.levelFor(task.trimmedRegion);
    if (level & (kDebugGenotyping | kDebugLikelihoods)) return;  // traced in genome order
    for (const std::unique_ptr<Haplotype>& h : task.haplotypes)
        if (h->isReference) {
            fillRegionReads(task, *h, level, nullptr);
            return;
        }
}

// Results go into task.genotyping; ready is set as soon as the clips and the unused-row marks
// exist, even when no row is usable, so the work is never repeated.
void Haplotyper::Engine::fillRegionReads(Task& task, const Haplotype& reference, int level,
                                         std::unique_lock<std::mutex>* debugLock) const {
    RegionReads& out = task.genotyping;
    const int H = int(task.haplotypes.size());
    const bool hasGiven = !task.sites.empty();

    // Events to sites; given alleles first, so that only their positions take events.
    SiteMap& sites = out.sites;
    sites.clear();
    // Given alleles take haplotype index -1; an allele whose ALT differs in length from its REF is
    // flagged as an indel entry, and an empty ALT leaves a null pointer.
    for (const auto& [pos, alleles] : task.sites) {
        std::vector<SiteEntry>& entries = sites[pos];
        for (const GivenAllele& g : alleles) {
            const bool hasAlt = !g.alt.empty();
            entries.push_back({-1, g.ref.data(), int32_t(g.ref.size()), hasAlt ? g.alt.data() : nullptr,
                               int32_t(g.alt.size()),
                               hasAlt && g.alt.size() != g.ref.size() ? kIndelSiteEntry : 0u});
        }
    }
    std::vector<Allele>& hapAlleles = out.hapAlleles;
    hapAlleles.assign(static_cast<size_t>(H), Allele{});
    for (int i = 0; i < H; ++i) {
        const Haplotype& h = *task.haplotypes[size_t(i)];
        addHaplotypeEvents(h, i, reference, hasGiven, sites, variantTypes);
        // Allele 1 in the last field marks the reference haplotype, which later tells the phaser
        // its reference index.
        hapAlleles[size_t(i)] = {h.bases, int32_t(h.length), h.isReference ? 1 : 0};
    }

    // Read clips over the trimmed extended region.
    std::vector<ReadClip>& clips = out.clips;
    clips.clear();
    clipReadsTrimmed(uint32_t(task.trimmedExtRegion.start), uint32_t(task.trimmedExtRegion.end),
                     min_base_qual, task.reads, clips, clip_flags);
    if (trim_str_errors >= 2) {
        // Candidate sites protect the reads that support them.
        std::vector<uint32_t> known;
        known.reserve(sites.size());
        for (const auto& site : sites) known.push_back(site.first);
        clipStrErrors(clips, 5, min_base_qual, task.refBases, uint32_t(task.extRegion.start),
                      &known);
    }
    pairOverlappingClips(clips, 20, 0, 255);
    // The large-insert length is halved rounding up: a setting of 7 trims at 4.
    if (trim_large_insert > 0) trimLargeInserts(clips, (trim_large_insert + 1) / 2);
    const size_t R = clips.size();
    std::vector<double>& matrix = out.matrix;
    // Row-major R×H matrix; only column 0 of a row carries the unused marker, so every later pass
    // tests row[0] to decide whether a read counts.
    matrix.assign(R * size_t(H), 0.0);
    out.sampleOf.assign(R, -1);
    out.usable = 0;
    for (size_t r = 0; r < R; ++r) {
        const Read& read = *clips[r].read;
        // The sample column of each clip, used when likelihoods are split per sample.
        out.sampleOf[r] = outputColumn(read);
        if (clips[r].length() < kMinClipBases || read.mapq < min_map_qual ||
            (read.flagWord() & genotype_flag_mask))
            matrix[r * size_t(H)] = kUnusedRow;
        else
            ++out.usable;
    }
    out.ready = true;
    // With no usable row there is nothing to score; genotypeRegion sees usable 0 and emits only
    // gvcf blocks.
    if (out.usable == 0) return;

    // The lock is taken only on the genome-order path, which passes debugLock, and stays held in
    // genotypeRegion until the likelihood dump ends, so one region's trace lines come out
    // together.
    if (debugLock && (level & (kDebugGenotyping | kDebugLikelihoods)))
        *debugLock = std::unique_lock<std::mutex>(haplotyper_.module.debugMutex);
    if (level & kDebugGenotyping)
        std::cerr << printfString("+%s:%u-%u R%zuxH%zu\n", task.trimmedRegion.contig,
                                  task.trimmedRegion.start, task.trimmedRegion.end, R, size_t(H));

    // Pair-HMM likelihoods, in chunks on the pool when the matrix is large.
    const int64_t C = phmm_chunk_size;
    const int32_t hmmDebug = level & kDebugGenotyping ? -1 : 0;
    const PairHMM& hmm = *haplotyper_.hmm;
    // Chunking happens only when the R×H cells exceed the chunk size; the product is taken in 64
    // bits so it cannot wrap.
    if (C > 0 && uint64_t(C) < uint64_t(R) * uint64_t(H) && ctx.pool) {
        // Whole rows per chunk, rounded up: a chunk size of 1000 with 7 haplotypes gives 143 reads
        // per chunk, and each chunk writes only its own rows.
        const size_t rows = size_t((C + H - 1) / H);
        std::vector<std::function<void()>> chunks;
        for (size_t first = 0; first < R; first += rows) {
            const uint32_t a = uint32_t(first), b = uint32_t(std::min(R, first + rows));
            chunks.push_back([&, a, b] {
                computeReadLikelihoods(hmm, clips, hapAlleles, matrix.data(), a, b, hmmDebug);
            });
        }
        if (level & kDebugGenotyping)
            std::cerr << printfString("CHUNK %s:%u-%u R%zuxH%zu split into %zu chunks\n",
                                      task.trimmedRegion.contig, task.trimmedRegion.start,
                                      task.trimmedRegion.end, R, size_t(H), chunks.size());
        runOnPool(*ctx.pool, chunks);
    } else {
        computeReadLikelihoods(hmm, clips, hapAlleles, matrix.data(), 0, uint32_t(R), hmmDebug);
    }

    // Realignment of a copy of the clips to their best haplotypes.
    std::vector<ReadClip>& realigned = out.realigned;
    // The originals stay in clips for the gvcf evidence and the debug trace; the realigned copies
    // are what sites are genotyped on and what the haplotype BAM gets.
    realigned = clips;
    out.created.clear();
    // One slot per clip, so parallel chunks write disjoint entries without locking.
    out.created.resize(R);
    std::vector<const Haplotype*> haplotypes;
    for (const std::unique_ptr<Haplotype>& h : task.haplotypes) haplotypes.push_back(h.get());
    const bool checkLengths = level & kDebugLikelihoods;
    if (R > kRealignChunk && ctx.pool) {
        std::vector<std::function<void()>> chunks;
        for (uint32_t first = 0; first < R; first += kRealignChunk) {
            const uint32_t last = uint32_t(std::min<size_t>(R, first + kRealignChunk));
            chunks.push_back([&, first, last] {
                realignReadChunk(haplotypes, matrix.data(), reference, realigned, first, last,
                                 checkLengths, out.created);
            });
        }
        runOnPool(*ctx.pool, chunks);
    } else {
        realignReadChunk(haplotypes, matrix.data(), reference, realigned, 0, uint32_t(R),
                         checkLengths, out.created);
    }
}

void Haplotyper::Engine::genotypeRegion(Task& task) {
    const Haplotype* reference = nullptr;
    for (const std::unique_ptr<Haplotype>& h : task.haplotypes)
        if (h->isReference) {
            reference = h.get();
            break;
        }
    // Every task with haplotypes must include the reference haplotype; events and realignment are
    // measured against it.
    if (!reference)
        throw RuntimeError(formatMessage("Haplotyper: no reference haplotype in %s",
                                         task.region.toString().c_str()));
    const int H = int(task.haplotypes.size());
    const bool hasGiven = !task.sites.empty();
    const int level = haplotyper_.module.debug.levelFor(task.trimmedRegion);
    std::unique_lock<std::mutex> debugLock;
    RegionReads& g = task.genotyping;
    // Reuses the reads filled where the task ran; otherwise fills them here, taking the debug lock
    // for a traced region.
    if (!g.ready) fillRegionReads(task, *reference, level, &debugLock);
    const std::vector<ReadClip>& clips = g.clips;
    const std::vector<ReadClip>& realigned = g.realigned;
    const std::vector<double>& matrix = g.matrix;
    const std::vector<int>& sampleOf = g.sampleOf;
    const std::vector<Allele>& hapAlleles = g.hapAlleles;
    const SiteMap& sites = g.sites;
    const size_t R = clips.size();
    if (g.usable == 0) {
        if (task.isGVCF) {
            const uint64_t contigEnd = ctx.contig ? ctx.contig->end : UINT32_MAX;
            // Blocks run to the region end plus the extension, capped at the contig end: region
            // end 5000 with an extension of 100 gives 5100 unless the contig is shorter.
            const uint64_t end = uint64_t(task.region.end) + uint64_t(std::max(region_extension, 0));
            gvcfUngenotypedRegion(task, uint32_t(std::min(contigEnd, end)));
        }
        return;
    }
    std::vector<const Haplotype*> haplotypes;
    for (const std::unique_ptr<Haplotype>& h : task.haplotypes) haplotypes.push_back(h.get());

    if (output_assemble_metric) {
        size_t used = 0, poor = 0;
        for (size_t r = 0; r < R; ++r) {
            const double v = matrix[r * size_t(H)];
            if (unusedRow(v)) continue;
            ++used;
            if (poorRow(v)) ++poor;
        }
        // Poor reads as a whole percent of used reads, rounded down: 3 poor of 40 used lands in
        // bucket 7.
        if (used > 0) ++histograms_.poorReadRatio[100 * poor / used];
        // Haplotype counts above 128 share the last bucket.
        ++histograms_.haplotypeCount[size_t(std::min(H, 128))];
    }

    if (hapBam_ || haplotyper_.hapBam) writeHaplotypeBam(task, *reference, realigned, matrix);

    if (level & kDebugLikelihoods) {
        for (const Haplotype* h : haplotypes)
            std::cerr << printfString("%s\t%d\t%zu\t%s\t", h->isReference ? "REF" : "HAP",
                                      h->loc.start + 1, size_t(h->length),
                                      cigarVectorToString(h->cigar).c_str())
                      << std::string(h->bases, h->length) << '\n';
        for (size_t r = 0; r < R; ++r) {
            const double* row = &matrix[r * size_t(H)];
            // Both unused and poor rows are left out of the dump.
            if (std::isnan(row[0])) continue;
            const Read& read = *clips[r].read;
            std::string line = printfString("%s\t%u\t%d\t%s", read.name, clips[r].sloc + 1,
                                            clips[r].length(), read.getCigarString().c_str());
            for (int h = 0; h < H; ++h) line += printfString("\t%f", row[h]);
            std::cerr << line << '\n';
        }
    }
    // Unlocked before site calling, so other threads' traces are not held up by the rest of the
    // region.
    if (debugLock.owns_lock()) debugLock.unlock();

    // The padded alleles of every site are packed into one storage that must not move.
    const uint32_t from = uint32_t(task.trimmedRegion.start), to = uint32_t(task.trimmedRegion.end);
    // Reserving the full size up front means appending a site's alleles never reallocates, so the
    // pointers site_ keeps into alleleStorage_ stay valid.
    size_t bytes = 0;
    for (auto it = sites.lower_bound(from); it != sites.end() && it->first < to; ++it)
        bytes += siteStorageBytes(it->second);
    alleleStorage_.clear();
    alleleStorage_.reserve(bytes);

    std::unique_ptr<BuggyPhaser> phaser;
    // With phasing, records are held in buffered_ so the phaser can set phase on them before
    // finish, after which they are written in order.
    if (phasing != 0) {
        buffering_ = true;
        int refIndex = -1;
        for (int i = 0; i < H; ++i)
            if (hapAlleles[size_t(i)].isRef) {
                refIndex = i;
                break;
            }
        phaser = std::make_unique<BuggyPhaser>(H, refIndex, &buffered_);
    }
    if (task.isGVCF) gvcfRegionOpen(task, &clips);

    try {
        for (auto it = sites.lower_bound(from); it != sites.end() && it->first < to; ++it) {
            const uint32_t p = it->first;
            // Sites whose start lies outside the task's reference window are skipped, since their
            // bases cannot be read.
            if (p < windowStart || p >= windowEnd) continue;
            buildSiteAlleles(it->second, windowBases + (p - windowStart), H, hasGiven,
                             alleleStorage_, site_);
            // A site whose reference span runs past the window end is skipped: p 1495 with d 10
            // against an end of 1500 would read past the bases.
            if (uint64_t(p) + uint64_t(site_.d) > windowEnd) continue;
            callSite(p, task, realigned, matrix.data(), H, sampleOf, phaser.get());
        }
        if (phaser) {
            // The phaser gets the first sample's name, or an empty one when there are no samples.
            phaser->finish(caller.samples.empty() ? "" : caller.samples[0].c_str());
            phaser.reset();
        }
        if (buffering_) {
            buffering_ = false;
            for (VCFRecord& rec : buffered_) VariantCallAlgo::Engine::writeRecord(rec);
            buffered_.clear();
        }
    } catch (...) {
        buffering_ = false;
        buffered_.clear();
        throw;
    }
    if (task.isGVCF) gvcfRegionClose();
}

void Haplotyper::Engine::callSite(uint32_t p, const Task& task,
                                    const std::vector<ReadClip>& clips, const double* hapMatrix,
                                    int H, const std::vector<int>& sampleOf, Phaser* phaser) {
    const bool nonRef = task.isGVCF;
    const bool hasGiven = !task.sites.empty();
    // Scores every candidate allele of the site; with gvcf a non-reference column is added after
    // the real alleles.
    fillSiteMatrix(site_, p, nonRef, clips, hapMatrix, H, siteMatrix_, siteScores_);
    // Keeps at most max_alt_alleles alternates by score; keptMatrix_ gathers their columns from
    // siteMatrix_ in kept order, and column 0 is the reference allele, matching carriers[0].
    const std::vector<int> kept = keepBestAlleles(siteScores_, max_alt_alleles);
    const size_t all = siteScores_.size(), columns = kept.size();
    const size_t R = clips.size();
    keptMatrix_.resize(R * columns);
    for (size_t r = 0; r < R; ++r)
        for (size_t c = 0; c < columns; ++c)
            keptMatrix_[r * columns + c] = siteMatrix_[r * all + size_t(kept[c])];

    const size_t real = site_.alleles.size();
    siteAlts_.clear();
    std::vector<int32_t> padding;
    std::vector<std::vector<int>> carriers;
    carriers.push_back(site_.alleles[0].haplotypes);
    size_t realAlts = 0;
    for (size_t c = 1; c < columns; ++c) {
        const size_t a = size_t(kept[c]);
        // Kept indices at or beyond the real alleles are the non-reference column; padding -1 and
        // an empty carrier list mark it for the trimming and phasing below.
        if (a >= real) {
            siteAlts_.push_back(NON_REF_ALLELE);
            padding.push_back(-1);
            carriers.emplace_back();
            continue;
        }
        const SiteAllele& allele = site_.alleles[a];
        siteAlts_.push_back({allele.bases, allele.length});
        padding.push_back(allele.padding);
        carriers.push_back(allele.haplotypes);
        ++realAlts;
    }
    // Genotype likelihoods use every clip row, before the annotation mask below is applied.
    siteGenotypeLikelihoods(keptMatrix_, int(columns), sampleOf, ploidy, sampleGL_);

    const char* refBases = site_.alleles[0].bases;
    // Without a real alternate only the emit-all mode writes anything: a one-base reference record
    // with cleared likelihoods and no quality.
    if (realAlts == 0) {
        if (emitMode == VariantCallAlgo::ALL) {
            std::vector<AlleleSpan> none;
            for (SampleLikelihoods& s : sampleGL_) s.values.clear();
            emitVariantInRegion(p, {refBases, 1}, none, sampleGL_, nullptr, nullptr, nullptr, NAN);
        }
        return;
    }
    double qual = 0;
    const int passed = callAlleles({refBases, site_.d}, siteAlts_, sampleGL_, qual, emitMode,
                                   callConf, emitConf, genotypeModel, site_.allSingleBase);
    // Given alleles are written even when none passes the confidence thresholds.
    if (passed == 0 && !hasGiven) return;
    if (task.isGVCF) gvcfBeforeSite(p);
    // Annotations see only the clips that overlap the site itself.
    for (size_t r = 0; r < R; ++r)
        if (!clipReachesSite(clips[r], p, site_.d, 0))
            std::fill_n(&keptMatrix_[r * columns], columns, NAN);
    // Reference bases appended to every remaining allele are taken off again.
    int32_t common = site_.d - 1;
    bool anyKept = false;
    for (size_t i = 0; i < siteAlts_.size(); ++i)
        if (padding[i] >= 0 && siteAlts_[i].length > 0) anyKept = true;
    for (size_t i = 0; i < siteAlts_.size(); ++i) {
        if (padding[i] < 0 || (anyKept && siteAlts_[i].length == 0)) continue;
        common = std::min(common, padding[i]);
    }
    common = std::max(common, 0);
    bool anyBreakend = false;
    for (size_t i = 0; i < siteAlts_.size(); ++i) {
        const bool breakend = padding[i] >= 0 && isBreakendText(siteAlts_[i].data, siteAlts_[i].length);
        anyBreakend = anyBreakend || breakend;
        if (padding[i] >= 0 && siteAlts_[i].length > 0 && !breakend) siteAlts_[i].length -= common;
    }
    // The BNDHAP values must be added to the record before it is emitted.
    if (anyBreakend) addBreakendHaplotypes(task, clips, hapMatrix, H, carriers);
    const AlleleSpan ref{refBases, site_.d - common};
    emitVariantInRegion(p, ref, siteAlts_, sampleGL_, nullptr, &clips, keptMatrix_.data(), qual);
    if (phaser) phaser->add(siteAlts_, carriers);
    // The gvcf cursor moves past the trimmed REF, so blocks resume right after this site.
    if (task.isGVCF) gvcfAfterSite(p + uint32_t(ref.length));
}

void Haplotyper::Engine::addBreakendHaplotypes(const Task& task,
                                               const std::vector<ReadClip>& clips,
                                               const double* hapMatrix, int H,
                                               const std::vector<std::vector<int>>& carriers) {
    const int columns = int(carriers.size());
    for (size_t i = 0; i < siteAlts_.size(); ++i) {
        const AlleleSpan& alt = siteAlts_[i];
        if (alt.length <= 0) continue;
        // carriers is indexed by kept column and column 0 is the reference, hence the +1.
        const std::vector<int>& haps = carriers[i + 1];
        // An allele no haplotype carries (a given one) has nothing to show: an empty value
        // keeps one value per allele.
        if (!isBreakendText(alt.data, alt.length) || haps.empty()) {
            record.addInfof("BNDHAP", "%s", "");
            continue;
        }
        // Picks, among the haplotypes that carry this allele, the one its reads support best.
        const int h = selectBreakendHaplotype(int(i + 1), columns, clips.size(), H, haps,
                                              hapMatrix, keptMatrix_.data());
        const Haplotype& hap = *task.haplotypes[size_t(h)];
        const int64_t n = alt.length, size = int64_t(hap.length);
        // An allele text beginning with '.' skips its first n-2 haplotype bases; the copy takes
        // hap length + 2 - n bases, at least 0: a 12-character allele on a 300-base haplotype
        // copies 290 bases, from 10 or from 0.
        const int64_t from = alt.data[0] == '.' ? n - 2 : 0;
        const int64_t count = std::max<int64_t>(size + 2 - n, 0);
        const std::string aligned(hap.bases + from, size_t(count));
        record.addInfof("BNDHAP", "%s|%s", aligned.c_str(), cigarVectorToString(hap.cigar).c_str());
    }
}

void Haplotyper::Engine::writeHaplotypeBam(const Task& task, const Haplotype& reference,
                                           const std::vector<ReadClip>& clips,
                                           const std::vector<double>& matrix) {
    // The writer is opened lazily on first use, and only when the module has a haplotype BAM.
    if (!hapBam_) openHaplotypeBam();
    // Haplotype records borrow their template from clips[0].read, so a region without clips writes
    // nothing.
    if (!hapBam_ || clips.empty()) return;
    // Records before the region start less the extension are flushed, clamped at 0; later regions
    // are not expected to write earlier than that.
    const int64_t limit = int64_t(task.region.start) - std::max(region_extension, 0);
    hapBam_->flush(int32_t(std::max<int64_t>(limit, 0)));
    const uint32_t s = uint32_t(reference.loc.start), e = uint32_t(reference.loc.end);
    const size_t H = task.haplotypes.size();
    auto addTag = [](BamRecord* b, const char* tag, const std::string& value) {
        // The length passed includes the terminating NUL that a 'Z' tag stores.
        bam_aux_add(b, tag, 'Z', int(value.size() + 1),
                       reinterpret_cast<const uint8_t*>(value.c_str()));
    };
    // Records are flushed by region start: one that starts before its region is left out
    // rather than written out of order.
    auto queue = [&](BamRecord* b) {
        if (b->pos < int32_t(s))
            bam_free(b);
        else
            hapBam_->add(b);
    };
    for (size_t i = 0; i < H; ++i) {
        // One record per haplotype, tagged with the reference span and the haplotype index.
        HapRead read(*task.haplotypes[i], *clips[0].read);
        BamRecord* b = bam_alloc();
        read.toBam(b);
        addTag(b, "ZH", printfString("A%u_%u_H%zu", s, e, i));
        queue(b);
    }
    for (size_t l = 0; l < clips.size(); ++l) {
        ReadClip clip = clips[l];
        std::unique_ptr<RealignedRead> cut;
        const RealignedRead* read = dynamic_cast<const RealignedRead*>(clip.read);
        // Clips that were not realigned are wrapped in a RealignedRead built from the clip so they
        // can be written too.
        if (!read) {
            try {
                cut = std::make_unique<RealignedRead>(true, clip);
            } catch (const RuntimeError&) {
                continue;  // a clip that does not fit its read's alignment is not written
            }
            read = cut.get();
        }
        const int x = read->hapIndex;
        BamRecord* b = bam_alloc();
        read->toBam(b);
        const double* row = &matrix[l * H];
        // A scored row gets a mapping quality from its likelihood row and a poor row gets 0; an
        // unused row keeps the mapping quality toBam gave it.
        if (!std::isnan(row[0]))
            b->mapq = realignedMappingQuality(row, int(H));
        else if (poorRow(row[0]))
            b->mapq = 0;
        addTag(b, "ZH", printfString("A%u_%u_H%d", s, e, x));
        // ZR adds the clip's index within the region to the haplotype tag.
        addTag(b, "ZR", printfString("A%u_%u_H%d_R%zu", s, e, x, l));
        queue(b);
    }
}

void Haplotyper::Engine::openHaplotypeBam() {
    if (!haplotyper_.hapBam) return;
    // The part file is registered as temporary so it is removed if the run ends early.
    hapBamPart_ = tempfile(*this, haplotyper_.bamOutput, 4);
    registerTemporaryPath(hapBamPart_);
    hapBam_ = std::make_unique<HapBamWriter>(*haplotyper_.hapBam);
    hapBam_->open(hapBamPart_);
}
