/*
 * Writes the score-info lines of one window for duplicate marking and computes the per-read facts
 * those lines carry. writeScoreInfoRecords ranks the window's reads by start position and builds a
 * duplicate key for each: 5' position, strand bits and mate contig. It sorts the entries so equal
 * keys sit side by side, then formats a line through formatScoreInfoLine for each paired, unmasked
 * read end whose mate is far and whose start lies in the write range. With fixmate on or reduction
 * off every such end is written; otherwise only ends whose key is shared by an adjacent sorted
 * entry.
 */
#include "algo/preprocess/ScoreInfoRecords.h"

#include <algorithm>
#include <cstdlib>

#include "base/DecimalText.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadUtils.h"
#include "readdata/vcf/SortedVcfTextWriter.h"

namespace {

// One read of the window with the keys that decide whether it could be a duplicate.
struct ScoreInfoEntry {
    const Read* read;
    int32_t pos5;
    int32_t mateContig;
    int32_t orientation;
    int32_t ordinal;
    int32_t index;  // place in the window's list: ranks repeat across positions
};

// pos5 as unsigned (negative positions last), orientation, mate contig, list place: equal
// duplicate keys end up side by side and the list place makes every key distinct.
bool compareScoreInfoEntries(const ScoreInfoEntry& a, const ScoreInfoEntry& b) {
    // Casting to unsigned puts negative positions after all others: a pos5 of -3 compares as
    // 4294967293, so it sorts after 100.
    if (a.pos5 != b.pos5) return uint32_t(a.pos5) < uint32_t(b.pos5);
    if (a.orientation != b.orientation) return a.orientation < b.orientation;
    if (a.mateContig != b.mateContig) return a.mateContig < b.mateContig;
    return a.index < b.index;
}

// The list place is left out, so entries that differ only in where they appear in the window still
// match.
bool sameDuplicateKey(const ScoreInfoEntry& a, const ScoreInfoEntry& b) {
    return a.pos5 == b.pos5 && a.orientation == b.orientation && a.mateContig == b.mateContig;
}

}  // namespace

int32_t scoreInfoEnd(const Read& read) { return read.end > read.pos ? read.end : read.pos + 1; }

int32_t scoreInfoPos5(const Read& read) {
    int32_t leading, trailing;
    getLeadingSoftClip(read, leading, trailing);
    // For a reverse read (flag 0x10) at pos 100 with end 150 and a trailing clip of 5, this gives
    // 154. A forward read at 100 with a leading clip of 3 gives 97.
    if (read.flag & 0x10) return scoreInfoEnd(read) + trailing - 1;
    return read.pos - leading;
}

int32_t readEndScore(const Read& read) {
    // Uses the stored qualities when present, otherwise asks the read for them; a read with
    // neither scores 0.
    const uint8_t* quals = read.quals ? read.quals : read.getQuals();
    int32_t score = 0;
    if (!quals) return 0;
    for (int32_t i = 0; i < read.len; ++i)
        if (quals[i] >= 15) score += quals[i];
    return score;
}

void formatScoreInfoLine(const Read& read, int32_t ordinal, std::string& line) {
    const char* mateContig = read.getMateContigName();
    line.append(mateContig ? mateContig : "*");
    line += '\t';
    // The mate start is written 1-based, matching the locus the writer files the line under.
    appendDecimal(line, int64_t(read.mpos) + 1);
    line.append("\t*\t*\t*\t*\t*\t");
    appendDecimal(line, scoreInfoPos5(read));
    line += ';';
    appendDecimal(line, scoreInfoEnd(read));
    line += ';';
    appendDecimal(line, readEndScore(read));
    line += ';';
    appendDecimal(line, read.flagWord());
    line += ';';
    appendDecimal(line, ordinal);
    line += ';';
    line.append(read.name ? read.name : "");
    line += '\n';
}

void positionRanks(const std::vector<Read*>& reads, std::vector<int32_t>& ranks) {
    ranks.resize(reads.size());
    for (size_t i = 0; i < reads.size(); ++i)
        ranks[i] = i > 0 && reads[i - 1]->pos == reads[i]->pos ? ranks[i - 1] + 1 : 1;
}

void writeScoreInfoRecords(int64_t writeStart, int64_t writeEnd, const std::vector<Read*>& reads,
                           uint32_t flagMask, const DedupParams& params,
                           SortedVcfTextWriter& writer, int fixmateLevel) {
    if (reads.empty()) return;
    std::vector<int32_t> ranks;
    positionRanks(reads, ranks);
    std::vector<ScoreInfoEntry> entries;
    entries.reserve(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& read = *reads[i];
        // The orientation takes flag bits 0x10 and 0x20 together as a value from 0 to 3.
        entries.push_back({&read, scoreInfoPos5(read), read.mtid, (read.flag >> 4) & 3,
                           ranks[i], int32_t(i)});
    }
    std::sort(entries.begin(), entries.end(), compareScoreInfoEntries);

    const bool everyFarEnd = fixmateLevel != 0 || params.scoreInfoReduce == 0;
    std::string line;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ScoreInfoEntry& entry = entries[i];
        const Read& read = *entry.read;
        if (!(read.flag & 0x1) || (read.flagWord() & flagMask) != 0) continue;
        // A mate without a contig has no locus to file the line under.
        if (read.tid < 0 || read.mtid < 0) continue;
        // With pairStartDistThr 1000, pos 100 and mpos 1200 differ by 1100, so the pair is far;
        // reads whose mate is on another contig are always far.
        const bool far = read.tid != read.mtid ||
                         std::llabs(int64_t(read.pos) - read.mpos) >= params.pairStartDistThr;
        if (!far) continue;
        if (read.pos < writeStart || read.pos >= writeEnd) continue;
        // Neighbours count whatever their own fate: masked, unpaired or outside the range.
        if (!everyFarEnd && !(i > 0 && sameDuplicateKey(entries[i - 1], entry)) &&
            !(i + 1 < entries.size() && sameDuplicateKey(entries[i + 1], entry)))
            continue;
        line.clear();
        formatScoreInfoLine(read, entry.ordinal, line);
        // The line is filed at the mate's contig and 1-based mate start, the same locus its first
        // two columns carry.
        writer.add(read.mtid, read.mpos + 1, line.c_str(), int32_t(line.size()));
    }
}
