// Hand-made reads over a small region for the feature-graph assembler tests: reads spelled
// from the region's reference with edits, clips over each read's whole query.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/HaplotypeTestSupport.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadTestReads.h"

namespace fgtest {

inline char otherBase(char c) { return c == 'A' ? 'C' : 'A'; }

struct FeatureRegion {
    int start;
    std::string ref;
    std::unique_ptr<Haplotype> refHaplotype;
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;

    explicit FeatureRegion(int length, int startPos = 1000, uint32_t seed = 7)
        : start(startPos), ref(hxtest::randomBases(size_t(length), seed)) {
        refHaplotype = hxtest::makeHaplotype(ref, start, start + length, "", true);
    }
    int end() const { return start + int(ref.size()); }
    // Reference bases of [pos, pos + n).
    std::string at(int pos, int n) const { return ref.substr(size_t(pos - start), size_t(n)); }

    // A read aligned at pos with cigar; qualities 30 unless qual (Phred + 33) is given.
    const Read* add(int pos, const std::string& cigar, const std::string& seq,
                    const std::string& qual = "", uint8_t mapq = 60, uint32_t flag = 0,
                    int32_t mtid = -1) {
        bamtest::Fields f;
        f.name = "r" + std::to_string(reads.size());
        f.pos = pos;
        f.cigar = cigar;
        f.seq = seq;
        f.qual = qual.empty() ? std::string(seq.size(), '?') : qual;
        f.mapq = mapq;
        f.flag = flag;
        f.mtid = mtid;
        f.mpos = mtid >= 0 ? 5 : -1;
        reads.push_back(readtest::makeRead(f));
        addClip(reads.back().get());
        return reads.back().get();
    }
    // One more clip over the whole query of a read already added.
    void addClip(const Read* read) {
        ReadClip c;
        c.read = read;
        c.soff = 0;
        c.eoff = read->len;
        c.sloc = uint32_t(read->pos);
        c.eloc = uint32_t(read->end);
        clips.push_back(c);
    }
};

}  // namespace fgtest
