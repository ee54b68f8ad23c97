#include "algo/metrics/PairOrientation.h"

#include "readdata/bam/BamFlags.h"
#include "readdata/reads/Read.h"

PairOrientation pairOrientation(const Read& read) {
    const bool reverse = read.flag & BAM_FREVERSE;
    if (reverse == bool(read.flag & BAM_FMREVERSE)) return PairOrientation::TANDEM;
    // Signed: a forward read near its contig's start with a negative template length is RF.
    if (!reverse) return read.isize > 0 ? PairOrientation::FR : PairOrientation::RF;
    return read.mpos < read.end ? PairOrientation::FR : PairOrientation::RF;
}
