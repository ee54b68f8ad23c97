// Building BAM records from decoded CRAM fields: every SIM001 record rebuilt from samtools'
// text of it must equal the record our BAM reader reads from SIM001.bam.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/TextFields.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamFileRecords.h"
#include "readdata/cram/CramBamRecord.h"
#include "support/TestSupport.h"

namespace {

// CIGAR words from its text, and the 1-based inclusive end of the alignment: the start plus
// the lengths of the operations that consume the reference, less one.
std::vector<uint32_t> cigarWords(const std::string& text, int64_t start, int64_t& end) {
    std::vector<uint32_t> words;
    end = start;
    if (text == "*") return words;
    int64_t refLen = 0;
    uint32_t len = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            len = len * 10 + uint32_t(c - '0');
            continue;
        }
        uint32_t op = uint32_t(strchr("MIDNSHP=X", c) - "MIDNSHP=X");
        if (strchr("MDN=X", c)) refLen += len;
        words.push_back(len << 4 | op);
        len = 0;
    }
    end = start + refLen - 1;
    return words;
}

BamRecordPtr build(const std::string& name, int64_t start, int64_t end, int nCigar,
                   const uint32_t* cigar, const char* bases, const uint8_t* quals, int extra = 0) {
    BamRecordPtr b(bam_alloc());
    int64_t len = bases ? int64_t(strlen(bases)) : 0;
    EXPECT_EQ(cram_make_bam_record(b.get(), extra, name.data(), int(name.size()), 0, 0, start, end,
                                   60, nCigar, cigar, -1, 0, 0, len, bases, quals),
              0);
    return b;
}

TEST(CramBamRecord, RebuildsEverySim001Record) {
    readtest::BamFileRecords file;
    readtest::readBamFile(hxtest::dataPath("sim/SIM001.bam"), file);
    hxtest::CommandResult view =
        hxtest::run("samtools view " + hxtest::shellQuote(hxtest::dataPath("sim/SIM001.bam")));
    ASSERT_EQ(view.status, 0) << view.err;
    auto contigIndex = [&](const std::string& name) {
        for (size_t i = 0; i < file.contigs.size(); ++i)
            if (name == file.contigs[i].name) return int32_t(i);
        return int32_t(-1);
    };

    std::istringstream lines(view.out);
    size_t n = 0;
    BamRecordPtr b(bam_alloc());
    for (std::string line; std::getline(lines, line); ++n) {
        ASSERT_LT(n, file.records.size());
        std::vector<std::string_view> views;
        splitTabFields(line, views);
        std::vector<std::string> f(views.begin(), views.end());
        ASSERT_GE(f.size(), 11u);
        int64_t start = std::stoll(f[3]), end;
        std::vector<uint32_t> cigar = cigarWords(f[5], start, end);
        int32_t tid = contigIndex(f[2]);
        int32_t mtid = f[6] == "=" ? tid : contigIndex(f[6]);
        std::string bases = f[9] == "*" ? "" : f[9];
        std::vector<uint8_t> quals;
        for (char c : f[10]) quals.push_back(uint8_t(c - 33));
        const BamRecord* want = file.records[n].get();
        // The decoder reserves the auxiliary bytes and copies them in itself.
        int aux = want->data_len - int(bam_fixed_data_len(want));
        ASSERT_EQ(cram_make_bam_record(b.get(), aux, f[0].data(), int(f[0].size()),
                                       uint32_t(std::stoul(f[1])), tid, start, end,
                                       std::stoi(f[4]), int(cigar.size()), cigar.data(), mtid,
                                       std::stoll(f[7]), std::stoll(f[8]), int64_t(bases.size()),
                                       bases.c_str(), f[10] == "*" ? nullptr : quals.data()),
                  0);
        SCOPED_TRACE(line);
        EXPECT_EQ(b->tid, want->tid);
        EXPECT_EQ(b->pos, want->pos);
        EXPECT_EQ(b->bin, want->bin);
        EXPECT_EQ(b->mapq, want->mapq);
        EXPECT_EQ(b->flag, want->flag);
        EXPECT_EQ(b->mtid, want->mtid);
        EXPECT_EQ(b->mpos, want->mpos);
        EXPECT_EQ(b->isize, want->isize);
        EXPECT_EQ(b->l_aux, aux);
        ASSERT_EQ(b->data_len, want->data_len);
        // Name, CIGAR, bases and qualities: the data block up to the auxiliary fields.
        ASSERT_EQ(b->l_qname, want->l_qname);
        ASSERT_EQ(b->n_cigar, want->n_cigar);
        ASSERT_EQ(b->l_qseq, want->l_qseq);
        EXPECT_EQ(memcmp(b->data, want->data, size_t(bam_fixed_data_len(want))), 0);
        EXPECT_EQ(b->end, bam_end_pos(want));
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(n, file.records.size());
}

TEST(CramBamRecord, EdgeCases) {
    // No CIGAR: the end is the start, the bin that of one base.
    BamRecordPtr b = build("r", 100, 100, 0, nullptr, "ACGTN", nullptr);
    EXPECT_EQ(b->end, 100);
    EXPECT_EQ(b->bin, 4681);
    // Bases packed high nibble first, the odd last one with a zero low nibble.
    EXPECT_EQ(memcmp(bam_seq(b.get()), "\x12\x48\xF0", 3), 0);
    // No qualities: 0xFF throughout.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bam_qual(b.get())[i], 0xFF);
    // Reserved room for auxiliary fields counts in the data length.
    BamRecordPtr withAux = build("r", 100, 100, 0, nullptr, "ACGTN", nullptr, 7);
    EXPECT_EQ(withAux->data_len, b->data_len + 7);
    EXPECT_EQ(withAux->l_aux, 7);
    // Lowercase and other characters map by the BAM code table.
    BamRecordPtr odd = build("r", 1, 4, 0, nullptr, "acg*", nullptr);
    EXPECT_EQ(memcmp(bam_seq(odd.get()), "\x12\x4F", 2), 0);
}

TEST(CramBamRecord, RefusesFieldsBAMCannotHold) {
    BamRecordPtr b(bam_alloc());
    std::string longName(255, 'n');
    std::vector<uint32_t> cigar(65536, 1u << 4);
    auto make = [&](int nameLen, int nCigar, int64_t seqLen, int extra) {
        return cram_make_bam_record(b.get(), extra, longName.data(), nameLen, 0, 0, 1, 1, 0,
                                    nCigar, cigar.data(), -1, 0, 0, seqLen, "", nullptr);
    };
    EXPECT_EQ(make(254, 0, 0, 0), 0);
    EXPECT_EQ(b->l_qname, 255);
    EXPECT_EQ(make(255, 0, 0, 0), -1);
    EXPECT_EQ(make(4, 65536, 0, 0), -1);
    // Data past 2^31 - 1 bytes is refused before anything is allocated.
    EXPECT_EQ(make(4, 0, int64_t(3) << 29, 0), -1);
    EXPECT_EQ(make(4, 0, 0, INT32_MAX), -1);
    EXPECT_EQ(b->l_qname, 255);  // unchanged by the refusals
}

}  // namespace
