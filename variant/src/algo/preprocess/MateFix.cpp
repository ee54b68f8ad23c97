/*
 * Finds mate corrections for the reads of a window. Pairs with both ends fetched are compared
 * directly, and paired reads whose mate is far away are compared with the mate's score-info
 * record. Only reads in the window's range get table entries.
 */
#include "algo/preprocess/MateFix.h"

#include <cstdlib>

#include "algo/preprocess/MateInfoByVcf.h"
#include "algo/preprocess/ScoreInfoRecords.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadPairs.h"

bool DedupWindow::contains(const Read& read) const {
    // A read covering no reference still spans its start base.
    return lowerBound <= read.pos && read.pos < end && scoreInfoEnd(read) > start;
}

void fixMatePair(MateFixTable& table, const Read& a, const Read& b, const DedupWindow& window) {
    // p is the first-of-pair end (b when b has 0x40, else a), so the template length is signed
    // from p and q gets its negation.
    const Read& p = b.flag & 0x40 ? b : a;
    const Read& q = &p == &a ? b : a;
    uint32_t pFlag = p.flag;
    uint32_t qFlag = q.flag;
    bam_sync_mate_flags(&pFlag, &qFlag);
    const int32_t length = bam_template_length(p.tid, p.flag, p.pos, scoreInfoEnd(p), q.tid,
                                               q.flag, q.pos, scoreInfoEnd(q));
    // A read outside the range is left to the window that holds it, even when its mate here
    // disagrees.
    if ((pFlag != p.flag || length != p.isize) && window.contains(p))
        table[&p] = {int32_t(pFlag), length};
    if ((qFlag != q.flag || q.isize != -length) && window.contains(q))
        table[&q] = {int32_t(qFlag), -length};
}

void fixMateFromInfo(MateFixTable& table, const Read& read, const MateScoreRecord& mate,
                     const DedupWindow& window) {
    if (!window.contains(read)) return;
    uint32_t flag = read.flag;
    // The stored flags are masked to the 16 SAM flag bits.
    uint32_t mateFlag = uint32_t(mate.flags) & 0xFFFF;
    bam_sync_mate_flags(&flag, &mateFlag);
    const int32_t length = bam_template_length(read.tid, read.flag, read.pos, scoreInfoEnd(read),
                                               read.mtid, mateFlag, read.mpos, mate.end);
    if (flag != read.flag || length != read.isize) table[&read] = {int32_t(flag), length};
}

void collectMateFixes(const DedupParams& params, const MateInfoBase& mates,
                      const DedupWindow& window, const std::vector<Read*>& reads,
                      uint32_t flagMask, std::vector<Read*>& scratch,
                      std::vector<Read*>& pairs, MateFixTable& table) {
    scratch.clear();
    pairs.clear();
    for (Read* read : reads)
        if ((read->flag & flagMask) == 0) scratch.push_back(read);
    extractMatePairs(scratch, pairs, 0);
    // Pairs are taken two at a time from adjacent slots of pairs.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        fixMatePair(table, *pairs[i], *pairs[i + 1], window);
    for (const Read* read : scratch) {
        if (!(read->flag & 0x1) || !window.contains(*read)) continue;
        // Far means on different contigs, or starts at least pairStartDistThr apart. A read
        // already paired in the window may also pass this test, and then an entry from its lookup
        // replaces the one made above.
        const bool far = (read->tid >= 0 && read->mtid >= 0 && read->tid != read->mtid) ||
                         std::llabs(int64_t(read->pos) - read->mpos) >= params.pairStartDistThr;
        if (!far) continue;
        if (const MateScoreRecord* mate = mates.lookup(*read))
            fixMateFromInfo(table, *read, *mate, window);
    }
}
