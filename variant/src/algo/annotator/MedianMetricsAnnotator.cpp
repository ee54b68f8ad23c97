/*
 * For each sample, collects the reads whose likelihood row supports an emitted allele and writes
 * FORMAT medians over them: fragment length, base quality at the site, distance of the site from
 * the read end, and mapping quality. readOffsetAt maps the site position to a read offset.
 * alignedOffset turns that offset back into a reference distance from the alignment start, and
 * medianOf reduces each list. The per-allele lists are cleared before each sample, so no values
 * carry over between samples.
 */
#include "algo/annotator/MedianMetricsAnnotator.h"

#include <algorithm>
#include <cstdlib>

#include "algo/annotator/RawData.h"
#include "algo/annotator/ReadSupport.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/vcf/VCFRecord.h"

bool readOffsetAt(const Read& read, int32_t position, int32_t& offset, uint32_t& kind) {
    // A read with no aligned extent is treated as covering one base. The window is widened so that
    // a position outside the alignment still reaches the first or last aligned block and the clip
    // beside it.
    const int32_t end = read.end > read.pos ? read.end : read.pos + 1;
    const int32_t from = std::min(position, end - 1), to = std::max(position + 1, read.pos + 1);
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, uint32_t(std::max(from, 0)), uint32_t(to),
                            READ_BLOCK_MATCH | READ_BLOCK_DELETION | READ_BLOCK_SOFT_CLIP);
    while (ReadBlockIterator::next(read, it)) {
        const int32_t blockStart = int32_t(it.refStart);
        if (it.kind == READ_BLOCK_SOFT_CLIP) {
            const int32_t length = it.queryPos - it.queryStart;
            // Example for a leading clip: with query 0 to 5 clipped before reference 100, position
            // 98 gives offset 5 - 2 = 3.
            if (blockStart > position) {
                // A leading clip reaching back to the position.
                if (blockStart - position <= length) {
                    offset = it.queryPos - (blockStart - position);
                    kind = it.kind;
                    return true;
                }
                return false;
            }
            // A trailing clip at the alignment end reaching the position.
            if (blockStart == end && position - blockStart < length) {
                offset = it.queryStart + (position - blockStart);
                kind = it.kind;
                return true;
            }
            continue;
        }
        if (blockStart > position) return false;
        // refPos is the block's reference end here. A deletion has no read base of its own, so it
        // reports the offset of the base after it.
        if (position < int32_t(it.refPos)) {
            kind = it.kind;
            offset = it.kind == READ_BLOCK_DELETION ? it.queryStart
                                                    : it.queryStart + (position - blockStart);
            return true;
        }
    }
    return false;
}

int alignedOffset(const Read& read, int32_t offset) {
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, 0, 0xFFFFFFFFu,
                            READ_BLOCK_MATCH | READ_BLOCK_INSERTION | READ_BLOCK_DELETION |
                                READ_BLOCK_SOFT_CLIP);
    int distance = 0;
    // Example with 3S5M2D4M: offset 6 lies in the first match (query 3 to 8) and gives 3. Offset 9
    // passes five matched and two deleted bases and gives 7 + 1 = 8. An offset past every block
    // gives the whole reference span.
    while (ReadBlockIterator::next(read, it)) {
        const int32_t queryLength = it.queryPos - it.queryStart;
        const int32_t refLength = int32_t(it.refPos - it.refStart);
        if (it.kind == READ_BLOCK_MATCH) {
            if (offset < it.queryPos) return distance + (offset - it.queryStart);
            distance += refLength;
        } else if (it.kind == READ_BLOCK_DELETION) {
            distance += refLength;
        } else if (offset < it.queryStart + queryLength) {
            return distance;
        }
    }
    return distance;
}

int medianOf(std::vector<int>& values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    // The sum is widened to 64 bits so two large values cannot overflow; {3, 4} gives 4.
    return int((int64_t(values[n / 2 - 1]) + values[n / 2] + 1) / 2);
}

Annotator::RawData* MedianMetricsAnnotator::createRawData(const char* name) {
    return new MedianRawData(name);
}

void MedianMetricsAnnotator::annotate(VCFRecord& record, const AnnotationContext& c) const {
    // Allele support comes from the read clips' likelihood rows; without clips or sample names
    // nothing is written.
    if (!hasClips(c) || !c.samples) return;
    const size_t alleles = altCount(c) + 1;
    std::vector<std::vector<int>> fragments(alleles), quals(alleles), positions(alleles),
        mapqs(alleles);
    for (size_t s = 0; s < c.samples->size(); ++s) {
        for (size_t a = 0; a < alleles; ++a) {
            fragments[a].clear();
            quals[a].clear();
            positions[a].clear();
            mapqs[a].clear();
        }
        for (size_t r = 0; r < c.readClips->size(); ++r) {
            const Read& read = *(*c.readClips)[r].read;
            if (!readOfSample(c, read, s) || read.mapq == 0 || read.mapq == 255) continue;
            const double* row = likelihoodRow(c, r);
            if (excludedRow(row[0])) continue;
            const int best = supportedEmittedAllele(c, row);
            if (best < 0) continue;
            // Fragment length is kept for every supporting allele, the reference included; the
            // other three metrics are kept for alternates only.
            fragments[size_t(best)].push_back(std::abs(read.isize));
            if (best == 0) continue;
            mapqs[size_t(best)].push_back(read.mapq);
            int32_t offset = 0;
            uint32_t kind = 0;
            // Base quality and position need a real read base at the site. A deletion there, or an
            // offset outside the read, leaves both lists untouched, while the mapping quality has
            // already been counted.
            if (c.pos < read.end && readOffsetAt(read, c.pos, offset, kind) &&
                kind != READ_BLOCK_DELETION && offset >= 0 && offset < read.len) {
                quals[size_t(best)].push_back(read.getQuals()[offset]);
                int matched = 0;  // read bases in match and soft-clip blocks
                ReadBlockIterator it;
                ReadBlockIterator::init(read, it, 0, 0xFFFFFFFFu,
                                        READ_BLOCK_MATCH | READ_BLOCK_SOFT_CLIP);
                while (ReadBlockIterator::next(read, it)) matched += it.queryPos - it.queryStart;
                // This is the distance from the nearer read end. With 100 matched or clipped
                // bases, d = 30 gives 30 and d = 80 gives 100 - 80 - 1 = 19.
                const int d = alignedOffset(read, offset);
                positions[size_t(best)].push_back(d < matched - d ? d : matched - d - 1);
            }
        }
        const char* name = (*c.samples)[s].c_str();
        // Only emitted alleles get values; an empty list writes 0 through medianOf.
        for (size_t a = 0; a < alleles; ++a) {
            if (!isEmittedAllele(c, a)) continue;
            setFormat(record, name, "MFRL", medianOf(fragments[a]));
            if (a == 0) continue;
            setFormat(record, name, "MBQ", medianOf(quals[a]));
            setFormat(record, name, "MPOS", medianOf(positions[a]));
            setFormat(record, name, "MMQ", medianOf(mapqs[a]));
        }
    }
}
