// The duplicate decision of one window on hand-made reads: which record of a group stays,
// placeholders, fragments against kept pair ends, the optical-duplicate clusters and the
// template lengths of mate fixing (checked against the SAM definition: 5' end to 5' end).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/preprocess/DedupDecision.h"
#include "algo/preprocess/MateInfoByVcf.h"
#include "algo/preprocess/OpticalDuplicates.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadGroupRecord.h"

namespace {

using C = DedupCounters;

// Reads of one window on contig 0: 50 bases, every base of quality `quality`.
class Reads {
public:
    Read* add(const std::string& name, int flag, int pos, int mpos, int quality = 30,
              int mtid = 0, int library = 0) {
        auto read = std::make_unique<Read>();
        auto cigar = std::make_unique<BamCigarWord[]>(1);
        cigar[0] = BamCigarWord(50u << 4);  // 50M
        quals_.push_back(std::vector<uint8_t>(50, uint8_t(quality)));
        names_.push_back(std::make_unique<std::string>(name));
        read->name = names_.back()->c_str();
        read->flag = uint16_t(flag);
        read->tid = 0;
        read->pos = pos;
        read->end = pos + 50;
        read->mtid = flag & 0x1 ? mtid : -1;
        read->mpos = flag & 0x1 ? mpos : -1;
        read->len = 50;
        read->quals = quals_.back().data();
        read->cigar = cigar.get();
        read->nCigar = 1;
        read->readGroup = &groups_[size_t(library)];
        cigars_.push_back(std::move(cigar));
        list.push_back(read.get());
        owned_.push_back(std::move(read));
        return list.back();
    }
    std::vector<Read*> list;

    Reads() {
        groups_[0].index = 0;
        groups_[1].index = 1;
    }

private:
    ReadGroupRecord groups_[2];
    std::vector<std::unique_ptr<Read>> owned_;
    std::vector<std::unique_ptr<BamCigarWord[]>> cigars_;
    std::vector<std::vector<uint8_t>> quals_;
    std::vector<std::unique_ptr<std::string>> names_;
};

class NoMates : public MateInfoBase {
public:
    const MateScoreRecord* lookup(const Read& read) const override {
        auto found = records.find(read.name);
        return found == records.end() ? nullptr : &found->second;
    }
    std::map<std::string, MateScoreRecord> records;
};

struct Decided {
    DuplicateSet duplicates;
    std::vector<DedupCounters> counters = std::vector<DedupCounters>(2);
    std::vector<LocusStat> histograms =
        std::vector<LocusStat>(2, makeOpticalDuplicateStat());

    bool marked(const Read* read) const { return duplicates.count(read) != 0; }
};

Decided decide(const std::vector<Read*>& reads, const MateInfoBase& mates = NoMates(),
               int32_t opticalDistance = 100, DedupWindow window = {0, 0, 100000}) {
    DedupParams params;
    params.clip = 1;
    LibraryTable libraries;
    libraries.ofReadGroup = {0, 1};
    DedupWorkspace work;
    Decided d;
    DedupOutputs out{d.duplicates, d.counters, d.histograms, nullptr};
    findDuplicates(params, mates, window, reads, kDedupFlagMask, libraries, opticalDistance,
                   work, out);
    return d;
}

TEST(DedupDecision, BestPairOfAGroupStays) {
    Reads r;
    // Three pairs with ends at 5' positions 100 (forward) and 449 (reverse), scores 2000,
    // 3000 and 3000.
    Read* a1 = r.add("a", 99, 100, 400, 20);
    Read* b1 = r.add("b", 99, 100, 400, 30);
    Read* c1 = r.add("c", 99, 100, 400, 30);
    Read* a2 = r.add("a", 147, 400, 100, 20);
    Read* b2 = r.add("b", 147, 400, 100, 30);
    Read* c2 = r.add("c", 147, 400, 100, 30);
    // A pair one base further on is a group of its own.
    Read* d1 = r.add("d", 99, 100, 401, 10);
    Read* d2 = r.add("d", 147, 401, 100, 10);
    Decided d = decide(r.list);
    EXPECT_TRUE(d.marked(a1) && d.marked(a2));
    // Of the two best, the first of the stream at that start stays.
    EXPECT_FALSE(d.marked(b1) || d.marked(b2));
    EXPECT_TRUE(d.marked(c1) && d.marked(c2));
    EXPECT_FALSE(d.marked(d1) || d.marked(d2));
    EXPECT_EQ(d.counters[0][C::kPaired], 8);
    EXPECT_EQ(d.counters[0][C::kReads], 8);
}

TEST(DedupDecision, PlaceholdersAreNeverMarkedButMateInfoPairsAre) {
    Reads r;
    // Mates 5000 bases on: far. "p" and "q" have no score-info line, "s" and "t" have one.
    Read* p = r.add("p", 97, 100, 5100, 30);
    Read* q = r.add("q", 97, 100, 5100, 40);
    Read* s = r.add("s", 97, 200, 5200, 30);
    Read* t = r.add("t", 97, 200, 5200, 40);
    NoMates mates;
    mates.records["s"] = {200, 0, "s", 5249, 5250, 1500, 145, 1};
    mates.records["t"] = {200, 0, "t", 5249, 5250, 1500, 145, 2};
    Decided d = decide(r.list, mates);
    EXPECT_FALSE(d.marked(p) || d.marked(q));
    EXPECT_TRUE(d.marked(s));
    EXPECT_FALSE(d.marked(t));
}

TEST(DedupDecision, FragmentsAgainstKeptPairEndsAndEachOther) {
    Reads r;
    // A kept pair with its forward end at 100 in library 0.
    r.add("pair", 99, 100, 300, 10);
    r.add("pair", 147, 300, 100, 10);
    Read* single = r.add("single", 0, 100, 0, 40);        // higher score, still a duplicate
    Read* other = r.add("other", 0, 100, 0, 40, 0, 1);    // another library: kept
    Read* low = r.add("low", 0, 2000, 0, 30);             // two unpaired reads: 30 is marked
    Read* high = r.add("high", 0, 2000, 0, 40);
    Read* alone = r.add("alone", 0, 3000, 0, 20);         // next to a read with a mapped mate
    Read* matedNear = r.add("mated", 65, 3000, 3200, 10); // mate near but not in the window
    Decided d = decide(r.list);
    EXPECT_TRUE(d.marked(single));
    EXPECT_FALSE(d.marked(other));
    EXPECT_TRUE(d.marked(low));
    EXPECT_FALSE(d.marked(high));
    EXPECT_TRUE(d.marked(alone));
    EXPECT_FALSE(d.marked(matedNear));
    EXPECT_EQ(d.counters[0][C::kUnpaired], 4);
    EXPECT_EQ(d.counters[1][C::kUnpaired], 1);
}

TEST(DedupDecision, EachReadCountsInOneClass) {
    Reads r;
    r.add("qc", 0x200 | 0x100 | 0x1, 100, 300);  // QC-failed and secondary: qcfail only
    r.add("sec", 0x800 | 0x1, 100, 300);
    r.add("un", 0x4 | 0x1, 100, 100);
    r.add("mu", 0x8 | 0x1, 100, 100);  // mate unmapped: unpaired
    r.add("far", 0x1, 100, 300, 30, 1);  // mate on another contig
    Decided d = decide(r.list);
    const DedupCounters& c = d.counters[0];
    EXPECT_EQ(c[C::kQcfail], 1);
    EXPECT_EQ(c[C::kSecondarySupplementary], 1);
    EXPECT_EQ(c[C::kUnmapped], 1);
    EXPECT_EQ(c[C::kUnpaired], 1);
    EXPECT_EQ(c[C::kPaired], 1);
    EXPECT_EQ(c[C::kChimericPaired], 1);
    EXPECT_EQ(c[C::kReads], 5);
}

TEST(OpticalDuplicates, ClustersPerReadGroupAndTile) {
    ReadGroupRecord g1, g2;
    struct Case {
        const char* what;
        std::vector<OpticalRead> reads;
        int expected;
    };
    const Case cases[] = {
        {"close on one tile", {{&g1, "A:1:FC:2:1101:1000:2000"}, {&g1, "A:1:FC:2:1101:1050:2090"}}, 1},
        {"two tiles", {{&g1, "A:1:FC:2:1101:1000:2000"}, {&g1, "A:1:FC:2:1102:1050:2090"}}, 0},
        {"two read groups", {{&g1, "A:1:FC:2:1101:1000:2000"}, {&g2, "A:1:FC:2:1101:1050:2090"}}, 0},
        {"chain", {{&g1, "A:1:FC:2:1101:1000:5"}, {&g1, "A:1:FC:2:1101:1090:5"},
                   {&g1, "A:1:FC:2:1101:1180:5"}}, 2},
        {"distance inclusive", {{&g1, "A:1:FC:2:1101:0:0"}, {&g1, "A:1:FC:2:1101:100:100"}}, 1},
        {"one beyond", {{&g1, "A:1:FC:2:1101:0:0"}, {&g1, "A:1:FC:2:1101:101:0"}}, 0},
        {"three colons", {{&g1, "2:1101:1000:2000"}, {&g1, "A:1:FC:2:1101:1000:2000"}}, 0},
        {"not numbers", {{&g1, "A:1:FC:2:1101:x:2000"}, {&g1, "A:1:FC:2:1101:1000:2000"}}, 0},
        {"negative tile", {{&g1, "A:1:FC:2:40000:1000:2000"}, {&g1, "A:1:FC:2:40000:1000:2000"}}, 0},
        {"two clusters", {{&g1, "A:1:FC:2:1101:0:0"}, {&g1, "A:1:FC:2:1101:50:0"},
                          {&g1, "A:1:FC:2:1101:5000:0"}, {&g1, "A:1:FC:2:1101:5010:10"}}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(countOpticalReads(c.reads, 100), c.expected) << c.what;
}

TEST(OpticalDuplicates, CountedOnceByTheWindowOfTheFirstRead) {
    Reads r;
    r.add("A:1:FC:2:1101:1000:2000", 99, 100, 400);
    r.add("A:1:FC:2:1101:1050:2090", 99, 100, 400);
    r.add("A:1:FC:2:1101:1000:2000", 147, 400, 100);
    r.add("A:1:FC:2:1101:1050:2090", 147, 400, 100);
    Decided d = decide(r.list);
    EXPECT_EQ(d.counters[0][C::kOpticalDup], 1);
    EXPECT_EQ(d.histograms[0].bins().size(), 1u);
    EXPECT_EQ(decide(r.list, NoMates(), 0).counters[0][C::kOpticalDup], 0);
    // Seen from a window that does not own the first ends, the group counts nothing.
    const Decided later = decide(r.list, NoMates(), 100, DedupWindow{300, 300, 1000});
    EXPECT_EQ(later.counters[0][C::kOpticalDup], 0);
    EXPECT_EQ(later.duplicates.size(), 2u);  // the marks are still decided
}

TEST(MateFix, TemplateLengthsFromFivePrimeEnds) {
    Reads r;
    // Forward at 100 and reverse at 300, both 50M: 5' ends 100 and 349.
    Read* a = r.add("a", 0x1 | 0x40 | 0x20, 100, 300);
    Read* b = r.add("a", 0x1 | 0x80 | 0x10, 300, 100);
    MateFixTable table;
    fixMatePair(table, *a, *b, DedupWindow{0, 0, 1000});
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[a].isize, 250);
    EXPECT_EQ(table[b].isize, -250);
    // The flags agree already: only the template lengths are set.
    EXPECT_EQ(table[a].flag, a->flag);
    EXPECT_EQ(table[b].flag, b->flag);
    // Once right, no entry; a read out of range is left to its own window.
    a->isize = 250;
    b->isize = -250;
    b->flag &= uint16_t(~0x20u);  // b claims its mate is forward: correct already
    table.clear();
    fixMatePair(table, *a, *b, DedupWindow{0, 0, 1000});
    EXPECT_TRUE(table.empty());
    a->flag &= uint16_t(~0x20u);  // a wrongly claims a forward mate
    fixMatePair(table, *a, *b, DedupWindow{200, 200, 1000});
    EXPECT_TRUE(table.empty());
    fixMatePair(table, *a, *b, DedupWindow{0, 0, 1000});
    ASSERT_EQ(table.count(a), 1u);
    EXPECT_EQ(table[a].flag & 0x20, 0x20);
}

}  // namespace
