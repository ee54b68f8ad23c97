// The read order of the realigner's output and the CIGAR text of its debug lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "algo/preprocess/RealignReadOrder.h"
#include "readdata/bam/BamTestRecords.h"

namespace {

using bamtest::Fields;

// The member order matters: record is declared before entry, so it is built first and record.get()
// is valid when entry is constructed from it. The entry sees the record through that pointer, and
// record keeps it alive for as long as the Entry exists.
struct Entry {
    explicit Entry(Fields f) : record(bamtest::makeRecord(f)), entry(record.get(), 0) {}
    bamtest::RecordPtr record;
    MateFixEntry entry;
};

// Builds the Fields for one read that differs only in name, contig id, 0-based position and flag
// word. Every other field keeps whatever default Fields has.
Fields at(const char* name, int tid, int pos, uint32_t flag) {
    Fields f;
    f.name = name;
    f.tid = tid;
    f.pos = pos;
    f.flag = flag;
    return f;
}

TEST(RealignReadOrderTest, OrdersByContigPositionStrandThenNameBytes) {
    struct Case {
        const char* what;
        Fields first, second;
    };
    // Each pair here differs only in sequence length or only in quality bytes, so every earlier
    // key ties and only the last keys can order them.
    Fields longer = at("r", 0, 100, 0), shorter = at("r", 0, 100, 0);
    longer.seq = "ACGTACGTACG";
    Fields lowQual = at("r", 0, 100, 0), highQual = at("r", 0, 100, 0);
    lowQual.qual = "!!!!!!!!!!";
    highQual.qual = "IIIIIIIIII";
    const Case cases[] = {
        {"forward before reverse whatever the names", at("z", 0, 100, 0), at("a", 0, 100, 16)},
        {"names by bytes: r10 before r9", at("r10", 0, 100, 0), at("r9", 0, 100, 0)},
        {"unplaced after every placed read", at("a", 5, 900, 0), at("a", -1, -1, 4)},
        {"contig before position", at("a", 0, 900, 0), at("a", 1, 5, 0)},
        {"flag word after the name", at("a", 0, 100, 0x40), at("a", 0, 100, 0x80)},
        {"shorter body first", shorter, longer},
        {"body bytes last", lowQual, highQual},
    };
    // Each case is checked in both directions, so a comparator that returns zero or is not
    // antisymmetric fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry a(c.first), b(c.second);
        EXPECT_LT(compareReadOrderFull(&a.entry, &b.entry), 0);
        EXPECT_GT(compareReadOrderFull(&b.entry, &a.entry), 0);
    }
    // Here the plain compareReadOrder returns 0 for reads that differ only in sequence length,
    // while compareReadOrderFull orders them.
    Entry a(longer), b(shorter);
    EXPECT_EQ(compareReadOrder(&a.entry, &b.entry), 0);  // keys 1-10 alone tie
}

TEST(RealignReadOrderTest, CigarTextAndRecordLine) {
    char* text = nullptr;
    size_t size = 0;
    // open_memstream gathers all the output into one growing buffer. text and size are only
    // reliable after fclose, and the buffer is released with free at the end.
    FILE* out = open_memstream(&text, &size);
    // An empty CIGAR with a null array prints "*".
    printCigar(out, 0, nullptr);
    fputc('|', out);
    const std::vector<uint32_t> ops = bamtest::parseCigar("5S10M2I3D1N4H");
    printCigar(out, int(ops.size()), ops.data());
    fputc('|', out);
    // The 0-based pos 99 and mpos 199 print as 100 and 200, and a mate on the same contig prints
    // as "=". MAPQ 60 and the sequence in the expected line are what makeRecord fills for fields
    // not set here.
    Fields f = at("q1", 0, 99, 16);
    f.cigar = "4M1I5M";
    f.qual = "ABCDEFGHIJ";
    f.mtid = 0;
    f.mpos = 199;
    f.isize = 110;
    auto r = bamtest::makeRecord(f);
    printBamRecordLine(out, r.get(), false);
    fclose(out);
    EXPECT_EQ(std::string(text, size),
              "*|5S10M2I3D1N4H|q1\t16\t0\t100\t60\t4M1I5M\t=\t200\t110\tACGTACGTAC\tABCDEFGHIJ");
    free(text);
}

}  // namespace
