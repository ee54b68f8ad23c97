// Running one assembly task: the reference haplotype, the given alleles, the assemblers the
// mode chooses, the optional statistics and traces, and the trim.
#include "algo/vcall/HaplotyperAssemblyTask.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string_view>

#include "algo/assembler/AssemblyInput.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Cigar.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/HCLocalAssembler.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/Trimmer.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "base/Logger.h"
#include "base/TextUtil.h"

namespace {

// The assembler's own logger, built once on first use; only the warning about a missing reference
// haplotype goes here, while traces go to the module's log.
const Logger& assemblerLog() {
    static const Logger instance("HCAssembler");
    return instance;
}

// Which assemblers a task runs: the first-step assembler (multi-kmer or local) and the
// feature-graph assembler, in that order.
struct AssemblerChoice {
    bool firstStep = false;
    bool featureGraph = false;
};

// Given alleles force the first-step assembler alone. Bit 8 only chooses the kind of first-step
// assembler, so it is masked off here and mode 9 picks like mode 1. Modes 1 and 4 pick by depth:
// minDepth 50 with resampleDepth 10000 runs only the first step, and minDepth 12000 runs only the
// feature graph. Mode 4 can still add the feature graph later. Unknown modes run neither.
AssemblerChoice chooseAssemblers(int mode, bool hasGiven, int minDepth, int resampleDepth) {
    if (hasGiven) return {true, false};
    switch (mode & ~8) {
        case 0:
            return {true, false};
        case 1:
        case 4: {
            const bool first = minDepth < resampleDepth;
            return {first, !first};
        }
        case 2:
            return {false, true};
        case 3:
            return {true, true};
        default:
            return {false, false};
    }
}

// Haplotype and event for one given allele over the extended region.
struct GivenHaplotypes {
    // The bases of every alternate haplotype, back to back; each haplotype borrows a pointer into
    // it.
    std::string buffer;
    std::vector<std::unique_ptr<Haplotype>> haplotypes;
    EventMap events;
};

// Splices each given allele that lies inside [V, E) into a copy of the reference bases and records
// its event. An allele with no alternate bases gets only a deletion event tied to the reference
// haplotype and no haplotype of its own. Alleles reaching outside the extended region are dropped.
void buildGivenHaplotypes(const Haplotyper::AssemblyTask& task, const Haplotype& ref,
                          GivenHaplotypes& out) {
    const int V = task.extRegion.start, E = task.extRegion.end;
    // A haplotype is (E - V) - ref + alt bytes long, never more than (E - V) + alt, so reserving
    // this sum keeps every append below from reallocating and moving bases that earlier haplotypes
    // already point at.
    size_t total = 0;
    for (const auto& [pos, alleles] : task.sites)
        for (const GivenAllele& allele : alleles)
            total += size_t(E - V) + allele.alt.size();
    out.buffer.reserve(total);  // haplotypes point into it: it must not move
    for (const auto& [pos, alleles] : task.sites) {
        for (const GivenAllele& allele : alleles) {
            // Example with V 1000 and E 1200: ref "A" and alt "ATT" at 1050 give 50 reference
            // bases, ATT, then 149 reference bases, and the CIGAR 51M 2I 149M; ref "ACG" and alt
            // "A" give 51M 2D 147M. Both consume the 200 reference bases.
            const int p = int(pos), r = int(allele.ref.size()), a = int(allele.alt.size());
            if (p < V || p + r > E) continue;
            HaplotypeEvent event;
            event.loc = GenomeLoc(task.extRegion.contig, p, p + r);
            if (a < 1) {
                event.type = DELETION;
                event.haplotype = &ref;
                out.events.push_back(event);
                continue;
            }
            const size_t at = out.buffer.size();
            out.buffer.append(task.refBases, 0, size_t(p - V));
            out.buffer += allele.alt;
            out.buffer.append(task.refBases, size_t(p + r - V), std::string::npos);
            Haplotype* h = Haplotype::borrowing(out.buffer.data() + at, out.buffer.size() - at, false);
            h->loc = task.extRegion;
            if (a > r) {
                h->cigar = Cigar{cigarElement(CIGAR_M, uint32_t(p - V + r)),
                                 cigarElement(CIGAR_I, uint32_t(a - r)),
                                 cigarElement(CIGAR_M, uint32_t(E - p - r))};
                event.type = INSERTION;
            } else if (a < r) {
                h->cigar = Cigar{cigarElement(CIGAR_M, uint32_t(p - V + a)),
                                 cigarElement(CIGAR_D, uint32_t(r - a)),
                                 cigarElement(CIGAR_M, uint32_t(E - p - r))};
                event.type = DELETION;
            } else {
                // Equal lengths are typed SNP whatever their length, with one match element over
                // the whole region.
                h->cigar = Cigar{cigarElement(CIGAR_M, uint32_t(E - V))};
                event.type = SNP;
            }
            event.haplotype = h;
            // The event's length is the alternate allele's length, not the size of the change.
            event.length = a;
            out.haplotypes.emplace_back(h);
            out.events.push_back(event);
        }
    }
}

// Adds the statistics of one first-step assembly to the histograms.
void countAssembly(const AssemblyInput& input, const AssemblyResultSet& result,
                   AssemblyHistograms& histograms, std::mutex& mutex) {
    // An input counts as matched when its [start, stop) bases occur verbatim in any haplotype. The
    // scan runs unlocked, and only the histogram updates take the shared mutex. Example: 7 of 20
    // unmatched lands in bucket 35, and 300 haplotypes land in bucket 128.
    const size_t n = result.size();
    size_t inputs = 0, unmatched = 0;
    for (const AssemblySequence& seq : input.sequences) {
        ++inputs;
        const std::string_view bases(seq.bases + seq.start, size_t(seq.stop - seq.start));
        bool found = false;
        for (const Haplotype* h : result.haplotypes())
            if (std::string_view(h->bases, h->length).find(bases) != std::string_view::npos) {
                found = true;
                break;
            }
        unmatched += !found;
    }
    std::lock_guard<std::mutex> lock(mutex);
    histograms.orgHaplotypeCount[std::min<size_t>(n, 128)] += 1;
    // No inputs means no ratio, which also keeps the division away from zero.
    if (inputs > 0) histograms.unmatchedReadRatio[unmatched * 100 / inputs] += 1;
}

// The longest insertion or deletion over the haplotypes' CIGARs.
uint32_t longestIndel(const AssemblyResultSet& result) {
    uint32_t longest = 0;
    for (const Haplotype* h : result.haplotypes())
        for (uint32_t e : h->cigar)
            if (cigarOp(e) == CIGAR_I || cigarOp(e) == CIGAR_D) longest = std::max(longest, cigarLen(e));
    return longest;
}

}  // namespace

// The state becomes TAKEN before the empty-region check, so an empty task ends taken and with no
// haplotypes.
void Haplotyper::AssemblyTask::operator()() {
    state = TAKEN;
    if (region.empty()) return;
    const HaplotyperParam& p = *param;
    const CallerModule& m = module ? *module : haplotyperModule();

    // Nonzero only when the extended region overlaps a traced locus. The debug lock is then held
    // until the task returns, so the traces of concurrent tasks do not interleave.
    const int level = m.debug.levelFor(extRegion);
    std::unique_lock<std::mutex> debugLock;
    if (level >= 1) {
        debugLock = std::unique_lock<std::mutex>(m.debugMutex);
        // One write per line, so other writers of standard error cannot split it.
        const std::string header = printfString("@%s:%d-%d %s:%d-%d\n", region.contig,
                                                 region.start + 1, region.end, extRegion.contig,
                                                 extRegion.start + 1, extRegion.end);
        std::cerr.write(header.data(), std::streamsize(header.size()));
        if (level & DebugLocations::kReadClips) printReadClips(std::cerr, clips);
    }
    // The detailed trace needs the assembly-trace bit. Lower levels print only the header, the
    // optional clips and the final summary.
    std::ostream* debug = level & DebugLocations::kAssemblyTrace ? &std::cerr : nullptr;

    // ref borrows refBases, so those bases must stay unchanged while ref is in use. It spans the
    // whole extended region with a single match element.
    std::unique_ptr<Haplotype> ref(
        Haplotype::borrowing(refBases.data(), refBases.size(), true));
    ref->loc = extRegion;
    ref->cigar = Cigar{cigarElement(CIGAR_M, uint32_t(extRegion.length()))};
    AssemblyResultSet result;
    if (debug) printAssemblyRegion(*debug, extRegion, *ref);

    const bool hasGiven = !sites.empty();
    AssemblerChoice choice = chooseAssemblers(p.assemble_mode, hasGiven, minDepth, p.resample_depth);
    if (debug)
        m.log.log(Logger::kInfo,
                            "%s:%d-%d, %zu reads, doFeatureAssemble=%c doHCAssemble=%c",
                            extRegion.contig, extRegion.start, extRegion.end, clips.size(),
                            choice.featureGraph ? 't' : 'f', choice.firstStep ? 't' : 'f');

    GivenHaplotypes given;
    buildGivenHaplotypes(*this, *ref, given);
    std::vector<const Haplotype*> givenHaps;
    for (const auto& h : given.haplotypes) givenHaps.push_back(h.get());

    // The override replaces both assemblers, so the mode-4 fallback and the feature graph are
    // skipped too.
    if (assemblerOverride) {
        (*assemblerOverride)(*this);
    } else if (choice.firstStep) {
        // The smallest configured k-mer size seeds sequence collection; kmer_sizes must not be
        // empty.
        const int k = *std::min_element(p.kmer_sizes.begin(), p.kmer_sizes.end());
        std::unique_ptr<AssemblerBase> assembler;
        std::unique_ptr<AssemblyInput> input;
        // Bit 8 selects the multi-kmer assembler, fixed at size k, over clips resampled to about
        // expect_dcov_MK coverage. Otherwise the local assembler gets all clips and every
        // configured k-mer size.
        if (p.assemble_mode & 8) {
            auto mk = std::make_unique<MultiKmerAssembler>(p.mk_param,
                                                           std::min(p.expect_dcov_MK, minDepth));
            mk->minKmerSize = mk->maxKmerSize = k;
            mk->minBaseQuality = p.min_base_qual_asm;
            // A threshold of 0 turns no-call cleaning off, and the flag below follows it.
            mk->cleanNoCallThreshold = p.clean_nocall_base ? 90.0 : 0.0;
            mk->cleanNoCallBases = mk->cleanNoCallThreshold > 0;
            mk->coalignHaplotypes = p.coalign_hap;
            // Bit 8 of the task's varType keeps the breakend clips.
            mk->keepBreakendClips = varType & 8;
            std::vector<ReadClip> resampled;
            resampleReadClips(clips, resampled, int(ref->length), p.expect_dcov_MK);
            input = mk->collectSequences(resampled, *ref, givenHaps, debug, k, activity);
            assembler = std::move(mk);
        } else {
            auto hc = std::make_unique<HCLocalAssembler>();
            hc->kmerSizes = &p.kmer_sizes;
            hc->minBaseQuality = p.min_base_qual_asm;
            input = hc->collectSequences(clips, *ref, givenHaps, debug, k);
            assembler = std::move(hc);
        }
        assembler->debugFlags = level;
        // Thin regions keep every path.
        assembler->pruneFactor = minDepth < p.prune_min_depth ? 1 : p.prune_factor;
        assembler->runLocalAssembly_(*input, *ref, result);
        // Only traced regions check for long indels, and only when the module asks for it.
        if (level != 0 && m.warnLongIndels) {
            const uint32_t longest = longestIndel(result);
            if (longest > 100) {
                const std::string warning =
                    printfString("WARN : detect long indel len = %u at %s\n", longest,
                                 extRegion.toString().c_str());
                std::cerr.write(warning.data(), std::streamsize(warning.size()));
            }
        }
        if (p.output_assemble_metric && histograms)
            countAssembly(*input, result, *histograms, m.histogramMutex);
        if (debug) {
            m.log.log(Logger::kInfo, "after local assembler, got %d haplotypes on %s:%d-%d",
                                int(result.size()), extRegion.contig, extRegion.start,
                                extRegion.end);
            printInputCover(*debug, *input, result.haplotypes(), *ref);
        }
    }
    // Mode 4 fallback: fewer than two haplotypes, so at most the reference, sends the feature
    // graph over the same result set.
    if (!assemblerOverride && (p.assemble_mode & ~8) == 4 && !hasGiven && result.size() < 2)
        choice.featureGraph = true;
    if (!assemblerOverride && choice.featureGraph) {
        FeatureGraphAssembler fg(&p.fg_param, level, debug);
        fg.assemble(*ref, clips, result);
        if (debug)
            m.log.log(Logger::kInfo, "after fg assembler, got %d haplotypes on %s:%d-%d",
                                int(result.size()), extRegion.contig, extRegion.start,
                                extRegion.end);
    }

    if (debug) printHaplotypesByScore(*debug, result.haplotypes(), *ref);

    // Without a reference haplotype nothing is trimmed, so the task keeps no haplotypes and its
    // trimmed regions are left as they were.
    if (result.size() > 0 && !result.refHaplotype()) {
        assemblerLog().log(Logger::kWarn, "no reference haplotype among the %zu haplotypes of %s",
                           result.size(), extRegion.toString().c_str());
    } else if (result.size() > 0) {
        TrimParams trim;
        // Given alleles get a 300-base margin, other regions 25. A gVCF run trims by the variants'
        // span.
        trim.regionMargin = hasGiven ? 300 : 25;
        trim.useVariantSpan = isGVCF;
        trim.extendOverIndels = p.assemble_mode & 8;
        trim.extendOverDeletions = m.extendOverDeletions;
        // Only the starts and ends that the trimmer writes are kept, and they are placed on the
        // active region's contig.
        GenomeLoc trimmedActive(region.contig, 0, 0), trimmedExtended(region.contig, 0, 0);
        std::vector<Haplotype*> trimmed;
        Trimmer::trim(trim, region, p.region_extension, result.refHaplotype(), result.haplotypes(),
                      given.events, trimmedActive, trimmedExtended, trimmed, debug);
        trimmedRegion = GenomeLoc(region.contig, trimmedActive.start, trimmedActive.end);
        trimmedExtRegion = GenomeLoc(region.contig, trimmedExtended.start, trimmedExtended.end);
        // The task takes ownership of each trimmed haplotype.
        for (Haplotype* h : trimmed) haplotypes.emplace_back(h);
    }
    // The summary gives the 1-based trimmed start, the clip count and the haplotype count, written
    // while the debug lock is still held.
    if (level >= 1 && !haplotypes.empty())
    {
        const std::string summary =
            printfString("#%s:%d-%d R%zu H%zu\n", trimmedRegion.contig, trimmedRegion.start + 1,
                          trimmedRegion.end, clips.size(), haplotypes.size());
        std::cerr.write(summary.data(), std::streamsize(summary.size()));
    }
}
