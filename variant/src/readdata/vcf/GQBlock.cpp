/*
 * Handles GVCF reference blocks: resetting a block, trimming either end, filling one from a
 * record's FORMAT and sample columns, and joining two neighbours. Positions are compared as
 * unsigned, and the per-position lists are trimmed together with start and end. mergeGQBlock
 * chooses a case from whether each block is inverted (a variant marker) and how their ranges meet.
 * It trims one block or appends b2's new positions to b1, and moveInto then leaves the growing
 * block in b2.
 */
#include "readdata/vcf/GQBlock.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/TextParse.h"
#include "base/TextUtil.h"

void GQBlock::resetAt(int32_t pos) {
    minGQ = maxGQ = -1;
    start = end = pos;
    minPL.clear();
    GQs.clear();
    DPs.clear();
    bases.clear();
}

void GQBlock::cutTo(uint32_t n) {
    // Lists longer than n are shortened; shorter lists are left as they are.
    if (GQs.size() > n) GQs.resize(n);
    if (DPs.size() > n) DPs.resize(n);
    if (bases.size() > n) bases.resize(n);
    end = int32_t(uint32_t(start) + n);
}

void GQBlock::dropFront(uint32_t n) {
    GQs.erase(GQs.begin(), GQs.begin() + std::min<size_t>(n, GQs.size()));
    DPs.erase(DPs.begin(), DPs.begin() + std::min<size_t>(n, DPs.size()));
    bases.erase(0, std::min<size_t>(n, bases.size()));
    start = int32_t(uint32_t(start) + n);
}

bool parseGQBlock(GQBlock& block, std::string_view format, std::string_view sample) {
    std::vector<std::string> keys = splitAtChar(format, ':');
    std::vector<std::string> values = splitAtChar(sample, ':');
    if (keys.size() != values.size()) return false;
    // n is the block length. For example, start 100 and end 105 give 5 entries in each list, and
    // an empty block gives 0, so the DP/GQ check below fails.
    size_t n = uint32_t(block.end) - uint32_t(block.start);
    for (size_t i = 0; i < keys.size(); ++i) {
        int value = 0;
        if (keys[i] == "DP") {
            if (parseInteger(values[i], value) != 0) return false;
            block.DPs.assign(n, value);
        } else if (keys[i] == "GQ") {
            if (parseInteger(values[i], value) != 0) return false;
            block.GQs.assign(n, value);
        } else if (keys[i] == "PL") {
            // A repeated PL key replaces the earlier values.
            block.minPL.clear();
            for (const std::string& pl : splitAtChar(values[i], ',')) {
                if (parseInteger(pl, value) != 0) return false;
                block.minPL.push_back(value);
            }
        }
    }
    if (block.DPs.empty() || block.GQs.empty()) return false;
    block.bases.assign(n, '.');
    // The band collapses to the single GQ of the record.
    block.minGQ = block.maxGQ = block.GQs[0];
    return true;
}

namespace {

// b2 takes over b1; b1 becomes an empty block with no band at b2's former end.
void moveInto(GQBlock& b1, GQBlock& b2) {
    int32_t formerEnd = b2.end;
    std::swap(b1, b2);
    b1.resetAt(formerEnd);
}

}  // namespace

void mergeGQBlock(GQBlock& b1, GQBlock& b2) {
    uint32_t s1 = uint32_t(b1.start), e1 = uint32_t(b1.end);
    uint32_t s2 = uint32_t(b2.start), e2 = uint32_t(b2.end);
    if (b2.isInverted()) {
        if (b1.isInverted()) {
            if (e2 <= e1 || s1 >= s2) moveInto(b1, b2);
            return;
        }
        if (e2 < s1) {
            moveInto(b1, b2);
        } else if (e2 <= e1) {
            // The variant starts inside b1: b1 ends where it starts.
            b1.cutTo(e2 - s1);
        }
        return;
    }
    if (b1.isInverted()) {
        // Here s1 is the variant's end. For example, with a variant ending at 200 and b2 at
        // [195,210), dropFront(5) leaves b2 at [200,210).
        if (e2 <= s1) {
            moveInto(b1, b2);
        } else if (s2 <= s1) {
            // b2 begins inside the variant: it starts again at the variant's end.
            b2.dropFront(s1 - s2);
        }
        return;
    }
    if (e2 <= s1) {
        moveInto(b1, b2);
        return;
    }
    // b2 lies within b1. b1 is cut to end at b2's end and becomes the growing block, and b2's own
    // lists are discarded.
    if (e2 <= e1) {
        b1.cutTo(e2 - s1);
        moveInto(b1, b2);
        return;
    }
    if (e1 < s2) return;  // a gap between them
    // Blocks whose genotype counts differ cannot share minimum PLs; they stay apart like
    // blocks of different bands.
    if (b1.minGQ != b2.minGQ || b1.minPL.size() != b2.minPL.size()) {
        // For example, with b1 at [100,110) and b2 at [105,120), b2 becomes [110,120). When the
        // blocks only touch, nothing is dropped.
        b2.dropFront(e1 - s2);
        return;
    }
    // For example, with b1 at [100,110) and b2 at [108,115), from is 2, so b1 gains b2's entries
    // for 110 to 114 and ends at 115.
    size_t from = e1 - s2;
    auto tail = [from](auto& list) { return list.begin() + std::min(from, list.size()); };
    b1.GQs.insert(b1.GQs.end(), tail(b2.GQs), b2.GQs.end());
    b1.DPs.insert(b1.DPs.end(), tail(b2.DPs), b2.DPs.end());
    b1.bases.append(tail(b2.bases), b2.bases.end());
    // Each genotype keeps the lower of the two blocks' minimum PLs.
    for (size_t i = 0; i < b1.minPL.size(); ++i) b1.minPL[i] = std::min(b1.minPL[i], b2.minPL[i]);
    b1.end = b2.end;
    moveInto(b1, b2);
}
