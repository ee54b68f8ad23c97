/*
 * Records each added call that has exactly one real ALT as a bit set of haplotypes, flipped to its
 * complement when the anchor haplotype carries the ALT. At finish, groupCalls joins calls pairwise
 * by those sets, and one sample's PID, PGT and optional PS values are written into each grouped
 * record. add takes the current size of the shared record list as the call's number, so it must
 * run right after its record is appended. A call that never pairs with another stays in group 0
 * and gets no values.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "algo/vcalgo/Phaser.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFRecord.h"

BuggyPhaser::BuggyPhaser(int haplotypeCount, int referenceHaplotype,
                         std::vector<VCFRecord>* records)
    : haplotypeCount_(haplotypeCount), referenceHaplotype_(referenceHaplotype), records_(records) {}

// Any set bit in any word makes the set non-empty; an empty set joins every other call as
// "together" in groupCalls.
bool BuggyPhaser::isEmpty(const HaplotypeSet& set) const {
    for (uint64_t word : set)
        if (word) return false;
    return true;
}

void BuggyPhaser::add(const std::vector<AlleleSpan>& alts,
                      const std::vector<std::vector<int>>& haplotypesByAllele) {
    int phased = -1;
    for (size_t i = 0; i < alts.size(); ++i) {
        const AlleleSpan& alt = alts[i];
        if (alt.length == 0) continue;
        // A symbolic ALT with the non-reference code does not count as a real ALT.
        if (isSymbolicCode(alt) && uint8_t(alt.data[0]) == kNonRefSymbolicCode) continue;
        // A second real ALT drops the whole call, leaving no trace in callSets_ or callIds_.
        if (phased >= 0) return;  // two real ALTs: not phased
        phased = int(i);
    }
    // Index phased + 1 because REF's list comes first: ALTs [G, <non-ref>] give phased 0 and read
    // list 1.
    if (phased < 0 || size_t(phased) + 1 >= haplotypesByAllele.size()) return;

    // Never the reference haplotype, so a call on it is seen from a haplotype that varies.
    const int anchor = referenceHaplotype_ == 0 ? 1 : 0;
    // Rounded up to whole 64-bit words: 70 haplotypes need 2 words.
    const size_t words = size_t(haplotypeCount_ + 63) / 64;
    HaplotypeSet carriers(words, 0);
    for (int h : haplotypesByAllele[size_t(phased) + 1]) {
        if (h < 0 || h >= haplotypeCount_)
            throw InvalidArgument(formatMessage(
                "Phasing: haplotype %d is outside the region's %d haplotypes\n", h,
                haplotypeCount_));
        carriers[size_t(h) / 64] |= uint64_t(1) << (h % 64);
    }
    // Example: 4 haplotypes, reference 0, anchor 1, carriers {1,3}. Haplotype 1 carries, so flip
    // is true and the set becomes the non-carriers {0,2} minus the reference, {2}.
    const bool flip = anchor < haplotypeCount_ && (carriers[size_t(anchor) / 64] >> (anchor % 64) & 1);
    HaplotypeSet set(words, 0);
    for (int h = 0; h < haplotypeCount_; ++h) {
        const bool carries = carriers[size_t(h) / 64] >> (h % 64) & 1;
        // The anchor is never in the set, carrier or not, so a call and its mirror image end up
        // with equal sets.
        if (carries != flip && h != referenceHaplotype_) set[size_t(h) / 64] |= uint64_t(1) << (h % 64);
    }
    callSets_.push_back(std::move(set));
    const int number = int(records_->size());
    // The sign tells groupCalls whether the stored set is the complement of the carriers.
    callIds_.push_back(flip ? -number : number);
}

std::vector<int> BuggyPhaser::groupCalls(int& groupCount) const {
    const size_t n = callSets_.size();
    std::vector<int> group(n, 0);
    int counter = 0;
    for (size_t c = 0; c < n; ++c) {
        for (size_t d = c + 1; d < n; ++d) {
            const bool emptyC = isEmpty(callSets_[c]), emptyD = isEmpty(callSets_[d]);
            const bool equal = callSets_[c] == callSets_[d];
            const bool sameSign = (callIds_[c] < 0) == (callIds_[d] < 0);
            bool together;
            // Equal sets with the same sign are in the same orientation, with opposite signs in
            // opposite ones. Unequal non-empty sets say nothing, so that pair is skipped.
            if (emptyC || emptyD || (equal && sameSign))
                together = true;
            else if (equal)
                together = false;
            else
                continue;
            if (group[c] != 0 && group[d] == 0) {
                // Example: A has set {2} and id +1, B has set {2} and id -2. They are equal but
                // apart, so A gets 1 and B gets -1.
                group[d] = together ? group[c] : -group[c];
            } else if (group[c] != 0) {
                // Two calls whose own haplotypes disagree with the orientation their group
                // gave them: the region's phase is not known.
                const bool grouped = std::abs(group[c]) == std::abs(group[d]);
                const bool agrees = together == (group[c] == group[d]);
                // The conflict only counts when both sets are non-empty, because empty sets join
                // anything.
                if (!emptyC && !emptyD && grouped && !agrees) return {};
            } else if (group[d] != 0) {
                // The pair is also abandoned when only the later call already has a group.
                return {};
            } else {
                ++counter;
                group[c] = counter;
                group[d] = together ? counter : -counter;
            }
        }
    }
    groupCount = counter;
    return group;
}

void BuggyPhaser::finish(const char* sample) {
    int groupCount = 0;
    const std::vector<int> group = groupCalls(groupCount);
    if (group.empty()) return;
    for (int g = 1; g <= groupCount; ++g) {
        std::string pid;
        int32_t first = 0, last = 0;
        bool seen = false;
        for (size_t c = 0; c < group.size(); ++c) {
            if (std::abs(group[c]) != g) continue;
            // |callId| - 1 turns the 1-based record number back into an index of the caller's
            // list.
            VCFRecord& record = (*records_)[size_t(std::abs(callIds_[c])) - 1];
            if (!seen) {
                seen = true;
                first = record.POS;
                // PID comes from the group's first call in add order. With POS 999, REF "A" and
                // ALT "G" it reads "1000_A_G".
                pid = std::to_string(unsigned(record.POS) + 1) + "_";
                pid.append(record.REF.data, size_t(record.REF.length));
                pid += "_";
                if (!record.ALT.empty()) {
                    const AlleleSpan& alt = record.ALT[0];
                    pid += isSymbolicCode(alt) ? alleleToString(alt)
                                               : std::string(alt.data, size_t(alt.length));
                }
            }
            record.addFormatf(sample, "PID", "%s", pid.c_str());
            record.addFormatf(sample, "PGT", "%s", group[c] > 0 ? "0|1" : "1|0");
            // PS is the group's first POS plus one, the same position used at the front of the
            // PID.
            if (writePhaseSet_) record.addFormatf(sample, "PS", "%u", unsigned(first) + 1);
            last = record.POS;
        }
        // last is the POS of the group's last call in add order.
        phasedSpan += last - first;
    }
}
