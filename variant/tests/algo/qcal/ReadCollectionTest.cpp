// Which bases of a read are counted and which events they carry, on reads built from
// literals over a fixed pseudo-random reference.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/AlignQualBase.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/reads/ReadTestReads.h"

namespace {

constexpr int kPos = 50;

std::string randomBases(size_t n) {
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s += "ACGT"[(x >> 16) & 3];
    }
    return s;
}

struct Collection {
    std::string ref = randomBases(400);
    std::vector<Contig> contigs{{"chr1", 0, 400}};
    ReadGroupRecord group;
    AlignQualBase tables;
    int table = -1;

    Collection() {
        group.id = "g";
        group.index = 0;
        group.contigs = &contigs;
        table = tables.getRGId("g", nullptr, "ILLUMINA");
    }

    // A read at kPos whose bases follow the reference through its CIGAR ("T" for inserted
    // and clipped bases), all of quality 40.
    bamtest::Fields read(const std::string& cigar, uint32_t flag = 0) {
        bamtest::Fields f;
        f.pos = kPos;
        f.cigar = cigar;
        f.flag = flag;
        f.seq.clear();
        int r = kPos;
        for (uint32_t w : bamtest::parseCigar(cigar)) {
            const int n = static_cast<int>(bam_cigar_oplen(w));
            switch (bam_cigar_op(w)) {
                case BAM_CMATCH: f.seq += ref.substr(r, n); r += n; break;
                case BAM_CINS: case BAM_CSOFT_CLIP: f.seq += std::string(n, 'T'); break;
                default: r += n; break;
            }
        }
        f.qual.assign(f.seq.size(), 'I');
        return f;
    }

    void collect(const bamtest::Fields& f, std::vector<KnownSiteSpan> sites = {}) {
        std::unique_ptr<BAMRead> r = readtest::makeRead(f, &group);
        Read* reads[1] = {r.get()};
        CollectionWindow window;
        window.minStart = kPos;
        window.reference = ref.data();
        window.refStart = 0;
        window.knownSites = sites.data();
        window.knownSiteCount = sites.size();
        window.contigLength = static_cast<uint32_t>(ref.size());
        window.readGroupTable = &table;
        window.readGroupCount = 1;
        tables.collectReads(window, reads, reads + 1);
    }

    const QCalDataUnit& total(int event) { return tables.cellArrays[table][tables.eventOffset(event)]; }
    std::vector<int> indicators(int event, int length) {
        std::vector<int> at;
        for (int i = 0; i < length; ++i)
            if (tables.indicatorsOf(event)[i]) at.push_back(i);
        return at;
    }
};

TEST(ReadCollectionTest, IndelIndicatorsFollowTheStrand) {
    struct Case {
        const char* cigar;
        uint32_t flag;
        int event;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"10M2D10M", 0, kEventDeletion, {9}},
        {"10M2D10M", BAM_FREVERSE, kEventDeletion, {10}},
        {"10M2I10M", 0, kEventInsertion, {9}},
        {"10M2I10M", BAM_FREVERSE, kEventInsertion, {12}},
        {"2I20M", 0, kEventInsertion, {}},      // nothing before a leading insertion
        {"5S2D20M", 0, kEventDeletion, {}},     // a deletion right after the clip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cigar) + (c.flag ? " reverse" : " forward"));
        Collection t;
        const bamtest::Fields f = t.read(c.cigar, c.flag);
        t.collect(f);
        int length = 0;  // the segment: aligned bases between the clips
        for (uint32_t w : bamtest::parseCigar(c.cigar))
            if (bam_cigar_op(w) == BAM_CMATCH || bam_cigar_op(w) == BAM_CINS) length += bam_cigar_oplen(w);
        EXPECT_EQ(t.indicators(c.event, length), c.expected);
        EXPECT_GT(t.total(kEventMismatch).observations, 0);
    }
}

TEST(ReadCollectionTest, BasesThatAreNotCounted) {
    struct Case {
        const char* name;
        int expected;  // observations of the read in the M total
        void (*edit)(bamtest::Fields&);
        std::vector<KnownSiteSpan> sites;
    };
    const Case cases[] = {
        {"all counted", 20, [](bamtest::Fields&) {}, {}},
        {"quality 5", 19, [](bamtest::Fields& f) { f.qual[3] = 33 + 5; }, {}},
        {"quality 6", 20, [](bamtest::Fields& f) { f.qual[3] = 33 + 6; }, {}},
        {"base N", 19, [](bamtest::Fields& f) { f.seq[4] = 'N'; }, {}},
        {"known site", 18, [](bamtest::Fields&) {}, {{5, 7}}},
        {"fragment ends 5 bases early", 15,
         [](bamtest::Fields& f) {
             f.flag = BAM_FPAIRED | BAM_FMREVERSE;
             f.mpos = kPos;
             f.isize = 15;
         },
         {}},
        {"reference skip", 0, [](bamtest::Fields& f) { f.cigar = "10M5N10M"; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collection t;
        bamtest::Fields f = t.read("20M");
        c.edit(f);
        t.collect(f, c.sites);
        if (c.expected == 0) {
            EXPECT_TRUE(t.tables.cellArrays[t.table].empty());
            continue;
        }
        EXPECT_EQ(t.total(kEventMismatch).observations, c.expected);
        EXPECT_EQ(t.total(kEventInsertion).observations, c.expected);
    }
}

TEST(ReadCollectionTest, KnownSiteInsideADeletionMarksTheBaseBefore) {
    Collection t;
    // The deletion covers reference 60 and 61, offsets 10 and 11 from the read start.
    t.collect(t.read("10M2D10M"), {{11, 12}});
    EXPECT_EQ(t.total(kEventMismatch).observations, 19);
    EXPECT_EQ(t.indicators(kEventDeletion, 20), std::vector<int>{9});
}

TEST(ReadCollectionTest, SoftClippedSegmentStartsCyclesAndContexts) {
    Collection t;
    t.collect(t.read("5S20M", BAM_FPAIRED | BAM_FREAD1));
    const QCalDataUnit* m = t.tables.cellArrays[t.table].data() + t.tables.eventOffset(kEventMismatch);
    const QCalDataUnit* contexts = m + 1 + kQualityCount;
    const QCalDataUnit* cycles = contexts + t.tables.mismatchContextCells;
    const QCalDataUnit* q40 = cycles + 40 * t.tables.cycleSlotCount();
    EXPECT_EQ(q40[500 + 1].observations, 1);   // cycle 1: the first base after the clip
    EXPECT_EQ(q40[500 + 20].observations, 1);
    EXPECT_EQ(q40[500 + 21].observations, 0);
    EXPECT_EQ(contexts[40 * 17 + 16].observations, 1);  // only the first base has no context
}

TEST(ReadCollectionTest, CertainMismatchCountsOneWholeError) {
    Collection t;
    bamtest::Fields f = t.read("40M");
    f.seq[20] = f.seq[20] == 'A' ? 'C' : 'A';
    t.collect(f);
    const QCalDataUnit* m = &t.total(kEventMismatch);
    EXPECT_EQ(m[0].observations, 40);
    EXPECT_EQ(m[0].errors, int64_t(1) << kErrorFractionBits);
    EXPECT_EQ(m[1 + 40].errors, int64_t(1) << kErrorFractionBits);
    EXPECT_EQ(t.total(kEventInsertion).errors, 0);
}

// A read that lost one reference base after base 20 but is aligned as 40M: the model places
// its second half one base further on, so that half is uncertain and its mismatches are spread.
// Whatever the spreading, the errors counted must be the mismatches of the counted bases: a known
// variant lends its neighbours nothing, and no share is lost on a base that is not counted.
TEST(ReadCollectionTest, SpreadErrorsStayOnCountedBases) {
    struct Case {
        const char* name;
        std::vector<KnownSiteSpan> sites;
        int lowQuality;  // a base of quality 5, or -1
    };
    const Case cases[] = {
        {"all counted", {}, -1},
        {"known sites in the stretch", {{19, 23}, {30, 31}}, -1},
        {"low quality in the stretch", {}, 27},
        {"both", {{35, 40}}, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collection t;
        bamtest::Fields f = t.read("40M");
        f.seq = t.ref.substr(kPos, 20) + t.ref.substr(kPos + 21, 20);
        f.qual.assign(f.seq.size(), char(33 + 60));
        if (c.lowQuality >= 0) f.qual[c.lowQuality] = 33 + 5;
        int counted = 0, errors = 0;
        for (int i = 0; i < 40; ++i) {
            bool skipped = i == c.lowQuality;
            for (const KnownSiteSpan& s : c.sites) skipped = skipped || (s.start <= i && i < s.end);
            if (skipped) continue;
            ++counted;
            errors += f.seq[i] != t.ref[kPos + i];
        }
        ASSERT_GT(errors, 5);
        t.collect(f, c.sites);
        const QCalDataUnit* m = &t.total(kEventMismatch);
        EXPECT_EQ(m[0].observations, counted);
        EXPECT_EQ(m[0].errors, int64_t(errors) << kErrorFractionBits);
        int64_t cells = 0;  // each cell rounds its own share
        for (int q = 0; q <= kMaxReportedQuality; ++q) cells += m[1 + q].errors;
        EXPECT_NEAR(double(cells), double(m[0].errors), 40.0);
        // Without known sites the stretch is uncertain: the quality-60 cell holds parts of
        // mismatches, not whole ones, so the counts above went through the spreading.
        if (c.sites.empty()) EXPECT_NE(m[1 + 60].errors % (int64_t(1) << kErrorFractionBits), 0);
    }
}

}  // namespace
