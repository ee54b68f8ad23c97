// Target detection: known indels and points from the known-sites files and the indels of the
// reads' CIGARs, collected per position and turned into pending targets.
#include <algorithm>
#include <cstring>

#include "algo/preprocess/Realigner.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Flag mask given to the read cache for evidence reads; the window's own reads use
// rwAlgo.readFlagMask() instead.
constexpr uint32_t kTargetFetchMask = 0x3F0704;
// Two points this close make a span worth cleaning.
constexpr int32_t kPointSpan = 9;

}  // namespace

// Symbolic ALTs (a single control byte, <...>, breakend brackets, or a leading or trailing '.')
// are not sequence. Otherwise a length different from REF is an indel, and equal lengths give a
// SNP for one base and an MNP beyond that.
int classifyAltAllele(size_t refLength, std::string_view a) {
    if (a.size() == 1 && uint8_t(a[0]) < 32) return kAltNotSequence;
    if (a.size() >= 3 && a.front() == '<' && a.back() == '>') return kAltNotSequence;
    if (!a.empty() && (a.front() == '.' || a.back() == '.')) return kAltNotSequence;
    if (a.find_first_of("[]") != std::string_view::npos) return kAltNotSequence;
    if (a.size() != refLength) return kAltIndel;
    return refLength == 1 ? kAltSnp : kAltMnp;
}

// Walks the comma-separated alleles; an empty ALT string still counts as one allele. E.g. REF
// length 1 with "A,AT" gives kAltSnp, then kAltIndel, so the result is kAltMixed with a count of
// 2.
int classifyAltAlleles(size_t refLength, std::string_view alts, int* alleleCount) {
    int kind = 0, count = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = alts.find(',', start);
        const std::string_view allele =
            alts.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                               : comma - start);
        const int k = classifyAltAllele(refLength, allele);
        // Once the kind is kAltMixed it stays mixed.
        kind = count == 0 ? k : (k == kind || kind == kAltMixed ? kind : kAltMixed);
        ++count;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (alleleCount) *alleleCount = count;
    return kind;
}

// An indel extends this target's stop and reach but keeps any existing start. A point is always
// appended, and when it lies within kPointSpan of the previous point the span grows to cover both.
// E.g. points 100 then 105 set eventStart to 100 (or keep a lower start) and eventStop to at least
// 105.
void TargetEvent::merge(const TargetEvent& next) {
    if (next.kind & kTargetIndel) {
        if (eventStart == -1) eventStart = next.eventStart;
        eventStop = next.eventStop;
        farestPos = next.farestPos;
    }
    if ((next.kind & kTargetPoint) && !next.points.empty()) {
        const int32_t p = next.points.front();
        if (!points.empty() && p - points.back() <= kPointSpan) {
            const int32_t q = points.back();
            eventStop = std::max(eventStop, p);
            farestPos = next.farestPos;
            eventStart = eventStart == -1 ? q : std::min(eventStart, q);
        }
        points.push_back(p);
    }
    kind |= next.kind;
}

// Marks evidence_ (indexed from 'from') with every known-sites record that overlaps [from, to).
// farestPos is assigned here, not maxed, so a later record touching a position replaces an earlier
// reach.
void Realigner::Engine::addKnownEvidence(uint32_t from, uint32_t to) {
    const int64_t lo = from, hi = to;
    auto at = [&](int64_t pos) -> LocusEvidence& { return evidence_[size_t(pos - lo)]; };
    for (std::unique_ptr<VCFCache>& sites : knownSites_) {
        events_.clear();
        sites->getEvents(from, to, events_);
        for (const VCFEvent* e : events_) {
            // Skips records outside the range, records at a negative position, and records without
            // an ALT column.
            if (e->end <= lo || e->pos >= hi || e->pos < 0 || !e->hasColumn(VCFEvent::kAlt))
                continue;
            const std::string_view ref(e->column(VCFEvent::kRef));
            const std::string_view alt(e->column(VCFEvent::kAlt));
            const int64_t start = e->pos, n = int64_t(ref.size());
            // REF span clipped to the range so that at() only sees positions inside evidence_.
            const int64_t spanFrom = std::max(start, lo), spanTo = std::min(start + n, hi);
            int alleles = 0;
            const int kind = classifyAltAlleles(ref.size(), alt, &alleles);
            if (kind == kAltNotSequence) continue;
            // A single-base REF and ALT marks a point; only a position already flagged as indel
            // gets its reach set.
            if (n == 1 && alt.size() == 1) {
                if (start < lo) continue;
                LocusEvidence& ev = at(start);
                ev.flags |= kEvidencePoint;
                if (ev.flags & kEvidenceIndel) ev.farestPos = int32_t(start + 1);
                continue;
            }
            switch (kind) {
            // An MNP adds no flag; it only extends the reach of positions already marked as
            // indels.
            case kAltMnp:
                for (int64_t x = spanFrom; x < spanTo; ++x)
                    if (at(x).flags & kEvidenceIndel) at(x).farestPos = int32_t(start + n);
                break;
            case kAltIndel:
                // A one-base REF with a single ALT of another length is recorded as an insertion
                // after start.
                if (n == 1 && alleles == 1 && start >= lo) {
                    at(start).flags |= kEvidenceIndel | kEvidenceInsertion;
                    at(start).farestPos = int32_t(start + 1);
                } else {
                    for (int64_t x = spanFrom; x < spanTo; ++x) {
                        at(x).flags |= kEvidenceIndel;
                        at(x).farestPos = int32_t(start + n);
                    }
                }
                break;
            case kAltSnp:
                // Reached only for several single-base ALTs such as "C,G", because a single one is
                // handled above.
                for (int64_t x = spanFrom; x < spanTo; ++x) {
                    at(x).flags |= kEvidencePoint;
                    if (at(x).flags & kEvidenceIndel) at(x).farestPos = int32_t(x + 1);
                }
                break;
            case kAltMixed:
                for (int64_t x = spanFrom; x < spanTo; ++x) {
                    at(x).flags |= kEvidencePoint | kEvidenceIndel;
                    at(x).farestPos = int32_t(start + n);
                }
                break;
            default:
                break;
            }
        }
    }
}

// Raises each position's reach to the end of the reads overlapping it and flags deletions as
// indels. An insertion is flagged at the reference base before it.
void Realigner::Engine::addReadEvidence(uint32_t from, uint32_t to) {
    scanReads_.clear();
    ctx.readCache->fetch(from, to, kTargetFetchMask, scanReads_);
    const int64_t lo = from, hi = to;
    for (const Read* r : scanReads_) {
        // A read that ends at or before its start still covers one base.
        const int64_t end = std::max<int64_t>(r->end, int64_t(r->pos) + 1);
        int64_t winStart = std::max<int64_t>(lo, r->pos), winEnd = std::min<int64_t>(hi, end);
        // Bases past the fragment's far end are adapter: they give no evidence.
        const int32_t t = r->isize;
        // For a paired read with both mates mapped on opposite strands and a nonzero isize of at
        // most 100, the window is cut at the fragment: a reverse read starts no earlier than its
        // mate, and a forward read ends no later than pos + |isize|.
        if (t != 0 && t <= 100 && (r->flag & 0x1) && !(r->flag & 0xC) &&
            bool(r->flag & 0x10) != bool(r->flag & 0x20)) {
            if (r->flag & 0x10) {
                if (end > int64_t(r->mpos) + 1) winStart = std::max<int64_t>(winStart, r->mpos);
            } else if (int64_t(r->mpos) + t >= r->pos) {
                winEnd = std::min<int64_t>(winEnd, int64_t(r->pos) + std::abs(int64_t(t)));
            }
        }
        if (winEnd <= winStart) continue;
        ReadBlockIterator it;
        ReadBlockIterator::init(*r, it, uint32_t(winStart), uint32_t(winEnd),
                                READ_BLOCK_MATCH | READ_BLOCK_DELETION);
        while (ReadBlockIterator::next(*r, it)) {
            // refStart..refPos is the block's reference span; blocks wholly outside the range are
            // skipped.
            const int64_t j = it.refStart, k = it.refPos;
            if (j >= hi || k <= lo) continue;
            if (it.kind == READ_BLOCK_MATCH) {
                for (int64_t x = std::max(j, lo); x < std::min(k, hi); ++x) {
                    LocusEvidence& ev = evidence_[size_t(x - lo)];
                    ev.farestPos = std::max<int32_t>(ev.farestPos, int32_t(end));
                }
            } else if (it.kind == READ_BLOCK_DELETION) {
                for (int64_t x = std::max(j, lo); x < std::min(k, hi); ++x) {
                    LocusEvidence& ev = evidence_[size_t(x - lo)];
                    ev.flags |= kEvidenceIndel;
                    ev.farestPos = std::max<int32_t>(ev.farestPos, int32_t(end));
                }
            }
            // An insertion after this block is tied to its last reference base, k - 1, when that
            // base is inside the range.
            if (it.nextKind == READ_BLOCK_INSERTION && k <= hi && k - 1 >= lo) {
                LocusEvidence& ev = evidence_[size_t(k - 1 - lo)];
                ev.flags |= kEvidenceIndel | kEvidenceInsertion;
                ev.farestPos = std::max<int32_t>(ev.farestPos, int32_t(end));
            }
        }
    }
}

// Fills evidence_ for [from, to) and turns each position with indel or point evidence and a set
// reach into a TargetEvent. A position inside the reach of the last pending target merges into it;
// otherwise it starts a new target. E.g. a pending target reaching 1050 absorbs an indel at 1040
// but not one at 1050.
void Realigner::Engine::createTargets(uint32_t from, uint32_t to) {
    if (to <= from) return;
    const bool useIntervals = realigner.hasIntervalList();
    // With an interval list, a contig without intervals gets no targets, and a range lying wholly
    // between intervals or past the last one returns before any evidence work.
    if (useIntervals) {
        if (!intervals_) return;
        // intervalCursor_ only moves forward, so ranges must come in increasing order.
        while (intervalCursor_ < intervals_->size() && (*intervals_)[intervalCursor_].end <= from)
            ++intervalCursor_;
        if (intervalCursor_ >= intervals_->size() || (*intervals_)[intervalCursor_].start >= to)
            return;
    }
    // evidence_ is reused, so every entry is reset for this range.
    evidence_.assign(to - from, LocusEvidence());
    addKnownEvidence(from, to);
    addReadEvidence(from, to);

    FILE* debugOut = realignDebugStream();
    for (uint32_t x = from; x < to; ++x) {
        if (useIntervals) {
            while (intervalCursor_ < intervals_->size() && (*intervals_)[intervalCursor_].end <= x)
                ++intervalCursor_;
            if (intervalCursor_ >= intervals_->size()) break;
            if (x < (*intervals_)[intervalCursor_].start) continue;
        }
        const LocusEvidence& ev = evidence_[x - from];
        // A known point that no read covers keeps farestPos -1 and is skipped.
        if (!(ev.flags & (kEvidenceIndel | kEvidencePoint)) || ev.farestPos == -1) continue;
        TargetEvent event;
        event.contig = ctx.shard.contig;
        event.locusStart = int32_t(x);
        // An insertion widens the locus by one so that the event also spans the base after its
        // anchor.
        event.locusStop = int32_t(x) + (ev.flags & kEvidenceInsertion ? 1 : 0);
        event.farestPos = ev.farestPos;
        if (ev.flags & kEvidenceIndel) {
            event.kind = kTargetIndel | (ev.flags & kEvidencePoint ? uint32_t(kTargetPoint) : 0u);
            event.eventStart = int32_t(x);
            event.eventStop = event.locusStop;
        } else {
            event.kind = kTargetPoint;
        }
        if (ev.flags & kEvidencePoint) event.points.push_back(int32_t(x));
        if (debug_ & 0x8) {
            auto tf = [&](uint32_t bit) { return ev.flags & bit ? 't' : 'f'; };
            // Positions are printed 1-based, hence the +1.
            fprintf(debugOut, "locus:%s:%d-%d indel:%c point:%c insertion:%c farestPos:%d\n",
                    ctx.shard.contig, x + 1, event.locusStop + 1, tf(kEvidenceIndel),
                    tf(kEvidencePoint), tf(kEvidenceInsertion), ev.farestPos);
            fprintf(debugOut, "Event: start=%d stop=%d farestPos:%d\n",
                    event.eventStart < 0 ? -1 : event.eventStart + 1,
                    event.eventStop < 0 ? -1 : event.eventStop + 1, event.farestPos);
        }
        // farestPos > 0 keeps a target without a positive reach from absorbing later positions.
        if (!pending.empty() && pending.back().farestPos > 0 &&
            int64_t(x) < pending.back().farestPos)
            pending.back().merge(event);
        else
            pending.push_back(std::move(event));
    }
}
