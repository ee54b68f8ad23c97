// Event extraction, the text form and the duplicate-free result set.
#include <gtest/gtest.h>

#include <sstream>

#include "HaplotypeTestSupport.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "base/Exception.h"

using hxtest::makeHaplotype;

namespace {

// Reference chrT:101-110.
const std::string kRef = "ACGTACGTAC";

// One row of the table: haplotype bases placed over the 0-based span [start, end) and aligned by
// cigar, the merge distance passed to getEvents, and the expected text from describe().
struct EventCase {
    const char* name;
    std::string hap;
    int start, end;
    const char* cigar;
    int mergeDistance;
    // Expected events as "TYPE start-end alt;" (0-based start, exclusive end).
    const char* expected;
};

// Renders each event as its type name, start-end and alt. For an event with a negative offset, the
// reference base at the event start replaces altBases(); in "mid deletion" the start is 103, so it
// reads kRef[103 - 100] = 'T'. The names table is indexed by e.type, so the type must lie in 0..3.
std::string describe(const EventMap& events, const Haplotype& ref) {
    static const char* names[] = {"SNP", "INS", "DEL", "BND"};
    std::string s;
    for (const HaplotypeEvent& e : events) {
        std::string alt = e.offset < 0 ? std::string(1, ref.bases[e.loc.start - ref.loc.start])
                                       : e.altBases();
        s += std::string(names[e.type]) + " " + std::to_string(e.loc.start) + "-" +
             std::to_string(e.loc.end) + " " + alt + ";";
    }
    return s;
}

// Traces for kRef "ACGTACGTAC": "ACGACCGTAC" differs at 103 and 104, giving two SNPs at distance 0
// and one 103-105 SNP at 1. "ACGAAGGTAC" differs at 103 and 105 around one matching base, so it
// merges only at distance 2. Insertions and deletions are anchored on the preceding reference base
// (INS 104-105 AGG, DEL 103-106 T). Clips become a one-base BND holding the clipped bases plus the
// adjacent aligned base. In "2H4M3N3M" the H and N consume no haplotype bases, leaving TAG against
// TAC at 107-109.
TEST(HaplotypeEvents, TableOfCigarsAndMergeDistances) {
    const EventCase cases[] = {
        {"identical", kRef, 100, 110, "10M", 0, ""},
        {"adjacent mismatches apart", "ACGACCGTAC", 100, 110, "10M", 0, "SNP 103-104 A;SNP 104-105 C;"},
        {"adjacent mismatches merged", "ACGACCGTAC", 100, 110, "10M", 1, "SNP 103-105 AC;"},
        {"two apart not merged at 1", "ACGAAGGTAC", 100, 110, "10M", 1, "SNP 103-104 A;SNP 105-106 G;"},
        {"two apart merged at 2", "ACGAAGGTAC", 100, 110, "10M", 2, "SNP 103-106 AAG;"},
        {"N never mismatches", "ACGNACGTAC", 100, 110, "10M", 0, ""},
        {"mid insertion", "ACGTAGGCGTAC", 100, 110, "5M2I5M", 0, "INS 104-105 AGG;"},
        {"insertion with N", "ACGTAGNCGTAC", 100, 110, "5M2I5M", 0, ""},
        {"leading insertion", "GGACGTACGTAC", 100, 110, "2I10M", 0, ""},
        {"trailing insertion", "ACGTACGTACGG", 100, 110, "10M2I", 0, ""},
        {"mid deletion", "ACGTGTAC", 100, 110, "4M2D4M", 0, "DEL 103-106 T;"},
        {"leading deletion at ref start", "GTACGTAC", 100, 110, "2D8M", 0, ""},
        {"leading deletion inside ref", "TACGTAC", 102, 110, "1D7M", 0, "DEL 101-103 C;"},
        {"trailing deletion", "ACGTACGT", 100, 110, "8M2D", 0, "DEL 107-110 T;"},
        {"leading clip", "TTTTACGTAC", 104, 110, "4S6M", 0, "BND 104-105 TTTTA;"},
        {"trailing clip", "ACGTACGGG", 100, 106, "6M3S", 0, "BND 105-106 CGGG;"},
        {"clip with N", "ACGTACGNG", 100, 106, "6M3S", 0, ""},
        {"hard clip and skip", "ACGTTAG", 100, 110, "2H4M3N3M", 0, "SNP 109-110 G;"},
    };
    // One reference over 100-110 serves every row, so each case's span must stay inside it.
    auto ref = makeHaplotype(kRef, 100, 110, "", true);
    for (const EventCase& c : cases) {
        auto h = makeHaplotype(c.hap, c.start, c.end, c.cigar);
        EventMap events;
        h->getEvents(*ref, events, c.mergeDistance);
        EXPECT_EQ(describe(events, *ref), c.expected) << c.name;
        // Every event must point back at the haplotype it came from and carry the test contig.
        for (const HaplotypeEvent& e : events) {
            EXPECT_EQ(e.haplotype, h.get()) << c.name;
            EXPECT_STREQ(e.loc.contig, hxtest::testContig()) << c.name;
        }
    }
}

// The reference has N at 103. The SNP there and the 2M4D4M deletion of 102-105 both cover it. Both
// calls fill one map, so it is empty only if neither call adds an event.
TEST(HaplotypeEvents, UndeterminedReferenceBasesSuppressEvents) {
    auto ref = makeHaplotype("ACGNACGTAC", 100, 110, "", true);
    auto snp = makeHaplotype("ACGAACGTAC", 100, 110);
    auto del = makeHaplotype("ACGTAC", 100, 110, "2M4D4M");
    EventMap events;
    snp->getEvents(*ref, events, 0);
    del->getEvents(*ref, events, 0);
    EXPECT_TRUE(events.empty());
}

// The spans start before the reference (95), run past its end (105 with 10M reaches 115), or have
// a cigar longer than the span (12M over ten bases). The message must give the haplotype's 1-based
// start and the reference span "chrT:101-110".
TEST(HaplotypeEvents, SpanOutsideTheReferenceIsAnErrorNamingBoth) {
    auto ref = makeHaplotype(kRef, 100, 110, "", true);
    const struct {
        int start, end;
        const char* cigar;
    } bad[] = {{95, 105, "10M"}, {105, 110, "10M"}, {100, 110, "12M"}};
    for (const auto& b : bad) {
        auto h = makeHaplotype(kRef, b.start, b.end, b.cigar);
        EventMap events;
        try {
            h->getEvents(*ref, events, 0);
            ADD_FAILURE() << b.start << " " << b.cigar;
        } catch (const RuntimeError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("chrT:" + std::to_string(b.start + 1)), std::string::npos) << what;
            EXPECT_NE(what.find("chrT:101-110"), std::string::npos) << what;
        }
    }
}

// A soft clip between two M runs ends the process; the empty pattern accepts any message.
TEST(HaplotypeEventsDeathTest, SoftClipInsideTheCigarStops) {
    auto ref = makeHaplotype(kRef, 100, 110, "", true);
    auto h = makeHaplotype("ACGTTTACGTAC", 100, 110, "4M2S6M");
    EventMap events;
    EXPECT_DEATH(h->getEvents(*ref, events, 0), "");
}

// 3000 bases check that toString prints the whole sequence. The score is shown in thousandths, so
// -1.2345 appears as -1235*.001, and toString(false) prints 0 whatever the score. Locations are
// 1-based: start 1000 prints as 1001, and the SNP at 0-based 103 prints as chrT:104-104.
TEST(HaplotypeText, WholeTextAndScoreFlag) {
    const std::string bases = hxtest::randomBases(3000, 1);
    auto h = makeHaplotype(bases, 1000, 4000);
    h->score = -1.2345;
    const std::string shown = h->toString(true);
    EXPECT_EQ(shown, "bases=" + bases + ",len=3000,GenomeLoc=chrT:1001-4000,isRef=f,score=-1235*.001,cigar=3000M");
    EXPECT_NE(h->toString(false).find(",score=0*.001,"), std::string::npos);

    auto ref = makeHaplotype(kRef, 100, 110, "", true);
    auto snp = makeHaplotype("ACGAACGTAC", 100, 110);
    std::ostringstream out;
    snp->print(out, *ref, false);
    EXPECT_EQ(out.str(), "bases=ACGAACGTAC,len=10,GenomeLoc=chrT:101-110,isRef=f,score=0*.001,"
                         "cigar=10M,events=EventMap{chrT:104-104/A,}");
}

// Only length and bases decide a duplicate: altElsewhere differs in position and score but is
// rejected, while the one-base-shorter haplotype is accepted.
TEST(AssemblyResultSet, DuplicatesCompareLengthAndBasesOnly) {
    AssemblyResultSet set;
    auto ref = makeHaplotype(kRef, 100, 110, "", true);
    auto alt = makeHaplotype("ACGAACGTAC", 100, 110);
    auto altElsewhere = makeHaplotype("ACGAACGTAC", 200, 210);
    altElsewhere->score = 5;
    auto shorter = makeHaplotype("ACGAACGTA", 100, 109);

    EXPECT_TRUE(set.add(alt.get()));
    EXPECT_TRUE(set.add(ref.get()));
    EXPECT_FALSE(set.add(ref.get()));
    EXPECT_FALSE(set.add(altElsewhere.get()));
    EXPECT_TRUE(set.add(shorter.get()));

    // Entries are new copies that own their bases and keep the fields of the first haplotype
    // added. refHaplotype() returns the stored copy of the isRef one.
    ASSERT_EQ(set.size(), 3u);
    // Insertion order; owned copies with every field.
    EXPECT_EQ(std::string(set.haplotypes()[0]->bases), "ACGAACGTAC");
    EXPECT_EQ(set.haplotypes()[0]->loc.start, 100);
    EXPECT_EQ(set.haplotypes()[0]->score, 0);
    EXPECT_NE(set.haplotypes()[0], alt.get());
    EXPECT_TRUE(set.haplotypes()[0]->ownsBases);
    EXPECT_EQ(set.refHaplotype(), set.haplotypes()[1]);
    EXPECT_EQ(set.haplotypes()[2]->length, 9u);
}

}  // namespace
