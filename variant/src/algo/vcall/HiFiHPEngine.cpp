// The per-walker half of the long-read repeat caller: measures every reference repeat of a
// window with the trainer's measurement and hands the clean sites to genotyping.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/demo/RepeatWindow.h"
#include "algo/vcall/HiFiHPCaller.h"
#include "base/Exception.h"
#include "base/TemporaryFiles.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The highest quality the error table holds.
constexpr uint8_t kMaxBoundaryQual = 127;

// Copies the caller's read filter, unit size, copy-count bounds and mapping quality into the
// scanner's settings, always unphased.
RepeatModelParam scanParam(const HiFiHPCaller::Param& p) {
    RepeatModelParam scan;
    scan.readFlagMask = p.readFlagMask;
    scan.maxRepeatUnitSize = p.maxRepeatUnitSize;
    scan.minRepeatCount = p.minRepeatCount;
    scan.maxRepeatCount = p.maxRepeatCount;
    scan.minMapQual = p.minMapQual;
    scan.phased = false;
    return scan;
}

// The read's quality at the repeat edge it sequenced first.
uint8_t boundaryQual(const Read& read, const RepeatScanner::ReadLength& m) {
    // Reverse-strand reads start at queryEnd - 1 and forward reads at queryStart. The index is
    // clamped into the read, and a quality of 200 would read as 127.
    const bool reverse = read.flag & BAM_FREVERSE;
    int32_t at = reverse ? m.queryEnd - 1 : m.queryStart;
    at = std::max(0, std::min(at, read.len - 1));
    return std::min(read.getQuals()[at], kMaxBoundaryQual);
}

}  // namespace

// Each walker clones the known-site caches and keeps one likelihood slot per sample at the
// configured ploidy; genotypeLikelihoods refills these slots at every site.
HiFiHPCaller::Engine::Engine(AlgoContext& walkerCtx, HiFiHPCaller& algo)
    : VariantCallAlgo::Engine(walkerCtx, algo),
      param_(algo.param()),
      table_(algo.modelTable()),
      statPath_(algo.statPath()),
      scanParam_(scanParam(algo.param())),
      scanner_(scanParam_) {
    for (const auto& cache : algo.knownSites()) knownSites_.push_back(cache->clone());
    samples_.resize(algo.samples.size());
    for (SampleLikelihoods& s : samples_) s.ploidy = param_.ploidy;
}

HiFiHPCaller::Engine::~Engine() {
    if (shardStat_) fclose(shardStat_);
    // Clones report into their parents and must go first.
    knownSites_.clear();
}

// Known-site caches follow the shard's contig. With a stat path set, each shard writes its
// histograms to its own registered temporary file, and failing to create it throws.
void HiFiHPCaller::Engine::begin() {
    VariantCallAlgo::Engine::begin();
    // The last window also measures a repeat beginning at the shard end.
    needEnd = ctx.shard.end + 1;
    for (auto& cache : knownSites_) cache->setContig(ctx.shard.contig);
    if (statPath_.empty()) return;
    shardStatPath_ = tempPath + ".stat";
    registerTemporaryPath(shardStatPath_);
    shardStat_ = fopen(shardStatPath_.c_str(), "w");
    if (!shardStat_)
        throw InvalidArgument(formatMessage("%s: failed to create tmp file %s: %s",
                                            caller.name.c_str(), shardStatPath_.c_str(),
                                            strerror(errno)));
}

std::unique_ptr<Algo::Result> HiFiHPCaller::Engine::end() {
    if (shardStat_) {
        // errno is read before fclose can change it, and a stream error with errno 0 reports EIO.
        // Either failure throws, and the write error takes precedence in the message.
        const int writeError = ferror(shardStat_) ? (errno ? errno : EIO) : 0;
        const int closeError = fclose(shardStat_) != 0 ? (errno ? errno : EIO) : 0;
        shardStat_ = nullptr;
        if (writeError || closeError)
            throw RuntimeError(formatMessage("%s: failed to write tmp file %s: %s",
                                             caller.name.c_str(), shardStatPath_.c_str(),
                                             strerror(writeError ? writeError : closeError)));
    }
    return VariantCallAlgo::Engine::end();
}

void HiFiHPCaller::Engine::writeStatLine(uint32_t v, const char* unit, uint32_t L,
                                         uint32_t repLen, const std::map<int, int>& histogram) {
    // Writes one tab-separated line per site that reaches genotyping, e.g. chr1, 1000, CA, 12
    // followed by 10:3 12:9 as length:reads pairs.
    fprintf(shardStat_, "%s\t%u\t%.*s\t%d", ctx.shard.contig, v, int(L), unit, int(repLen));
    for (const auto& [length, reads] : histogram) fprintf(shardStat_, " %d:%d", length, reads);
    fputc('\n', shardStat_);
}

void HiFiHPCaller::Engine::exec(uint32_t start, uint32_t end) {
    // Set before any early return, so it takes end however the window ends.
    needStart = end;
    if (!ctx.readCache || !ctx.reference || start >= end) return;
    uint32_t lo = 0, top = 0;
    // refBases_ starts at reference position lo, so every ref index below subtracts lo.
    if (!fetchRepeatWindow(*ctx.reference, ctx.shard.contig, start, end, scanParam_, refBases_, lo, top))
        return;
    windowStart = lo;
    windowEnd = top;
    windowBases = refBases_.data();
    reads_.clear();
    // A repeat may begin at the window end: its reads may start there too.
    if (ctx.readCache->fetch(start, end + 1, param_.readFlagMask, reads_) == 0) return;
    fetchKnownSites(start, end);
    // sites_ is searched with binary_search below, so it must come back sorted.
    knownRepeatSitePositions(knownSites_, start, end, events_, sites_);

    const char* ref = refBases_.data();
    scanner_.prepareWindow(ref, lo, top, start, end, reads_);
    clips_.reserve(reads_.size());
    for (const RepeatScanner::Candidate& c : scanner_.candidates()) {
        // The repeat right after a known variant's first base (an indel's padding base).
        if (std::binary_search(sites_.begin(), sites_.end(), c.pos - 1)) continue;
        const uint32_t v = c.pos, L = c.unitLength;
        const uint32_t repLen = c.copies * L, repEnd = v + repLen;
        histogram_.clear();
        clips_.clear();
        size_t bad = 0;
        for (const Read* read : scanner_.usedReads()) {
            // Only reads spanning the whole repeat, from v to repEnd, are measured.
            if (uint32_t(read->pos) > v || uint32_t(read->end) < repEnd) continue;
            RepeatScanner::ReadLength m;
            // Reads that span the repeat but cannot be measured count as bad and weigh against the
            // site.
            if (!scanner_.measureRead(*read, ref, lo, c, m)) {
                ++bad;
                continue;
            }
            // A read skipping the whole repeat has no base at its edge, so no quality.
            if (m.queryStart > m.queryEnd) continue;
            // The observed length is the reference length plus the read's delta: a 12-base repeat
            // with delta -2 gives 10.
            const int length = int(int64_t(repLen) + m.delta);
            ++histogram_[length];
            ReadClip clip;
            // The clip carries the measurement to readLikelihoods: overlapOffset holds the
            // observed length and overlapLen the boundary quality. sloc is the anchor base before
            // the repeat.
            clip.read = read;
            clip.soff = m.queryStart;
            clip.eoff = m.queryEnd;
            clip.sloc = v - 1;
            clip.eloc = repEnd;
            clip.overlapOffset = length;
            clip.overlapLen = boundaryQual(*read, m);
            clip.capAgree = clip.capDisagree = clip.capIndel = 0;
            clips_.push_back(clip);
        }
        const size_t accepted = clips_.size();
        // Accepted reads must number at least twice the bad ones, or ten times for ploidy 2 or
        // more. With 15 accepted and 2 bad, a haploid site passes (15 >= 4) but a diploid one does
        // not (15 < 20).
        if (histogram_.empty() || accepted < 2 * bad || (param_.ploidy >= 2 && accepted < 10 * bad))
            continue;
        const char* unit = ref + (v - lo);
        if (shardStat_) writeStatLine(v, unit, L, repLen, histogram_);
        // The anchor is the reference base before the repeat, or N when the repeat starts at the
        // window's first base.
        genotypeSite(unit, L, v, c.copies, v > lo ? ref[v - 1 - lo] : 'N', histogram_, clips_);
    }
}
