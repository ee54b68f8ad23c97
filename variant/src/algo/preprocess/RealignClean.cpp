// Cleaning of one realignment target: which reads may move, the consensuses of the target's
// window, the choice among them, and the emission of the target's reads.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "algo/preprocess/AlignedRead.h"
#include "algo/preprocess/RealignConsensus.h"
#include "algo/preprocess/RealignScoring.h"
#include "algo/preprocess/Realigner.h"
#include "base/Exception.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/reads/ReadUtils.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Reads unmapped, secondary, QC-failed or of the own kinds never realigned (MAPQ 0 among them).
constexpr uint32_t kNoCleanMask = 0x3A0304;
// This bit lies above the 16 BAM flag bits of flagWord and is tested together with kNoCleanMask in
// mayClean.
constexpr uint32_t kMateOtherContig = 0x10000;
// Reads with an absolute insert size above 3000 are never cleaned: 3001 is excluded, while -3000
// is allowed.
constexpr int32_t kMaxCleanIsize = 3000;
// Once a target has gathered this many reads, it is emitted without cleaning.
constexpr size_t kMaxTargetReads = 20000;
// Padding in bases added on both sides of the clean window.
constexpr int32_t kWindowPad = 30;
constexpr int32_t kMaxMove = 200;
// improvement is computed as (raw mismatch sum - chosen total) * 0.1, so the chosen consensus must
// lower the mismatch quality sum by at least 50.
constexpr double kMinImprovement = 5.0;



void printConsensus(FILE* out, const Consensus& c) {
    fprintf(out, "Consensus(%d:%s:%s:%d)", c.start, c.sequence.c_str(),
            cigarOpsToString(int(c.cigar.size()), c.cigar.data()).c_str(), c.total);
}

void printConsensusList(FILE* out, const std::vector<Consensus>& list) {
    for (const Consensus& c : list) {
        printConsensus(out, c);
        fputc('\n', out);
    }
}

// The position is 1-based, taken from newStart once one is set and otherwise from the original
// pos. Qualities print as phred + 33, and the new CIGAR is shown when one exists.
void printAlignedRead(FILE* out, const AlignedRead& a) {
    const Read& r = *a.read;
    fprintf(out, "ns=%d mismatchScore=%d alignedScore=%d realignedMappingQual=%d\t%s\t",
            (a.newStart >= 0 ? a.newStart : r.pos) + 1, a.mismatchScore, a.alignedScore,
            a.realignedMappingQual, r.name);
    fwrite(r.getBases(), 1, size_t(r.len), out);
    fputc('\t', out);
    const uint8_t* q = r.getQuals();
    for (int32_t i = 0; q && i < r.len; ++i) fputc(q[i] + 33, out);
    fputc('\t', out);
    const std::string cigar = a.newCigar.empty()
                                  ? r.getCigarString()
                                  : cigarOpsToString(int(a.newCigar.size()), a.newCigar.data());
    fprintf(out, "%s\n", cigar.c_str());
}

}  // namespace

void Realigner::Engine::printReadLines(FILE* out, const std::vector<Read*>& reads) {
    for (Read* r : reads) {
        // entryFor builds a fresh entry per read, which the unique_ptr frees once the line is
        // printed.
        std::unique_ptr<MateFixEntry> e(entryFor(r));
        printBamRecordLine(out, e->record, false);
        fputc('\n', out);
    }
}

// Checks run in order: every platform skipped, then flags, then insert size, and finally the read
// group's platform, which is only looked up when some platform is skipped.
bool Realigner::Engine::mayClean(const Read* read) const {
    if (realigner.allSkipPlatform()) return false;
    const uint32_t flags = read->flagWord();
    if (flags & (kMateOtherContig | kNoCleanMask)) return false;
    if (read->isize < -kMaxCleanIsize || read->isize > kMaxCleanIsize) return false;
    return !realigner.anySkipPlatform() ||
           !isSkippedPlatform(read->readGroup ? read->readGroup->platform : nullptr);
}

void Realigner::Engine::cleanTarget(const TargetEvent& target, std::vector<Read*>& reads) {
    if (!target.cleanable()) return;
    const int32_t s = target.eventStart, t = target.eventStop;
    // Debug bit 0x4 prints each target once, 1-based, and only when its start lies inside this
    // shard.
    if ((debug_ & 0x4) && uint32_t(s) >= ctx.shard.start && uint32_t(s) < ctx.shard.end) {
        FILE* debugOut = realignDebugStream();
        fprintf(debugOut, "%s:%d", ctx.shard.contig, s + 1);
        if (t > s) fprintf(debugOut, "-%d", t + 1);
        fputc('\n', debugOut);
    }
    std::vector<Read*> toClean, notToClean;
    RealignResults results;
    bool tooMany = false;
    // If the front read was the last one scanned for the previous target, it has already been
    // emitted, so it is skipped.
    size_t k = lastEmitted && !reads.empty() && reads.front() == lastEmitted ? 1 : 0;
    for (; k < reads.size(); ++k) {
        Read* read = reads[k];
        if (read->pos >= t + 1) break;
        lastEmitted = read;
        const int64_t end = std::max<int64_t>(read->end, int64_t(read->pos) + 1);
        // Reads ending at or before the event start pass unchanged.
        if (end <= s) {
            notToClean.push_back(read);
            continue;
        }
        (mayClean(read) ? toClean : notToClean).push_back(read);
        // A target this deep is given up: its reads pass unchanged.
        if (toClean.size() + notToClean.size() >= kMaxTargetReads) {
            tooMany = true;
            ++k;
            break;
        }
    }
    // Erasing up to k - 1 leaves the last scanned read, which is lastEmitted, at the front, so the
    // next target skips it through the test above. The case where the scan broke with tooMany
    // after ++k keeps the same read.
    if (k > 0) reads.erase(reads.begin(), reads.begin() + long(k - 1));
    // A target with too many reads gets empty results, so all its reads are emitted unchanged.
    if (!toClean.empty() && !tooMany) cleanReads(target, toClean, results);
    if (!toClean.empty() || !notToClean.empty()) emitTargetReads(toClean, notToClean, results);
}

void Realigner::Engine::emitTargetReads(const std::vector<Read*>& toClean,
                                        const std::vector<Read*>& notToClean,
                                        RealignResults& results) {
    FILE* debugOut = realignDebugStream();
    if (debug_ & 0x2) {
        fputs("readsNotToClean:\n", debugOut);
        printReadLines(debugOut, notToClean);
        fputs("readsToClean:\n", debugOut);
        for (Read* r : toClean) {
            auto found = results.find(r);
            if (found != results.end()) {
                printBamRecordLine(debugOut, found->second->toBamRecord(false), false);
                fputc('\n', debugOut);
            } else {
                printReadLines(debugOut, {r});
            }
        }
        fputs("-----\n", debugOut);
    }
    std::vector<std::unique_ptr<MateFixEntry>> entries;
    entries.reserve(toClean.size() + notToClean.size());
    // Unchanged reads are added first, so the stable sort keeps them ahead of cleaned reads that
    // compare equal. Every entry is then handed to the fixer through release.
    for (Read* r : notToClean) entries.emplace_back(entryFor(r));
    for (Read* r : toClean) {
        auto found = results.find(r);
        if (found == results.end()) {
            entries.emplace_back(entryFor(r));
            continue;
        }
        BamRecord* record = found->second->toBamRecord(true);
        entries.emplace_back(new MateFixEntry(record, 0xFF));
        // A realigned record must stay readable: its CIGAR has to span its bases.
        if (bam_cigar_check(record, bam_cigar(record)) & BAM_CIGAR_MALFORMED)
            throw RuntimeError(formatMessage(
                "Realigner: internal error: the realigned CIGAR of read %s does not fit its "
                "%d bases\n",
                bam_qname(record), record->l_qseq));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::unique_ptr<MateFixEntry>& a,
                        const std::unique_ptr<MateFixEntry>& b) {
                         return compareReadOrderFull(a.get(), b.get()) < 0;
                     });
    for (std::unique_ptr<MateFixEntry>& entry : entries) {
        if (debug_ & 0x1) {
            fputs("emit ", debugOut);
            printBamRecordLine(debugOut, entry->record, false);
            fputc('\n', debugOut);
        }
        fixer->addRead(entry.release(), false);
    }
}

void Realigner::Engine::cleanReads(const TargetEvent& target,
                                   const std::vector<Read*>& readsToClean,
                                   RealignResults& results) {
    FILE* debugOut = realignDebugStream();
    const bool trace = debug_ & 0x2;
    // Nothing is cleaned when the first read starts within maxIsize_ of the fixer's last flushed
    // position, where -1 means nothing has been flushed. The caller only gets here with a
    // non-empty list.
    if (fixer->lastFlushedPos() != -1 &&
        int64_t(fixer->lastFlushedPos()) + maxIsize_ >= readsToClean.front()->pos)
        return;
    if (trace) {
        fprintf(debugOut, "clean reads for %s:%d", ctx.shard.contig, target.eventStart + 1);
        if (target.eventStop > target.eventStart) fprintf(debugOut, "-%d", target.eventStop + 1);
        fputc('\n', debugOut);
        printReadLines(debugOut, readsToClean);
        fputs("-----\n", debugOut);
    }

    // The window: every read's unclipped span around the event, padded.
    std::vector<std::pair<int32_t, int32_t>> clips(readsToClean.size());
    // Only the first read's unclipped start can lower leftMost, while every read's end plus its
    // trailing clip can raise maxEnd. For example, a first read at 1000 with 5 leading clipped
    // bases and maxEnd 1200 give the window [965, 1230). W clamps to 0 below 30.
    int64_t leftMost = target.eventStop, maxEnd = target.eventStart;
    for (size_t i = 0; i < readsToClean.size(); ++i) {
        const Read& r = *readsToClean[i];
        getLeadingSoftClip(r, clips[i].first, clips[i].second);
        if (i == 0) leftMost = std::min<int64_t>(leftMost, std::max<int64_t>(0, r.pos - clips[i].first));
        const int64_t end = std::max<int64_t>(r.end, int64_t(r.pos) + 1);
        maxEnd = std::max<int64_t>(maxEnd, end + clips[i].second);
    }
    const int64_t W = leftMost < kWindowPad ? 0 : leftMost - kWindowPad;
    const int64_t windowEnd = maxEnd + kWindowPad;
    // covered marks the aligned bases of the reads, without clips, for the known-indel coverage
    // test.
    std::vector<uint8_t> covered(size_t(windowEnd - W), 0);
    for (const Read* r : readsToClean) {
        const int64_t end = std::max<int64_t>(r->end, int64_t(r->pos) + 1);
        for (int64_t x = std::max<int64_t>(r->pos, W); x < std::min(end, windowEnd); ++x)
            covered[size_t(x - W)] = 1;
    }
    refWindow_.resize(size_t(windowEnd - W));
    const int32_t got =
        ctx.reference->fetch(ctx.shard.contig, uint32_t(W), uint32_t(windowEnd), &refWindow_[0]);
    // On a failed fetch the target's reads stay unchanged; later steps use got, not the requested
    // width.
    if (got <= 0) return;
    const std::string_view window(refWindow_.data(), size_t(got));
    if (trace) fprintf(debugOut, "leftMostIndex=%d ref=%.*s\n", int(W + 1), got, window.data());

    std::vector<Consensus> consensuses;
    std::unordered_set<std::string> sequences;
    // Consensuses are deduplicated by sequence and the first one wins, so a known indel takes
    // precedence over a read-derived consensus with the same sequence.
    auto addConsensus = [&](Consensus&& c) {
        if (sequences.insert(c.sequence).second) consensuses.push_back(std::move(c));
    };

    // Known indels under the reads, each once, in the order the reads meet them.
    std::vector<const VCFEvent*> pool, taken;
    for (std::unique_ptr<VCFCache>& sites : knownSites_) {
        events_.clear();
        sites->getEvents(uint32_t(leftMost), uint32_t(std::max(maxEnd, leftMost)), events_);
        pool.insert(pool.end(), events_.begin(), events_.end());
    }
    std::vector<char> used(pool.size(), 0);
    for (const Read* r : readsToClean) {
        const int64_t end = std::max<int64_t>(r->end, int64_t(r->pos) + 1);
        for (size_t i = 0; i < pool.size(); ++i) {
            // An event is taken at the first read whose span it overlaps, and is never taken twice
            // from the same pool entry.
            if (used[i] || pool[i]->end < r->pos || pool[i]->pos >= end) continue;
            used[i] = 1;
            taken.push_back(pool[i]);
        }
    }
    for (const VCFEvent* e : taken) {
        if (e->end < leftMost || e->pos >= maxEnd || !e->hasColumn(VCFEvent::kAlt)) continue;
        const std::string_view ref(e->column(VCFEvent::kRef)), alt(e->column(VCFEvent::kAlt));
        const size_t r = ref.size(), a = alt.size();
        // Only simple indels pass. "A" to "ACT" or "ACT" to "A" qualify, but single-base changes,
        // multi-allelic alts and changes of both lengths do not, and neither does an alt whose
        // first base differs from the ref.
        if ((r == 1 && a == 1) || alt.find(',') != std::string_view::npos ||
            classifyAltAllele(r, alt) != kAltIndel)
            continue;
        if (!((r == 1 && a > 1) || (a == 1 && r > 1))) continue;
        if (alt[0] != ref[0] || e->pos < W || int64_t(e->pos) + int64_t(r) >= windowEnd) continue;
        bool hasCoverage = false;
        // At least one aligned read base must fall inside the event's span.
        for (int64_t x = std::max<int64_t>(e->pos, W); x < std::min<int64_t>(e->end, windowEnd);
             ++x)
            hasCoverage |= covered[size_t(x - W)] != 0;
        // The consensus must fit the bases the reference returned.
        if (!hasCoverage || int64_t(e->pos) + int64_t(r) > W + got) continue;
        addConsensus(makeKnownIndelConsensus(window, int32_t(W), e->pos, int32_t(r), alt));
    }
    if (trace) {
        fputs("altConsenses from knownIndels:\n", debugOut);
        printConsensusList(debugOut, consensuses);
    }

    // Reads that disagree with the reference; those with one indel propose a consensus.
    AlignedReadList altReads;
    std::vector<Read*> refReads;
    uint64_t totalRawMismatchSum = 0;
    for (size_t i = 0; i < readsToClean.size(); ++i) {
        Read* r = readsToClean[i];
        // Reads without a CIGAR, or with a zero mismatch quality sum, count as matching the
        // reference.
        if (r->nCigar == 0) {
            refReads.push_back(r);
            continue;
        }
        const int32_t mismatch = mismatchQualSum(*r, window, int32_t(W), clips[i].first,
                                                 clips[i].second, 0, INT32_MAX);
        if (mismatch <= 0) {
            refReads.push_back(r);
            continue;
        }
        auto aligned = std::make_unique<AlignedRead>(r, clips[i].first, clips[i].second);
        int matches = 0;
        for (int32_t k = 0; k < r->nCigar; ++k) matches += isAlignMatchOp(bam_cigar_op(r->cigar[k]));
        // Exactly two alignment-match operations means one gap between them; that indel is
        // left-shifted, and a deletion that ends up leading is dropped.
        if (matches == 2) {
            aligned->takeCoreCigar();
            std::vector<uint32_t> shifted =
                shiftIndelLeft(aligned->newCigar, window, std::string_view(r->getBases(), size_t(r->len)),
                               int32_t(r->pos - W), 0);
            if (!shifted.empty() && bam_cigar_op(shifted.front()) == BAM_CDEL)
                shifted.erase(shifted.begin());
            aligned->newCigar.swap(shifted);
        }
        aligned->mismatchScore = mismatch;
        aligned->alignedScore = alignedMismatchQualSum(*r, window, int32_t(W));
        // Duplicate-flagged reads (0x400) do not count toward the raw mismatch sum that
        // improvement is measured against.
        if (!(r->flag & 0x400)) totalRawMismatchSum += uint64_t(mismatch);
        if (matches == 2) {
            Consensus c;
            if (makeReadConsensus(window, int32_t(W), *aligned, c)) {
                if (trace) {
                    fputs("generate consensus by read:\n", debugOut);
                    printAlignedRead(debugOut, *aligned);
                    printConsensus(debugOut, c);
                    fputc('\n', debugOut);
                }
                addConsensus(std::move(c));
            }
        }
        altReads.push_back(std::move(aligned));
    }
    if (trace) {
        fprintf(debugOut, "From reads totalRawMismatchSum=%lu\n",
                (unsigned long)totalRawMismatchSum);
        fputs("altConsenses:\n", debugOut);
        printConsensusList(debugOut, consensuses);
        fputs("refReads:\n", debugOut);
        printReadLines(debugOut, refReads);
        fputs("altReads:\n", debugOut);
        for (const auto& a : altReads) printAlignedRead(debugOut, *a);
    }

    ConsensusChoice choice;
    const bool chosen = findBestConsensusParallel(ctx.pool, int32_t(W), altReads, consensuses,
                                                  choice, realigner.chunkSize());
    if (trace && chosen) {
        fputs("bestConsensus:", debugOut);
        printConsensus(debugOut, consensuses[size_t(choice.index)]);
        fputs("\nreadIdx", debugOut);
        for (const auto& rp : choice.reads) fprintf(debugOut, ":%d-%d", rp.first, rp.second);
        fputc('\n', debugOut);
    }
    const double improvement =
        chosen ? (double(totalRawMismatchSum) - double(choice.total)) * 0.1 : -1.0;
    if (trace) fprintf(debugOut, "realign improve:%d*0.001\n", int(std::lround(improvement * 1000)));
    if (improvement < kMinImprovement) return;

    Consensus& best = consensuses[size_t(choice.index)];
    // The best consensus is left-shifted before any read is placed on it.
    best.cigar = shiftIndelLeft(best.cigar, window, best.sequence, best.start, best.start);
    if (trace) {
        fputs("left aligned bestConsensus:", debugOut);
        printConsensus(debugOut, best);
        fputs("\nupdated reads:\n", debugOut);
    }
    // A consensus the reads cannot be placed on (its indel shifted to its very start) gives
    // up the whole target: a half-updated read list must not reach the output.
    for (const auto& rp : choice.reads)
        if (!updateRead(best, int32_t(W), *altReads[size_t(rp.first)], rp.second)) return;
    if (!reducesMismatchColumns(altReads, window, int32_t(W), trace ? debugOut : nullptr)) return;
    // Only reads whose update is accepted within kMaxMove get a new MAPQ, edit tags and a results
    // entry keyed by their Read, which emitTargetReads looks up.
    for (const auto& rp : choice.reads) {
        std::unique_ptr<AlignedRead>& a = altReads[size_t(rp.first)];
        if (!a->acceptUpdate(kMaxMove)) continue;
        a->realignedMappingQual = realignedMapq(a->read->mapq);
        a->computeEditTags(window, int32_t(W));
        if (trace) printAlignedRead(debugOut, *a);
        Read* key = a->read;
        results[key] = std::move(a);
    }
}
