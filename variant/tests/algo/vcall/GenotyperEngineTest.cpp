// The pileup genotyper on reads written for one edge case each: which sites are genotyped,
// which bases and reads count, how indel candidates are found and given alleles trimmed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GenotyperFixture.h"

namespace {

using gtfix::SamRead;
using gtfix::World;

constexpr int kSite = 300;  // 0-based

SamRead withBase(SamRead read, int pos, char base) {
    read.seq[size_t(pos - read.pos)] = base;
    return read;
}

// A read of 60 bases from start with a deletion of `length` bases at `at`.
SamRead deletionRead(const World& w, const std::string& name, int start, int at, int length) {
    SamRead read = w.plain(name, start, 60);
    const int before = at - start;
    read.cigar = std::to_string(before) + "M" + std::to_string(length) + "D" +
                 std::to_string(60 - before) + "M";
    read.seq = w.bases(start, before) + w.bases(at + length, 60 - before);
    return read;
}

// A read of 60 bases from start whose bases after the anchor are preceded by `inserted`.
SamRead insertionRead(const World& w, const std::string& name, int start, int anchor,
                      const std::string& inserted) {
    SamRead read = w.plain(name, start, 60);
    const int before = anchor + 1 - start;
    const int after = 60 - before - int(inserted.size());
    read.cigar = std::to_string(before) + "M" + std::to_string(inserted.size()) + "I" +
                 std::to_string(after) + "M";
    read.seq = w.bases(start, before) + inserted + w.bases(anchor + 1, after);
    return read;
}

std::string siteLine(const World& w, int pos, char alt, const std::string& gt) {
    return std::to_string(pos + 1) + " " + w.ref()[size_t(pos)] + " " + alt + " " + gt + "\n";
}

// A site is genotyped while deletions are at most 5% of the bases and deletions; a base
// below the minimum quality adds no likelihood but still counts as a base.
TEST(GenotyperEngineTest, DeletionShareDecidesWhetherASiteIsGenotyped) {
    struct Case {
        int alts, lowQualityAlts, deletions;
        bool called;
    } const cases[] = {{19, 0, 1, true}, {18, 0, 2, false}, {10, 9, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alts << " " << c.lowQualityAlts << " " << c.deletions);
        World w;
        const char alt = w.otherBase(kSite);
        std::vector<SamRead> reads;
        for (int i = 0; i < c.alts + c.lowQualityAlts; ++i)
            reads.push_back(withBase(w.plain("a" + std::to_string(i), 270 + i, 60,
                                             i < c.alts ? 30 : 10),
                                     kSite, alt));
        for (int i = 0; i < c.deletions; ++i)
            reads.push_back(deletionRead(w, "d" + std::to_string(i), 275 + i, kSite, 1));
        const hxtest::CommandResult r = w.run({w.bam(reads)}, "");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(w.records(), c.called ? siteLine(w, kSite, alt, "1/1") : "");
    }
}

// With the cap, a quality-40 base of a read of mapping quality 10 counts as quality 10,
// below the minimum of 17.
TEST(GenotyperEngineTest, BaseQualitiesAreCappedAtTheMappingQuality) {
    World w;
    const char alt = w.otherBase(kSite);
    std::vector<SamRead> reads;
    for (int i = 0; i < 20; ++i) {
        reads.push_back(withBase(w.plain("a" + std::to_string(i), 270 + i, 60, 40), kSite, alt));
        reads.back().mapq = 10;
    }
    const std::string bam = w.bam(reads);
    ASSERT_EQ(w.run({bam}, "").status, 0);
    EXPECT_EQ(w.records(), "");
    ASSERT_EQ(w.run({bam}, "--cap_base_qual 0").status, 0);
    EXPECT_EQ(w.records(), siteLine(w, kSite, alt, "1/1"));
}

// Overlapping mates are one template: their pair row is not two single rows, and a mate
// showing N leaves the other's single row.
TEST(GenotyperEngineTest, OverlappingMatesCountAsOneFragment) {
    World w;
    const char alt = w.otherBase(kSite);
    auto mates = [&](char second, bool paired) {
        SamRead a = withBase(w.plain("f", 270, 60), kSite, alt);
        SamRead b = withBase(w.plain(paired ? "f" : "g", 280, 60), kSite, second);
        if (paired) {
            a.flag = 99, a.matePos = 280, a.tlen = 70;
            b.flag = 147, b.matePos = 270, b.tlen = -70;
        }
        return std::vector<SamRead>{a, b};
    };
    auto pl = [&](const std::vector<SamRead>& reads) {
        EXPECT_EQ(w.run({w.bam(reads)}, "--call_conf 0 --emit_conf 0").status, 0);
        return w.records("%POS[ %PL]\\n");
    };
    const std::string pair = pl(mates(alt, true));
    const std::string twoReads = pl(mates(alt, false));
    const std::string withN = pl(mates('N', true));
    const std::string single = pl({mates(alt, false)[0]});
    ASSERT_NE(single, "");
    EXPECT_EQ(withN, single);
    EXPECT_NE(pair, twoReads);
    EXPECT_NE(pair, single);
}

// A fragment of 80 bases read 100 bases each way: the forward read's bases past the
// fragment end are adaptor and are not used.
TEST(GenotyperEngineTest, BasesPastAShortFragmentAreNotUsed) {
    const int site = 290;
    for (const int tlen : {80, 300}) {
        SCOPED_TRACE(tlen);
        World w;
        const char alt = w.otherBase(site);
        std::vector<SamRead> reads;
        for (int i = 0; i < 12; ++i) {
            SamRead a = withBase(w.plain("p" + std::to_string(i), 200, 100), site, alt);
            const int matePos = tlen == 80 ? 180 : 400;
            SamRead b = w.plain(a.name, matePos, 100);
            a.flag = 99, a.matePos = matePos, a.tlen = tlen;
            b.flag = 147, b.matePos = 200, b.tlen = -tlen;
            reads.push_back(a);
            reads.push_back(b);
        }
        ASSERT_EQ(w.run({w.bam(reads)}, "").status, 0);
        EXPECT_EQ(w.records(), tlen == 80 ? "" : siteLine(w, site, alt, "1/1"));
    }
}

// Indel candidates need 5 reads with one allele and a quarter of the sample's reads showing
// an indel at the anchor; a read whose range ends inside an insertion joins the longer one.
TEST(GenotyperEngineTest, IndelCandidatesFollowTheThresholds) {
    struct Case {
        const char* name;
        int plain, deletions, full, partial;
        bool called;
    } const cases[] = {
        {"3 of 10 deletions", 7, 3, 0, 0, false},
        {"6 of 20 insertions", 14, 0, 6, 0, true},
        {"4 insertions", 6, 0, 4, 0, false},
        {"4 insertions and 2 cut short", 6, 0, 4, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        std::vector<SamRead> reads;
        for (int i = 0; i < c.full; ++i)
            reads.push_back(insertionRead(w, "i" + std::to_string(i), 250 + i, kSite, "CA"));
        for (int i = 0; i < c.partial; ++i) {
            SamRead read = w.plain("c" + std::to_string(i), 260 + i, kSite + 1 - 260 - i);
            read.cigar = std::to_string(read.seq.size()) + "M1I";
            read.seq += "C";
            read.qual += read.qual[0];
            reads.push_back(read);
        }
        for (int i = 0; i < c.deletions; ++i)
            reads.push_back(deletionRead(w, "d" + std::to_string(i), 265 + i, kSite + 1, 2));
        for (int i = 0; i < c.plain; ++i)
            reads.push_back(w.plain("r" + std::to_string(i), 270 + i, 60));
        ASSERT_EQ(w.run({w.bam(reads)}, "--var_type indel").status, 0);
        const std::string anchor(1, w.ref()[kSite]);
        EXPECT_EQ(w.records("%POS %REF %ALT\\n"),
                  c.called ? std::to_string(kSite + 1) + " " + anchor + " " + anchor + "CA\n"
                           : "");
    }
}

// Given records are trimmed to their shortest form; a record mixing a SNP and an indel is
// genotyped as one indel site; lower-case alleles are read as upper case and an N allele is
// never genotyped.
TEST(GenotyperEngineTest, GivenAllelesAreTrimmedAndClassified) {
    World w;
    const int snp = 401, mixed = 450;
    const char alt = w.otherBase(snp);
    std::vector<SamRead> reads;
    for (int i = 0; i < 20; ++i)
        reads.push_back(withBase(w.plain("a" + std::to_string(i), 380 + i, 100), snp, alt));
    const std::string bam = w.bam(reads);
    const std::string r = std::string(1, w.ref()[size_t(mixed)]);
    const std::string c = std::string(1, w.otherBase(mixed));
    auto line = [](int pos, const std::string& ref, const std::string& alts) {
        return "ctg\t" + std::to_string(pos + 1) + "\t.\t" + ref + "\t" + alts + "\t.\tPASS\t.";
    };
    const std::string act = w.bases(snp - 1, 3);
    const std::string agt = act.substr(0, 1) + alt + act.substr(2);
    const std::string given =
        w.vcf({line(snp - 1, act, agt), line(mixed, r, c + "," + r + "T")});
    ASSERT_EQ(w.run({bam}, "--var_type both --emit_mode all --given " + given).status, 0);
    EXPECT_EQ(w.records("%POS %REF %ALT\\n"),
              std::to_string(snp + 1) + " " + w.ref()[size_t(snp)] + " " + alt + "\n" +
                  std::to_string(mixed + 1) + " " + r + " " + c + "," + r + "T\n");
    // The trimmed SNP is the last given site of its window: it is called in variant mode too.
    const std::string snpOnly = w.vcf({line(snp - 1, act, agt)});
    ASSERT_EQ(w.run({bam}, "--given " + snpOnly).status, 0);
    EXPECT_EQ(w.records("%POS %REF %ALT\n"),
              std::to_string(snp + 1) + " " + w.ref()[size_t(snp)] + " " + alt + "\n");

    const std::string refBase(1, w.ref()[size_t(snp)]);
    struct Case {
        std::string ref, alt, expected;
    } const cases[] = {
        {refBase, std::string(1, char(alt + 32)), refBase + " " + alt + " 1/1\n"},
        {std::string(1, char(refBase[0] + 32)), std::string(1, alt), refBase + " " + alt + " 1/1\n"},
        {refBase, "N", refBase + " . .\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ref + ">" + k.alt);
        const std::string file = w.vcf({line(snp, k.ref, k.alt)});
        ASSERT_EQ(w.run({bam}, "--emit_mode all --given " + file).status, 0);
        EXPECT_EQ(w.records("%REF %ALT %QUAL\\n"),
                  k.expected.substr(0, k.expected.rfind(' ')) +
                      (k.alt == "N" ? " .\n" : " " + w.records("%QUAL\\n")));
    }
}

}  // namespace
