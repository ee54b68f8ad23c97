// Matching a read to an amplicon: the ends of the read's fragment are compared with the PCR
// ends of the amplicons near them; a fragment that fits at one end only may be rescued by
// aligning the read's soft-clipped bases at the other end to the primer there.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "algo/assembler/ReadLite.h"
#include "algo/assembler/TrimPrimer.h"
#include "base/EnvironmentNumber.h"
#include "readdata/bam/BamFlags.h"

namespace {

// Read once, on first use: non-zero prints every rescue alignment on standard error.
int debugAmpliconSW() {
    // The function-local static is initialised once, even when several threads call this at the
    // same time.
    static const int level = integerFromEnvironment("dbg_amplicon_sw", 0);
    return level;
}

constexpr int64_t kMaxPosition = UINT32_MAX;
// This is the least number of clipped bases, primer bases and aligned primer bases a rescue needs.
constexpr int32_t kMinRescueBases = 4;

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// The fragment the read was sequenced from, [lo, hi); wide so that a negative template
// length or mate position cannot wrap into a far position.
struct Fragment {
    int64_t lo, hi;
};

// An unpaired read spans its own alignment. A reverse read spans from its mate's start to its own
// end. A forward read spans from its start over the template length. Example: a forward read at
// 100 with template length 250 gives [100, 350). A negative length gives hi < lo.
Fragment fragmentOf(const ReadLite& read) {
    const uint32_t flags = read.flags();
    if (!(flags & BAM_FPAIRED)) return {read.position(), read.alignmentEnd()};
    if (flags & BAM_FREVERSE) return {read.matePosition(), read.alignmentEnd()};
    return {read.position(), read.position() + read.templateLength()};
}

bool isProperPairForMatching(const ReadLite& read) {
    const uint32_t flags = read.flags();
    if (!(flags & BAM_FPAIRED) || (flags & BAM_FMUNMAP)) return false;
    // The two reads of a pair must lie on opposite strands; equal strand flags fail here.
    if (!(flags & BAM_FREVERSE) == !(flags & BAM_FMREVERSE)) return false;
    const char* contig = read.contigName();
    const char* mateContig = read.mateContigName();
    return contig && mateContig && strcmp(contig, mateContig) == 0;
}

bool isPosition(int64_t x) { return x >= 0 && x <= kMaxPosition; }

uint32_t clampPosition(int64_t x) { return uint32_t(std::clamp<int64_t>(x, 0, kMaxPosition)); }

void appendCigarText(std::string& out, const Cigar& cigar) {
    char buf[16];
    for (uint32_t word : cigar) {
        snprintf(buf, sizeof buf, "%d%c", int(cigarLen(word)), kCigarOpLetters[cigarOp(word)]);
        out += buf;
    }
}

}  // namespace

AmpliconMatch TrimPrimer::matchRead(const ReadLite& read) {
    const uint32_t flags = read.flags();
    if ((flags & (BAM_FUNMAP | BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) || read.length() == 0) {
        if (options_.calcStat) ++stats_->skipped;
        return {};
    }
    // The rescue chosen for an earlier read is cleared, so its trim bounds cannot leak into this
    // one.
    chosen_ = RescuedInsert{};
    // findAmplicon looks amplicons up on this contig through positionsOf.
    currentContig_ = read.contigName();

    const Fragment fragment = fragmentOf(read);
    const bool paired = flags & BAM_FPAIRED;
    const bool proper = paired && isProperPairForMatching(read);
    const bool bothEnds = proper && fragment.lo < fragment.hi;
    // Unpaired reads try the both-ends match over their own span. Pairs try it only when proper
    // and with a forward fragment span.
    if (!paired || bothEnds) {
        const Amplicon* a = findAmplicon(read, fragment.lo, fragment.hi, kAmpliconBothEnds,
                                         options_.advancedMatch != 0);
        if (a) {
            countMatch(a, a, kAmpliconBothEnds);
            return {a, kAmpliconBothEnds};
        }
    }
    // In mode 0 the read falls back to matching each end. The amplicon found first wins, else the
    // one found second. Trim mode 1 reports the match as both ends.
    if (options_.matchMode == 0) {
        const AmpliconEndsMatch ends = matchReadEnds(read, bothEnds);
        countMatch(ends.first, ends.second, ends.mode);
        return {ends.first ? ends.first : ends.second,
                options_.trimMode == 1 ? kAmpliconBothEnds : ends.mode};
    }
    // Other match modes return no amplicon, but the per-end match still feeds the statistics.
    if (options_.calcStat) {
        const AmpliconEndsMatch ends = matchReadEnds(read, bothEnds);
        countMatch(ends.first, ends.second, ends.mode);
    }
    return {};
}

AmpliconEndsMatch TrimPrimer::matchReadEnds(const ReadLite& read, bool bothEnds) {
    AmpliconEndsMatch m;
    const uint32_t flags = read.flags();
    if (flags & BAM_FPAIRED) {
        const Fragment fragment = fragmentOf(read);
        // A forward read holds the fragment start, so its own end is looked up at lo. The mate's
        // end, at hi, is looked up only for a proper fragment.
        if (!(flags & BAM_FREVERSE)) {
            m.mode = kAmpliconStartEnd;
            m.first = findAmplicon(read, fragment.lo, fragment.lo, kAmpliconStartEnd, false);
            if (bothEnds)
                m.second = findAmplicon(read, fragment.hi, fragment.hi, kAmpliconEndEnd, false);
        } else {
            m.mode = kAmpliconEndEnd;
            m.first = findAmplicon(read, fragment.hi, fragment.hi, kAmpliconEndEnd, false);
            if (bothEnds)
                m.second = findAmplicon(read, fragment.lo, fragment.lo, kAmpliconStartEnd, false);
        }
        return m;
    }
    // An unpaired read matches its start at its position and its end at its alignment end. The end
    // adds to the mode only when no start matched or when the same amplicon matched both ends.
    m.first = findAmplicon(read, read.position(), read.position(), kAmpliconStartEnd, false);
    if (m.first) m.mode += kAmpliconStartEnd;
    const int64_t end = read.alignmentEnd();
    m.second = findAmplicon(read, end, end, kAmpliconEndEnd, false);
    if (m.second && (!m.first || m.first == m.second)) m.mode += kAmpliconEndEnd;
    return m;
}

const AmpliconPositions* TrimPrimer::positionsOf(const char* contig) {
    // The lookup of the previous read's contig is reused, so reads on one contig cost one map
    // search.
    if (haveLookedUp_ && contig && lookedUpContig_ == contig) return lookedUpPositions_;
    auto it = contig ? index_->find(std::string_view(contig)) : index_->end();
    // An unknown or missing contig also drops the cached lookup.
    if (it == index_->end()) {
        haveLookedUp_ = false;
        return nullptr;
    }
    haveLookedUp_ = true;
    lookedUpContig_ = contig;
    lookedUpPositions_ = &it->second;
    return lookedUpPositions_;
}

const Amplicon* TrimPrimer::findAmplicon(const ReadLite& read, int64_t lo, int64_t hi,
                                         int32_t endMode, bool advanced) {
    const AmpliconPositions* positions = positionsOf(currentContig_);
    if (!positions || !isPosition(lo) || !isPosition(hi) || lo > hi) return nullptr;
    const uint32_t tol = uint32_t(options_.alignTol);
    // Candidates are entries keyed within [lo - tol, hi + tol], with the lower bound held at 0.
    // Example: lo 1000, hi 1300, tol 5 scan the keys 995 to 1305.
    const uint64_t e = uint64_t(lo) < tol ? 0 : uint64_t(lo) - tol;
    const uint64_t d = uint64_t(hi) + tol;
    auto first = positions->lower_bound(uint32_t(e));
    // A bound past the 32-bit range scans to the end of the contig's entries.
    auto last = d > uint64_t(kMaxPosition) ? positions->end() : positions->upper_bound(uint32_t(d));
    if (first == last) return nullptr;

    const uint32_t from = uint32_t(lo), to = uint32_t(hi);
    int64_t best = INT32_MAX;
    const Amplicon* chosen = nullptr;
    for (auto it = first; it != last; ++it) {
        const Amplicon* a = it->second;
        if (a->pcrStart >= d) break;
        if (a->pcrEnd <= e) continue;
        int64_t score;
        // The score is the distance of the ends that count. Example with tol 5: an amplicon at
        // [998, 1303) against [1000, 1300) scores 2 + 3 = 5 in both-ends mode. Any end farther
        // than tol rejects it.
        if (endMode == kAmpliconEndEnd) {
            const uint32_t de = distance(a->pcrEnd, to);
            if (de > tol) continue;
            score = de;
        } else {
            const uint32_t ds = distance(a->pcrStart, from);
            const uint32_t de = endMode == kAmpliconBothEnds ? distance(a->pcrEnd, to) : 0;
            if (ds > tol || de > tol) continue;
            score = int64_t(ds) + de;
        }
        // A strict comparison keeps the first of equally good amplicons in key order. The second
        // entry of the same amplicon gives the same score and so changes nothing.
        if (score < best) {
            best = score;
            chosen = a;
        }
    }
    // A rescue is tried only for a both-ends match with advanced matching on.
    if (chosen || endMode != kAmpliconBothEnds || !advanced) return chosen;

    // One end fits and the read is soft-clipped at the other: align the clipped bases to
    // that primer.
    best = INT32_MAX;
    const int32_t leading = read.leadingSoftClip(), trailing = read.trailingSoftClip();
    for (auto it = first; it != last; ++it) {
        const Amplicon* a = it->second;
        if (a->pcrStart >= d) break;
        if (a->pcrEnd <= e) continue;
        const uint32_t ds = distance(a->pcrStart, from), de = distance(a->pcrEnd, to);
        // Exactly one end must be within tolerance. The far end is then rescued from the soft clip
        // on its own side.
        if ((ds <= tol) == (de <= tol)) continue;
        bool startSide;
        if (ds > tol && leading > 0)
            startSide = true;
        else if (de > tol && trailing > 0)
            startSide = false;
        else
            continue;
        if (!tryRescue(read, *a, startSide, ds, de)) continue;
        // The rescued side counts 0, so the score is the distance of the end that fit.
        const int64_t score = int64_t(candidate_.startDistance) + candidate_.endDistance;
        if (score < best) {
            best = score;
            chosen = a;
            // The best candidate is copied out because later tryRescue calls overwrite candidate_.
            chosen_ = candidate_;
        }
    }
    return chosen;
}

bool TrimPrimer::tryRescue(const ReadLite& read, const Amplicon& a, bool startSide, uint32_t ds,
                           uint32_t de) {
    const char* bases = read.bases();
    const int32_t length = read.length();
    if (!bases || length <= 0) return false;
    const int32_t leading = read.leadingSoftClip();
    const int32_t clipLength = std::min(startSide ? leading : read.trailingSoftClip(), length);
    const char* clip = startSide ? bases : bases + (length - clipLength);
    // The left primer is the reference bases before the insert and the right primer those after
    // it. The offset locates the primer inside the amplicon's reference string.
    const uint32_t primerLength = startSide ? a.insertStart - a.pcrStart : a.pcrEnd - a.insertEnd;
    const uint32_t primerOffset = startSide ? 0 : a.insertEnd - a.pcrStart;
    if (clipLength < kMinRescueBases || primerLength < uint32_t(kMinRescueBases)) return false;

    // Bases the reference could not give stay zero bytes.
    primer_.assign(primerLength, '\0');
    // copy takes only the bytes the reference string still has, so a primer running past a
    // truncated reference stays partly zero.
    if (primerOffset < a.reference.size())
        a.reference.copy(primer_.data(), primerLength, primerOffset);

    SMITHWATERMAN::SWResult result(&swCigar_);
    result.reset();
    SMITHWATERMAN::SWPairwiseAlignment aligner(swStrategy_);
    aligner.align(result, clip, clipLength, primer_.data(), int32_t(primerLength), *swParams_);
    int64_t matchLength = 0;
    // Only reference-consuming operations count, so this is how many primer bases the clip aligned
    // over.
    for (uint32_t word : swCigar_)
        if (consumesReference(cigarOp(word))) matchLength += cigarLen(word);
    if (matchLength < kMinRescueBases) return false;

    // The debug output shows the side, the distance of that end and the new CIGAR. It then prints
    // the clip and the primer, each padded so their aligned bases line up.
    if (debugAmpliconSW()) {
        const uint32_t sideDistance = startSide ? ds : de;
        std::string text;
        char head[64];
        snprintf(head, sizeof head, "%c %d\t", startSide ? 'L' : 'R',
                 int(std::min<uint32_t>(sideDistance, INT32_MAX)));
        text += head;
        text += read.name();
        text += " new cigar ";
        appendCigarText(text, swCigar_);
        snprintf(head, sizeof head, " wr1 %d match len %d\n", result.offset, int(matchLength));
        text += head;
        if (!swCigar_.empty() && cigarOp(swCigar_[0]) == CIGAR_S && result.offset == 0)
            text.append(cigarLen(swCigar_[0]), ' ');
        text.append(clip, size_t(clipLength));
        text += '\n';
        const int32_t inserted = !swCigar_.empty() && cigarOp(swCigar_[0]) == CIGAR_I
                                     ? int32_t(cigarLen(swCigar_[0]))
                                     : 0;
        if (result.offset > inserted) text.append(size_t(result.offset - inserted), ' ');
        text += primer_;
        text += '\n';
        fputs(text.c_str(), stderr);
    }

    candidate_.amplicon = &a;
    if (startSide) {
        // The clip starts at position minus leading. The trim start lies past the aligned primer
        // bases. Example: position 1000, leading 20, offset 2 and 15 matched give 997.
        const int64_t start = read.position() - leading + result.offset + matchLength;
        candidate_.trimStart = clampPosition(start);
        // trimEnd is held at or after trimStart, so the trim bounds never invert.
        candidate_.trimEnd = std::max(candidate_.trimStart, a.insertEnd);
        candidate_.startDistance = 0;
        candidate_.endDistance = int32_t(de);
    } else {
        candidate_.trimStart = a.insertStart;
        // The right trim end is the alignment end moved by the alignment offset and clamped into
        // the 32-bit range.
        const int64_t end = read.alignmentEnd() + result.offset;
        candidate_.trimEnd = std::max(candidate_.trimStart, clampPosition(end));
        candidate_.startDistance = int32_t(ds);
        candidate_.endDistance = 0;
    }
    return true;
}
