// The score-info file of duplicate marking: one line per read end whose mate lies far away,
// filed under the mate's locus, so that the second pass finds, when it meets the mate, the
// facts of the other end (5' position, end, score, flags, rank):
//     <mate contig>\t<mate start + 1>\t*\t*\t*\t*\t*\t<pos5>;<end>;<score>;<flags>;<ordinal>;<name>
// This file holds the writer's side: which read ends get a line and how it is formatted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/preprocess/DedupParams.h"

class Read;
class SortedVcfTextWriter;

// 5' position counting soft clips (never hard clips): forward reads start less the leading
// soft clip; reverse reads the last base plus the trailing soft clip. May be negative.
int32_t scoreInfoPos5(const Read& read);
// Exclusive alignment end; a read that covers no reference ends one past its start.
int32_t scoreInfoEnd(const Read& read);
// Sum of the base qualities of 15 or more.
int32_t readEndScore(const Read& read);

// The rank of each read among the reads of its start position, in stream order, from 1:
// ranks[i] for reads[i]. It depends only on the read stream, never on how it was cut into
// shards and windows, so both passes rank a read alike wherever they meet it; every read
// starting at or after the first listed position gets its true rank.
void positionRanks(const std::vector<Read*>& reads, std::vector<int32_t>& ranks);

// Appends the score-info line of a read end (with its newline) to line.
void formatScoreInfoLine(const Read& read, int32_t ordinal, std::string& line);

// Chooses the read ends of one window that get a line and adds the lines to the writer.
// reads are the window's reads in stream order, each ranked by positionRanks; only reads
// starting in [writeStart, writeEnd) are written, the others serve as neighbours.
void writeScoreInfoRecords(int64_t writeStart, int64_t writeEnd, const std::vector<Read*>& reads,
                           uint32_t flagMask, const DedupParams& params,
                           SortedVcfTextWriter& writer, int fixmateLevel);
