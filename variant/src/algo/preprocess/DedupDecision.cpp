/*
 * Decides duplicates for one window. Each read is counted, then reduced to a pair record, a
 * placeholder or a fragment. After sorting, records that share a position key form groups, and
 * only the last record of each group is kept. The anonymous Decision runs these steps over a
 * caller-owned workspace and fills the caller's duplicate set, per-library counters and optical
 * histograms, and in fixmate mode its mate fixes.
 */
#include "algo/preprocess/DedupDecision.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "algo/preprocess/MateInfoByVcf.h"
#include "algo/preprocess/OpticalDuplicates.h"
#include "algo/preprocess/ScoreInfoRecords.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"
#include "readdata/reads/ReadPairs.h"

namespace {

using C = DedupCounters;

// Records whose first end comes from score info have no read1, so read2 names them.
const char* recordName(const PairRecord& r) { return (r.read1 ? r.read1 : r.read2)->name; }

// Without read1, the first end's start is taken from read2's mate start.
uint32_t firstEndStart(const PairRecord& r) {
    return uint32_t(r.read1 ? r.read1->pos : r.read2->mpos);
}

// Compares the same five fields that lead pairRecordBefore, so equal keys end up adjacent after
// sorting.
bool sameGroup(const PairRecord& a, const PairRecord& b) {
    return a.library == b.library && a.mateContig == b.mateContig && a.pos1 == b.pos1 &&
           a.pos2 == b.pos2 && a.orientation == b.orientation;
}

// For example, pos 1000, mpos 1500 and threshold 500 count as far.
bool mateFar(const Read& read, int32_t threshold) {
    const bool otherContig = read.tid >= 0 && read.mtid >= 0 && read.tid != read.mtid;
    return otherContig || std::llabs(int64_t(read.pos) - read.mpos) >= threshold;
}

// Besides reads and chimeric_paired, each read lands in exactly one category, checked in this
// order: QC fail, secondary or supplementary, unmapped, paired with a mapped mate, else unpaired.
void countRead(const Read& read, DedupCounters& c) {
    ++c[C::kReads];
    if (read.tid >= 0 && read.mtid >= 0 && read.tid != read.mtid) ++c[C::kChimericPaired];
    if (read.flag & 0x200)
        ++c[C::kQcfail];
    else if (read.flag & 0x900)
        ++c[C::kSecondarySupplementary];
    else if (read.flag & 0x4)
        ++c[C::kUnmapped];
    else if ((read.flag & 0x9) == 0x1)
        ++c[C::kPaired];
    else
        ++c[C::kUnpaired];
}

class Decision {
public:
    // Fixmate mode follows from whether a fix table is present.
    Decision(const DedupParams& params, const MateInfoBase& mates, const DedupWindow& window,
             const LibraryTable& libraries, DedupWorkspace& work, DedupOutputs& out)
        : params_(params), mates_(mates), window_(window), libraries_(libraries), work_(work),
          out_(out), clip_(params.clip != 0), fixmate_(out.fixes != nullptr) {}

    void run(const std::vector<Read*>& reads, uint32_t flagMask, int32_t opticalDistance);

private:
    // at() throws for a read that was not given to run.
    int32_t ordinalOf(const Read* read) const { return work_.ordinals.at(read); }
    void addPair(const Read& a, const Read& b);
    void addSingle(const Read& read);
    void addPairWithInfo(const Read& read, const MateScoreRecord& mate);
    void addPlaceholder(const Read& read);
    void markPairs(int32_t opticalDistance);
    void markFragments();

    const DedupParams& params_;
    const MateInfoBase& mates_;
    const DedupWindow& window_;
    const LibraryTable& libraries_;
    DedupWorkspace& work_;
    DedupOutputs& out_;
    const bool clip_;
    const bool fixmate_;
    // Mates on a lower contig id than this one are placed before the read.
    int32_t windowContig_ = -1;
};

void Decision::run(const std::vector<Read*>& reads, uint32_t flagMask, int32_t opticalDistance) {
    if (reads.empty()) return;
    windowContig_ = reads.front()->tid;
    work_.pairRecords.clear();
    work_.fragmentReads.clear();
    work_.pairable.clear();
    work_.ordinals.clear();
    // ranks is parallel to reads, so ranks[i] is the ordinal of reads[i].
    positionRanks(reads, work_.ranks);
    for (size_t i = 0; i < reads.size(); ++i) {
        Read* read = reads[i];
        // Only in-window reads are counted, yet every read gets an ordinal, because records may
        // come from context reads.
        if (window_.contains(*read)) countRead(*read, out_.counters[size_t(libraries_.libraryOf(*read))]);
        // Reads with any flagMask bit set enter no record at all.
        if ((read->flagWord() & flagMask) == 0) work_.pairable.push_back(read);
        work_.ordinals.emplace(read, work_.ranks[i]);
    }
    work_.pairs.clear();
    // The two ends of a pair come back adjacent, and the loop below takes them two at a time.
    extractMatePairs(work_.pairable, work_.pairs, fixmate_ ? 0 : 0x8);
    std::vector<const Read*>& singles = work_.candidates;
    singles.assign(work_.pairable.begin(), work_.pairable.end());
    for (size_t i = 0; i + 1 < work_.pairs.size(); i += 2) {
        const Read& a = *work_.pairs[i];
        const Read& b = *work_.pairs[i + 1];
        if (fixmate_) {
            // fixMatePair runs even when the pair then falls apart because an end is unmapped.
            fixMatePair(*out_.fixes, a, b, window_);
            const bool aMapped = !(a.flag & 0x4), bMapped = !(b.flag & 0x4);
            // Such a pair forms no pair record, and its mapped end is decided as a single.
            if (!aMapped || !bMapped) {
                if (aMapped) singles.push_back(&a);
                if (bMapped) singles.push_back(&b);
                continue;
            }
        }
        addPair(a, b);
    }
    for (const Read* read : singles) addSingle(*read);
    // Order matters: markFragments searches the pairEnds that markPairs builds.
    markPairs(opticalDistance);
    markFragments();
}

// Ends are ordered by unsigned 5' position, as the sort compares them. Orientation bit 0 is the
// first end's reverse flag and bit 1 is the second end's, so forward-then-reverse gives 2.
void Decision::addPair(const Read& a, const Read& b) {
    const int32_t pa = dedupPos5(a, clip_), pb = dedupPos5(b, clip_);
    const bool aFirst = uint32_t(pa) <= uint32_t(pb);
    const Read& first = aFirst ? a : b;
    const Read& second = aFirst ? b : a;
    PairRecord r{};
    r.library = libraries_.libraryOf(a);
    r.mateContig = first.mtid;
    r.pos1 = aFirst ? pa : pb;
    r.pos2 = aFirst ? pb : pa;
    r.score = readEndScore(a) + readEndScore(b);
    r.ordinal = ordinalOf(&first);
    r.read1 = &first;
    r.read2 = &second;
    r.orientation = uint8_t(((first.flag >> 4) & 1) | (((second.flag >> 4) & 1) << 1));
    work_.pairRecords.push_back(r);
}

// Unpaired reads, reads near their mate and, outside fixmate mode, reads flagged mate-unmapped
// become fragments. A far read needs its mate's score-info record to form a pair, and in fixmate
// mode the mate must also be mapped. Without that it becomes a placeholder, or a fragment in
// fixmate mode. An unmapped read in fixmate mode forms nothing.
void Decision::addSingle(const Read& read) {
    if (!(read.flag & 0x1) || (!fixmate_ && (read.flag & 0x8)) ||
        !mateFar(read, params_.pairStartDistThr)) {
        work_.fragmentReads.push_back(&read);
        return;
    }
    const MateScoreRecord* mate = mates_.lookup(read);
    if (fixmate_) {
        if (mate) fixMateFromInfo(*out_.fixes, read, *mate, window_);
        if (read.flag & 0x4) return;
        if (mate && !(mate->flags & 0x4))
            addPairWithInfo(read, *mate);
        else
            work_.fragmentReads.push_back(&read);
        return;
    }
    if (mate)
        addPairWithInfo(read, *mate);
    else
        addPlaceholder(read);
}

// The mate's 5' position is its pos5 with clip, its end - 1 when the read's 0x20 flag says the
// mate is reverse, and otherwise the read's mpos. The mate is first when its contig is lower or,
// on the same contig, its position is lower unsigned. Ties keep the read first with its own
// ordinal, while a mate-first record takes the mate's ordinal.
void Decision::addPairWithInfo(const Read& read, const MateScoreRecord& mate) {
    const int32_t p = dedupPos5(read, clip_);
    const int32_t q = clip_ ? mate.pos5 : (read.flag & 0x20) ? mate.end - 1 : read.mpos;
    const uint8_t own = (read.flag >> 4) & 1, other = (read.flag >> 5) & 1;
    PairRecord r{};
    const bool mateFirst =
        read.mtid < windowContig_ || (read.mtid == windowContig_ && uint32_t(q) < uint32_t(p));
    if (mateFirst) {
        r.pos1 = q;
        r.pos2 = p;
        r.read2 = &read;
        r.ordinal = mate.ordinal;
        r.orientation = uint8_t(other | own << 1);
    } else {
        r.pos1 = p;
        r.pos2 = q;
        r.read1 = &read;
        r.ordinal = ordinalOf(&read);
        r.orientation = uint8_t(own | other << 1);
    }
    r.score = readEndScore(read) + mate.score;
    r.mateContig = read.mtid;
    r.library = libraries_.libraryOf(read);
    work_.pairRecords.push_back(r);
}

// The mate's position is unknown and stays zero. The read is the second end only when its mate's
// contig is lower, and then the ordinal also stays zero.
void Decision::addPlaceholder(const Read& read) {
    const int32_t p = dedupPos5(read, clip_);
    const uint8_t own = (read.flag >> 4) & 1, other = (read.flag >> 5) & 1;
    PairRecord r{};
    if (read.mtid < windowContig_) {
        r.pos2 = p;
        r.read2 = &read;
        r.orientation = uint8_t(other | own << 1);
    } else {
        r.pos1 = p;
        r.read1 = &read;
        r.ordinal = ordinalOf(&read);
        r.orientation = uint8_t(own | other << 1);
    }
    r.score = readEndScore(read);
    r.mateContig = read.mtid;
    r.library = libraries_.libraryOf(read);
    r.placeholder = 1;
    work_.pairRecords.push_back(r);
}

// Each group's best record sorts last. A record is marked when its successor shares its key and
// neither is a placeholder. For example, equal keys scored 10, 30, 20 sort as 10, 20, 30, and the
// first two are marked.
void Decision::markPairs(int32_t opticalDistance) {
    std::vector<PairRecord>& records = work_.pairRecords;
    const bool byName = params_.outputDupReadName != 0;
    std::sort(records.begin(), records.end(), [byName](const PairRecord& a, const PairRecord& b) {
        return pairRecordBefore(a, b, byName);
    });
    for (size_t i = 1; i < records.size(); ++i)
        if (sameGroup(records[i - 1], records[i]) && !records[i - 1].placeholder &&
            !records[i].placeholder)
            records[i - 1].duplicate = 1;

    work_.opticalCounts.assign(out_.counters.size(), 0);
    work_.pairEnds.clear();
    std::vector<OpticalRead> scratch;
    size_t groupLength = 0;
    // At a kept record, the groupLength duplicates before it complete its group: D, D, K gives
    // count 3 starting at records[i - 2].
    for (size_t i = 0; i < records.size(); ++i) {
        const PairRecord& r = records[i];
        if (r.duplicate) {
            ++groupLength;
        } else {
            const size_t count = groupLength + 1;
            if (opticalDistance > 0 && count >= 2) {
                const PairRecord* first = &records[i - groupLength];
                const int k = countOpticalDuplicates(first, count, window_, opticalDistance, scratch);
                work_.opticalCounts[size_t(first->library)] += k;
                if (k >= 1) out_.histograms[size_t(first->library)].add(k);
            }
            groupLength = 0;
        }
        // Putting the library in the high 32 bits above the unsigned position gives the same key
        // that markFragments searches for.
        const int64_t libraryBase = int64_t(r.library) << 32;
        // Kept records, placeholders included, add their window ends to pairEnds; ends known only
        // from score info add nothing.
        if (r.read1) {
            if (r.duplicate)
                out_.duplicates.insert(r.read1);
            else
                work_.pairEnds.emplace_back(libraryBase | uint32_t(r.pos1), r.orientation & 1);
        }
        if (r.read2) {
            if (r.duplicate)
                out_.duplicates.insert(r.read2);
            else
                work_.pairEnds.emplace_back(libraryBase | uint32_t(r.pos2), (r.orientation >> 1) & 1);
        }
    }
    for (size_t library = 0; library < work_.opticalCounts.size(); ++library)
        out_.counters[library][C::kOpticalDup] += work_.opticalCounts[library];
    std::sort(work_.pairEnds.begin(), work_.pairEnds.end());
}

// A mateless read on a kept pair end with the same library, position and strand is a duplicate at
// once. Otherwise unpaired sorts before paired, and a record is marked when the next one has its
// library, position and strand and it is not paired itself. For example, unpaired scores 5 and 9
// plus one paired read sort as 5, 9, paired, and both unpaired reads are marked.
void Decision::markFragments() {
    std::vector<FragmentRecord>& fragments = work_.fragments;
    fragments.clear();
    for (const Read* read : work_.fragmentReads) {
        const int32_t library = libraries_.libraryOf(*read);
        const int32_t pos5 = dedupPos5(*read, clip_);
        const uint8_t strand = (read->flag >> 4) & 1;
        const bool mateless = read->mtid < 0 || (read->flag & 0x8);
        // An unpaired end where a kept pair has an end is a duplicate of that pair.
        if (mateless && std::binary_search(work_.pairEnds.begin(), work_.pairEnds.end(),
                                           std::make_pair((int64_t(library) << 32) | uint32_t(pos5),
                                                          int32_t(strand)))) {
            out_.duplicates.insert(read);
            continue;
        }
        fragments.push_back({library, pos5, readEndScore(*read), ordinalOf(read), strand, 0,
                             uint8_t(mateless ? 0 : 1), read});
    }
    const bool byName = params_.outputDupReadName != 0;
    std::sort(fragments.begin(), fragments.end(),
              [byName](const FragmentRecord& a, const FragmentRecord& b) {
                  return fragmentRecordBefore(a, b, byName);
              });
    for (size_t i = 1; i < fragments.size(); ++i) {
        FragmentRecord& previous = fragments[i - 1];
        const FragmentRecord& next = fragments[i];
        if (previous.library == next.library && previous.pos5 == next.pos5 &&
            previous.strand == next.strand && !previous.paired) {
            previous.duplicate = 1;
            out_.duplicates.insert(previous.read);
        }
    }
}

}  // namespace

// A missing group, or an index outside ofReadGroup, gives fallback.
int32_t LibraryTable::libraryOf(const Read& read) const {
    const ReadGroupRecord* group = read.readGroup;
    if (group && group->index >= 0 && size_t(group->index) < ofReadGroup.size())
        return ofReadGroup[size_t(group->index)];
    return fallback;
}

// Without clip, a reverse read uses its last aligned base, so an end of 150 gives 149.
int32_t dedupPos5(const Read& read, bool clip) {
    if (clip) return scoreInfoPos5(read);
    return read.flag & 0x10 ? scoreInfoEnd(read) - 1 : read.pos;
}

// Later means better: higher score, then with byName the smaller name, then the smaller first-end
// start, the smaller ordinal and the smaller name.
bool pairRecordBefore(const PairRecord& a, const PairRecord& b, bool byName) {
    if (a.library != b.library) return a.library < b.library;
    if (a.pos1 != b.pos1) return uint32_t(a.pos1) < uint32_t(b.pos1);
    if (a.orientation != b.orientation) return a.orientation < b.orientation;
    if (a.mateContig != b.mateContig) return a.mateContig < b.mateContig;
    if (a.pos2 != b.pos2) return uint32_t(a.pos2) < uint32_t(b.pos2);
    if (a.score != b.score) return a.score < b.score;
    if (byName) {
        const int order = strcmp(recordName(a), recordName(b));
        if (order != 0) return order > 0;
    }
    const uint32_t startA = firstEndStart(a), startB = firstEndStart(b);
    if (startA != startB) return startA > startB;
    if (a.ordinal != b.ordinal) return a.ordinal > b.ordinal;
    return strcmp(recordName(a), recordName(b)) > 0;
}

// With byName, the name alone breaks ties after score, and equal names then compare as not before.
bool fragmentRecordBefore(const FragmentRecord& a, const FragmentRecord& b, bool byName) {
    if (a.library != b.library) return a.library < b.library;
    if (a.pos5 != b.pos5) return uint32_t(a.pos5) < uint32_t(b.pos5);
    if (a.strand != b.strand) return a.strand < b.strand;
    if (a.paired != b.paired) return a.paired < b.paired;
    if (a.score != b.score) return a.score < b.score;
    if (byName) return strcmp(a.read->name, b.read->name) > 0;
    // The earliest read of the stream stays: start, then rank at that start.
    if (a.read->pos != b.read->pos) return uint32_t(a.read->pos) > uint32_t(b.read->pos);
    if (a.ordinal != b.ordinal) return a.ordinal > b.ordinal;
    return strcmp(a.read->name, b.read->name) > 0;
}

void findDuplicates(const DedupParams& params, const MateInfoBase& mates, const DedupWindow& window,
                    const std::vector<Read*>& reads, uint32_t flagMask,
                    const LibraryTable& libraries, int32_t opticalDistance,
                    DedupWorkspace& work, DedupOutputs& out) {
    Decision(params, mates, window, libraries, work, out).run(reads, flagMask, opticalDistance);
}
