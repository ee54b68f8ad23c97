// Read and BAMRead: fields of records built from literals, the malformed bit, lazy bases,
// indel qualities, writing back to records, and every record of a real BAM file read back
// against samtools' text.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamBases.h"
#include "readdata/bam/BamFileRecords.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/bam/BamRecordCodec.h"
#include "readdata/reads/ReadBlockIterator.h"
#include "readdata/reads/ReadTestReads.h"
#include "support/TestSupport.h"

using namespace bamtest;
using namespace readtest;

namespace {

std::string decodedBases(const Read& r) { return std::string(r.getBases(), size_t(r.len)); }

std::string recordBases(const BamRecord* b) {
    std::string s(size_t(b->l_qseq), '?');
    bam_seq_to_text(b->l_qseq, bam_seq(b), s.data(), false);
    return s;
}

}  // namespace

TEST(Read, FieldsPointIntoTheOwnedCopy) {
    Fields f = fields("10S90M", 1000);
    f.name = "frag/1";
    f.flag = BAM_FPAIRED | BAM_FREAD1 | BAM_FMREVERSE;
    f.mapq = 37;
    f.mtid = 0;
    f.mpos = 1200;
    f.isize = 310;
    f.qual = std::string(50, '5') + std::string(50, '+');
    RecordPtr record = makeRecord(f);
    BAMRead read(record.get(), testGroup(), 0);
    memset(record->data, 0, size_t(record->data_len));  // the read keeps its own copy

    EXPECT_STREQ(read.name, "frag/1");
    EXPECT_EQ(read.getCigarString(), "10S90M");
    EXPECT_EQ(read.len, 100);
    EXPECT_EQ(read.tid, 0);
    EXPECT_EQ(read.pos, 1000);
    EXPECT_EQ(read.end, 1090);
    EXPECT_EQ(read.mapq, 37);
    EXPECT_EQ(read.flag, f.flag);
    EXPECT_EQ(read.mtid, 0);
    EXPECT_EQ(read.mpos, 1200);
    EXPECT_EQ(read.isize, 310);
    EXPECT_EQ(read.inputIndex, 0);
    EXPECT_EQ(read.ownFlags, 0);
    EXPECT_EQ(read.getFlagString(), "-----1R----p");
    EXPECT_EQ(read.getQuals()[0], 20);
    EXPECT_EQ(read.getQuals()[99], 10);
    EXPECT_EQ(read.bases, nullptr);  // decoded only when asked for
    EXPECT_EQ(decodedBases(read), f.seq);
    EXPECT_EQ(read.bases, read.getBases());
    EXPECT_STREQ(read.getContigName(), "chr1");
    EXPECT_STREQ(read.getMateContigName(), "chr1");
}

TEST(Read, EndAndMalformedBit) {
    TestGroup noContigs;
    noContigs.contigs.clear();
    struct Case {
        const char* what;
        std::string cigar;
        int32_t tid, pos;
        const ReadGroupRecord* group;
        int32_t end;
        bool malformed;
    };
    const Case cases[] = {
        {"inside its contig", "50M", 1, 4950, testGroup(), 5000, false},
        {"one past its contig's end", "51M", 1, 4950, testGroup(), 5001, true},
        {"deletion past the end", "40M20D10M", 1, 4950, testGroup(), 5020, true},
        {"no read group", "50M", 0, 100, nullptr, 150, true},
        {"contig not in the list", "50M", 2, 100, testGroup(), 150, true},
        {"unplaced", "*", -1, -1, testGroup(), 0, false},
        {"without CIGAR: one position", "*", 0, 700, testGroup(), 701, false},
        {"header without contigs", "50M", 1, 4990, &noContigs.group, 5040, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fields f = fields(c.cigar, c.pos);
        if (c.cigar == "*") f.seq = f.qual = "ACGT";
        if (c.tid < 0) f.flag = BAM_FUNMAP;
        f.tid = c.tid;
        auto read = makeRead(f, c.group);
        EXPECT_EQ(read->end, c.end);
        EXPECT_EQ((read->flagWord() & BAM_FMALFORMED) != 0, c.malformed);
        // Flag masks see the own bits, and the flag text widens to show them.
        EXPECT_EQ(read->getFlagString().size(), read->ownFlags ? 23u : 12u);
    }
    // The own bits of the record come along: mapq 0 and 255.
    Fields f = fields("10M", 100);
    f.mapq = 0;
    EXPECT_EQ(makeRead(f)->flagWord() & 0xFF0000, BAM_FZEROMAPQ);
    f.mapq = 255;
    EXPECT_EQ(makeRead(f)->flagWord() & 0xFF0000, BAM_FNOMAPQ);
}

TEST(Read, ExtraRoomLetsTheRecordGrowInPlace) {
    auto read = makeRead(fields("12M", 100), testGroup(), 8);
    const uint8_t* data = read->bam.data;
    EXPECT_EQ(read->bam.m_data, read->bam.data_len + 8 + 12);
    const std::string bases = decodedBases(*read);
    const int32_t value = 7;
    ASSERT_EQ(bam_aux_add(&read->bam, "XX", 'i', 4, reinterpret_cast<const uint8_t*>(&value)), 0);
    EXPECT_EQ(read->bam.data, data);
    EXPECT_EQ(decodedBases(*read), bases);
    EXPECT_STREQ(read->name, "read1");
    EXPECT_EQ(bam_aux_as_int(bam_aux_find(&read->bam, "XX")), 7);
}

TEST(Read, IndelQualities) {
    Fields f = fields("4M", 100);
    auto plain = makeRead(f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(plain->getInsQuals(), nullptr);
        EXPECT_EQ(plain->getDelQuals(), nullptr);
    }

    f.aux = Aux().str("BI", 'Z', "ABCD").str("BD", 'Z', "EFGH").data();
    auto good = makeRead(f);
    EXPECT_STREQ(good->getInsQuals(), "ABCD");
    EXPECT_STREQ(good->getDelQuals(), "EFGH");
    EXPECT_EQ(good->getInsQuals(), good->getInsQuals());

    f.aux = Aux().str("BI", 'Z', "ABC").str("BD", 'Z', "EFGHI").data();
    auto bad = makeRead(f);
    try {
        bad->getInsQuals();
        FAIL() << "no error for a short BI";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Error: Read read1 has BI length not consistent with seq length\n");
    }
    EXPECT_STREQ(bad->getInsQuals(), "ABC");  // checked once
    EXPECT_THROW(bad->getDelQuals(), RuntimeError);
}

TEST(Read, BamReadWritesItsRecordWithoutPg) {
    Fields f = fields("3S5M", 100);
    f.aux = Aux().str("RG", 'Z', "grp").str("PG", 'Z', "bwa").num("NM", 'C', uint8_t(2)).data();
    auto read = makeRead(f);
    read->tid = 1;
    read->mtid = 1;
    read->flag |= BAM_FDUP;

    RecordPtr out(bam_alloc());
    read->toBam(out.get());
    EXPECT_EQ(out->tid, 1);
    EXPECT_EQ(out->mtid, 1);
    EXPECT_EQ(out->flag, BAM_FDUP);
    EXPECT_EQ(out->pos, 100);
    EXPECT_EQ(cigarText(out.get()), "3S5M");
    EXPECT_EQ(recordBases(out.get()), f.seq);
    EXPECT_EQ(bam_aux_find(out.get(), "PG"), nullptr);
    EXPECT_STREQ(bam_aux_as_string(bam_aux_find(out.get(), "RG")), "grp");
    EXPECT_EQ(bam_aux_as_int(bam_aux_find(out.get(), "NM")), 2);
    char why[200];
    EXPECT_TRUE(bam_validate(out.get(), why, sizeof why)) << why;
    // The read's own record is untouched.
    EXPECT_NE(bam_aux_find(&read->bam, "PG"), nullptr);
}

TEST(Read, PlainReadWritesItsFieldsWithoutAuxiliaryData) {
    Fields f = fields("2S6M1I3M", 500);
    f.name = "derived";
    f.flag = BAM_FREVERSE;
    f.mtid = 0;
    f.mpos = 300;
    f.isize = -211;
    f.qual = "!#%')+-/1357";
    RecordPtr source = makeRecord(f);
    Read read;
    read.initFromBam(source.get());
    const std::string bases = f.seq;
    read.bases = bases.c_str();

    f.aux = Aux().str("XA", 'Z', "left behind").data();
    RecordPtr out = makeRecord(f);  // a reused buffer with other content
    read.toBam(out.get());
    f.aux.clear();
    RecordPtr want = makeRecord(f);
    EXPECT_EQ(out->l_aux, 0);
    ASSERT_EQ(out->data_len, want->data_len);
    EXPECT_EQ(memcmp(out->data, want->data, size_t(want->data_len)), 0);
    EXPECT_EQ(out->bin, want->bin);
    EXPECT_EQ(out->end, 509);
    EXPECT_EQ(out->isize, -211);
    EXPECT_EQ(out->flag, BAM_FREVERSE);
}

TEST(Read, ContigNames) {
    Fields f = fields("10M", 10);
    f.tid = -1;
    f.mtid = 1;
    EXPECT_EQ(makeRead(f)->getContigName(), nullptr);
    EXPECT_STREQ(makeRead(f)->getMateContigName(), "chr2");
    f.tid = 1;
    f.mtid = 2;
    EXPECT_STREQ(makeRead(f)->getContigName(), "chr2");
    EXPECT_EQ(makeRead(f)->getMateContigName(), nullptr);
    EXPECT_EQ(makeRead(f, nullptr)->getContigName(), nullptr);
}

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> cols;
    std::istringstream in(line);
    for (std::string c; std::getline(in, c, '\t');) cols.push_back(c);
    return cols;
}

// The CIGAR rebuilt from the blocks of a whole-read walk, and the spans the blocks cover.
std::string blockCigar(const Read& read, int64_t& refSpan, int64_t& querySpan) {
    ReadBlockIterator it;
    ReadBlockIterator::init(read, it, 0, 0xFFFFFFFFu, READ_BLOCK_ALL);
    std::string text;
    refSpan = querySpan = 0;
    while (ReadBlockIterator::next(read, it)) {
        const uint32_t len =
            std::max<uint32_t>(it.refPos - it.refStart, uint32_t(it.queryPos - it.queryStart));
        text += std::to_string(len) + char(it.op);
        refSpan += it.refPos - it.refStart;
        querySpan += it.queryPos - it.queryStart;
    }
    return text;
}

}  // namespace

TEST(Read, RealRecordsAgreeWithSamtools) {
    if (!hxtest::haveTool("samtools")) FAIL() << "samtools is not installed";
    const std::string input = hxtest::dataPath("sim/SIM001.bam");
    hxtest::TempDir dir;
    const std::string bam = dir.file("plain.bam");
    hxtest::CommandResult conv =
        hxtest::run("samtools view -b --output-fmt-option level=0 -o " + hxtest::shellQuote(bam) +
                    " " + hxtest::shellQuote(input));
    ASSERT_EQ(conv.status, 0) << conv.err;
    hxtest::CommandResult view = hxtest::run("samtools view " + hxtest::shellQuote(input));
    ASSERT_EQ(view.status, 0) << view.err;

    BamFileRecords file;
    readBamFile(bam, file);

    std::istringstream lines(view.out);
    size_t count = 0, withIndels = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_LT(count, file.records.size());
        const BAMRead read(file.records[count].get(), &file.group, 0);
        const std::vector<std::string> col = splitTabs(line);
        SCOPED_TRACE(col[0]);
        ASSERT_GE(col.size(), 11u);

        EXPECT_EQ(read.name, col[0]);
        EXPECT_EQ(std::to_string(read.flag), col[1]);
        EXPECT_EQ(read.getContigName() ? read.getContigName() : "*", col[2]);
        EXPECT_EQ(std::to_string(read.pos + 1), col[3]);
        EXPECT_EQ(std::to_string(read.mapq), col[4]);
        EXPECT_EQ(read.nCigar ? read.getCigarString() : "*", col[5]);
        const char* mate = read.getMateContigName();
        EXPECT_EQ(!mate ? "*" : read.mtid == read.tid ? "=" : mate, col[6]);
        EXPECT_EQ(std::to_string(read.mpos + 1), col[7]);
        EXPECT_EQ(std::to_string(read.isize), col[8]);
        EXPECT_EQ(decodedBases(read), col[9]);
        std::string qual;
        for (int i = 0; i < read.len; ++i) qual += char(read.getQuals()[i] + 33);
        EXPECT_EQ(qual, col[10]);
        EXPECT_EQ(read.flagWord() & BAM_FMALFORMED, 0u);

        if (read.nCigar == 0) {
            EXPECT_EQ(read.end, read.pos + 1);
            continue;
        }
        int64_t refSpan, querySpan;
        EXPECT_EQ(blockCigar(read, refSpan, querySpan), col[5]);
        EXPECT_EQ(refSpan, read.end - read.pos);
        EXPECT_EQ(querySpan, read.len);
        withIndels += col[5].find_first_of("ID") != std::string::npos;
    }
    EXPECT_EQ(count, 17678u);
    EXPECT_EQ(file.records.size(), count);
    EXPECT_GT(withIndels, 100u);
}
