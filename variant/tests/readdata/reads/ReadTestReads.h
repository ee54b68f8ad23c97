// Reads built from literals for the read, CIGAR-walk and clip tests: a CIGAR string, a
// position and quality text, over a small merged contig list with one read group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace readtest {

// chr1 of 100000 bases and chr2 of 5000, with the read group "grp" over them.
struct TestGroup {
    std::vector<Contig> contigs{{"chr1", 0, 100000}, {"chr2", 0, 5000}};
    ReadGroupRecord group;
    TestGroup() {
        group.id = "grp";
        group.contigs = &contigs;
    }
    TestGroup(const TestGroup&) = delete;
    TestGroup& operator=(const TestGroup&) = delete;
};

inline const ReadGroupRecord* testGroup() {
    static const TestGroup g;
    return &g.group;
}

// Bases the CIGAR reads, cycling through ACGT; every quality 'I' (Phred 40).
inline bamtest::Fields fields(const std::string& cigar, int32_t pos) {
    bamtest::Fields f;
    f.cigar = cigar;
    f.pos = pos;
    int64_t qlen = 0;
    for (uint32_t w : bamtest::parseCigar(cigar == "*" ? "" : cigar))
        if (bam_cigar_consumes_read(bam_cigar_op(w))) qlen += bam_cigar_oplen(w);
    f.seq.clear();
    for (int64_t i = 0; i < qlen; ++i) f.seq += "ACGT"[i % 4];
    f.qual.assign(f.seq.size(), 'I');
    return f;
}

inline std::unique_ptr<BAMRead> makeRead(const bamtest::Fields& f,
                                         const ReadGroupRecord* group = testGroup(),
                                         size_t extraRoom = 0) {
    bamtest::RecordPtr record = bamtest::makeRecord(f);
    return std::make_unique<BAMRead>(record.get(), group, extraRoom);
}

inline std::unique_ptr<BAMRead> makeRead(const std::string& cigar, int32_t pos) {
    return makeRead(fields(cigar, pos));
}

// Keeps the reads of a test alive and hands out their pointers.
struct ReadSet {
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
    Read* add(const bamtest::Fields& f) {
        owned.push_back(makeRead(f));
        reads.push_back(owned.back().get());
        return reads.back();
    }
};

}  // namespace readtest
