// Reads built from literals for the annotator tests: bases, qualities and a CIGAR text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"

// A Read whose bases, qualities and CIGAR words are held in its own members. The base-class
// pointers point into those members, so they stay valid only while this object lives.
class TestRead : public Read {
public:
    // cigarText like "5S10M2D8M"; pos is 0-based.
    TestRead(int32_t start, const std::string& cigarText, std::string bases,
             std::vector<uint8_t> qualities, int mappingQuality, uint16_t samFlag,
             const ReadGroupRecord* group)
        : seq_(std::move(bases)), qualities_(std::move(qualities)) {
        // Digits build up the current length. Each letter closes one operation, stored as length
        // << 4 | op, where op is the letter's position in BAM_CIGAR_LETTERS. For "5S10M2D8M" the
        // operations S, M, D and M give a reference length of 10 + 2 + 8 = 20, since soft clips
        // consume no reference.
        size_t number = 0;
        int32_t refLength = 0;
        for (char ch : cigarText) {
            if (ch >= '0' && ch <= '9') {
                number = number * 10 + size_t(ch - '0');
                continue;
            }
            const uint32_t op = uint32_t(std::string(BAM_CIGAR_LETTERS).find(ch));
            cigarWords_.push_back(uint32_t(number) << 4 | op);
            if (bam_cigar_consumes_ref(op)) refLength += int32_t(number);
            number = 0;
        }
        pos = start;
        // end is one past the last reference base covered, so the read spans [pos, end).
        end = start + refLength;
        mapq = uint8_t(mappingQuality);
        flag = samFlag;
        readGroup = group;
        bases = seq_.data();
        quals = qualities_.data();
        len = int32_t(seq_.size());
        cigar = cigarWords_.data();
        nCigar = int32_t(cigarWords_.size());
        name = "r";
        // Reference and mate references are both 0. The mate position and insert size are left at
        // whatever Read gives them.
        tid = mtid = 0;
    }
    // A copy of a decoded alignment record.
    TestRead(const BamRecord& b, const ReadGroupRecord* group)
        : seq_(size_t(b.l_qseq), 'N'),
          qualities_(bam_qual(&b), bam_qual(&b) + b.l_qseq),
          cigarWords_(bam_cigar(&b), bam_cigar(&b) + b.n_cigar) {
        // seq_ is first sized to l_qseq, filled with 'N', and then overwritten by the decoded
        // bases.
        bam_seq_to_text(b.l_qseq, bam_seq(&b), &seq_[0], false);
        int32_t refLength = 0;
        // The reference span is recomputed from the copied CIGAR, in the same way as the text
        // constructor.
        for (uint32_t word : cigarWords_)
            if (bam_cigar_consumes_ref(bam_cigar_op(word))) refLength += int32_t(bam_cigar_oplen(word));
        pos = b.pos;
        end = b.pos + refLength;
        mapq = b.mapq;
        flag = b.flag;
        tid = b.tid;
        mtid = b.mtid;
        mpos = b.mpos;
        isize = b.isize;
        readGroup = group;
        bases = seq_.data();
        quals = qualities_.data();
        len = int32_t(seq_.size());
        cigar = cigarWords_.data();
        nCigar = int32_t(cigarWords_.size());
        name = "r";
    }
    const char* getBases() const override { return seq_.data(); }
    const uint8_t* getQuals() const override { return qualities_.data(); }

private:
    std::string seq_;
    std::vector<uint8_t> qualities_;
    std::vector<uint32_t> cigarWords_;
};

// Read groups of samples 0..n-1.
inline std::vector<ReadGroupRecord> makeReadGroups(int n) {
    // The read groups are returned by value. TestRead keeps a pointer into this vector, so it must
    // outlive the reads and must not be resized while they exist.
    std::vector<ReadGroupRecord> groups(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        groups[size_t(k)].index = k;
        groups[size_t(k)].sampleIndex = k;
    }
    return groups;
}
