// The walk along one read clip's alignment that both feature collection and scaffold building
// make: at each reference position the read's allele (its base when the quality is above the
// cut, an empty string for a deleted base, inserted bases joined to the base after them).
#pragma once

#include <cstdint>
#include <string>

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadBlockIterator.h"

// How deleted positions are recorded.
enum class DeletionRule {
    Always,             // every deleted position, also after a poor base
    AfterRecordedBase,  // only while an allele is open (scaffolds)
};

// Walks the clip's blocks over [ws, we) and calls emit(position, text) for every allele,
// in reference order. onSoftClip(block) gets the S blocks when mask asks for them and returns
// false to stop the walk. Positions at or after end are never emitted.
template <class Quals, class Emit, class SoftClip>
void walkReadAlleles(const Read& read, const char* bases, const Quals& quals, int32_t ws,
                     int32_t we, int32_t end, int minBaseQual, uint32_t mask, DeletionRule deletions,
                     std::string& text, Emit&& emit, SoftClip&& onSoftClip) {
    // The open allele: its position (-1 for none) and its text.
    int32_t f = -1;
    text.clear();
    auto flush = [&] {
        if (f != -1 && f < end) emit(f, text);
    };
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, uint32_t(ws), uint32_t(we), mask);
    bool stop = false;
    while (!stop && ReadBlockIterator::next(read, it)) {
        const int32_t r0 = int32_t(it.refStart), r1 = int32_t(it.refPos);
        const int32_t q0 = it.queryStart, q1 = it.queryPos;
        switch (it.kind) {
            case READ_BLOCK_MATCH:
                for (int32_t k = r0; k < r1 && k < end; ++k) {
                    const int32_t l = q0 + (k - r0);
                    // The base after an insertion joins it whatever its quality.
                    if (k == f) {
                        text += bases[l];
                        continue;
                    }
                    flush();
                    if (quals[l] > minBaseQual) {
                        // clear and push_back stay inline; assign(1, c) is a library call per base.
                        text.clear();
                        text.push_back(bases[l]);
                        f = k;
                    } else {
                        text.clear();
                        f = -1;
                    }
                }
                break;
            case READ_BLOCK_INSERTION:
                if (r0 >= end) {
                    stop = true;
                    break;
                }
                if (r0 == f) {
                    text.append(bases + q0, size_t(q1 - q0));
                } else {
                    flush();
                    text.assign(bases + q0, size_t(q1 - q0));
                    f = r0;
                }
                break;
            case READ_BLOCK_DELETION:
                for (int32_t k = r0; k < r1 && k < end; ++k) {
                    if (deletions == DeletionRule::Always ? k == f : (f == -1 || f >= end))
                        continue;
                    flush();
                    text.clear();
                    f = k;
                }
                break;
            case READ_BLOCK_SOFT_CLIP:
                if (!onSoftClip(it)) stop = true;
                break;
            default:
                break;
        }
    }
    flush();
}
