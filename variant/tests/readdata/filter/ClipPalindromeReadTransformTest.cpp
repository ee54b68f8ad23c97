// The palindrome clipping transform: which reads qualify and where their reference window
// lies, which are clipped and what the clipped read holds, its parameters, and a real BAM
// file clipped against its reference.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamCigar.h"
#include "readdata/bam/BamFileRecords.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/filter/ClipPalindromeReadTransform.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/reads/ReadTestReads.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

// Paired and proper-pair flags; every qualifying read in these tests carries both.
constexpr uint32_t kProper = BAM_FPAIRED | BAM_FPROPER_PAIR;

// Complement of one upper-case base. Anything else, N included, maps to N, so a reference N
// written into a read stays N.
char complement(char c) {
    switch (c) {
        case 'A':
            return 'T';
        case 'C':
            return 'G';
        case 'G':
            return 'C';
        case 'T':
            return 'A';
        default:
            return 'N';
    }
}

// A reference of chr1 (2000 bases, N at 1130) and chr2 (1500 bases); reads are placed over
// chr1, chr2 and chrX, which the reference lacks.
class ClipPalindromeTest : public ::testing::Test {
protected:
    ClipPalindromeTest() {
        // Seed 7 makes the same chr1 and chr2 in every fixture, so the palindromes built from chr1
        // are reproducible.
        std::mt19937 rng(7);
        for (std::string* seq : {&chr1, &chr2}) {
            for (size_t i = 0; i < (seq == &chr1 ? 2000u : 1500u); ++i) *seq += "ACGT"[rng() % 4];
        }
        // A known N inside the forward read's window [1125, 1140) lets the "N opposite N" case
        // test how N is compared.
        chr1[1130] = 'N';
        const std::string fasta = dir.file("ref.fa");
        hxtest::writeFile(fasta, ">chr1\n" + chr1 + "\n>chr2\n" + chr2 + "\n");
        // Each contig is one line: chr1's bases start at byte 6, after ">chr1\n", and chr2's at 6
        // + 2001 + 6 = 2013.
        hxtest::writeFile(fasta + ".fai",
                          "chr1\t2000\t6\t2000\t2001\nchr2\t1500\t2013\t1500\t1501\n");
        reference = std::make_unique<FAHandle>(fasta);
        group.id = "grp";
        // Reads made from this group resolve their tid through these three contigs, chrX included.
        group.contigs = &contigs;
    }

    std::unique_ptr<ClipPalindromeReadTransform> makeTransform(const char* params = nullptr) {
        auto t = std::make_unique<ClipPalindromeReadTransform>("clip");
        // A null parameter string leaves the defaults, which the Parameters test shows to be 5 and
        // 0.9.
        EXPECT_TRUE(t->parse(params));
        EXPECT_TRUE(t->init(nullptr, reference.get(), nullptr));
        return t;
    }

    // Bases whose compared end, read backwards and complemented, equals the reference
    // window [start, start + compared) of chr1, except for `mismatches` of them; every
    // base has its own quality, and BI / BD tags run alongside.
    bamtest::Fields palindromic(bamtest::Fields f, int64_t start, int compared, bool atStart,
                                int mismatches) const {
        const int len = int(f.seq.size());
        // Read index i goes backwards from last, so the compared bases are the reverse complement
        // of the window. With atStart they fill read[0, compared); otherwise they fill the read's
        // last compared bases.
        const int last = atStart ? compared - 1 : len - 1;
        for (int i = 0; i < compared; ++i) {
            char& base = f.seq[size_t(last - i)];
            // The palindrome is always taken from chr1, whatever tid the read has; that is why the
            // chr2 and chrX reads never clip.
            base = complement(chr1[size_t(start + i)]);
            // The first `mismatches` window bases get a base that cannot equal their complement: A
            // becomes C, and everything else, N included, becomes A.
            if (i < mismatches) base = base == 'A' ? 'C' : 'A';
        }
        f.qual.clear();
        std::string bi, bd;
        for (int i = 0; i < len; ++i) {
            // Qualities and BI/BD letters all differ by position, so a shift in the clipped copy
            // shows up as a mismatch.
            f.qual += char('!' + i % 60);
            bi += char('A' + i % 26);
            bd += char('a' + i % 26);
        }
        f.aux = bamtest::Aux().str("BI", 'Z', bi).str("RG", 'Z', "grp").str("BD", 'Z', bd).data();
        return f;
    }

    std::unique_ptr<BAMRead> read(const bamtest::Fields& f, size_t extraRoom = 0) const {
        // extraRoom asks makeRead for that many spare bytes beyond the record's data.
        return makeRead(f, &group, extraRoom);
    }

    hxtest::TempDir dir;
    std::string chr1, chr2;
    std::vector<Contig> contigs{{"chr1", 0, 2000}, {"chr2", 0, 1500}, {"chrX", 0, 3000}};
    ReadGroupRecord group;
    std::unique_ptr<FAHandle> reference;
};

// A forward read at 1000, its reverse mate at 1040 and a fragment of 140 bases.
bamtest::Fields forwardRead(const std::string& cigar = "10S90M") {
    // The fragment runs from 1000 to 1000 + 140 = 1140, and the leading 10S is the part that may
    // be clipped.
    bamtest::Fields f = fields(cigar, 1000);
    f.flag = kProper | BAM_FREAD1 | BAM_FMREVERSE;
    f.mtid = 0;
    f.mpos = 1040;
    f.isize = 140;
    return f;
}

// A reverse read at 1060 whose forward mate starts at 1012.
bamtest::Fields reverseRead(const std::string& cigar = "92M8S") {
    // The fragment starts at the mate's 1012. The read ends at 1060 + 92 = 1152, and its trailing
    // 8S is the part that may be clipped.
    bamtest::Fields f = fields(cigar, 1060);
    f.flag = kProper | BAM_FREAD2 | BAM_FREVERSE;
    f.mtid = 0;
    f.mpos = 1012;
    f.isize = -140;
    return f;
}

TEST_F(ClipPalindromeTest, WindowsOfQualifyingReads) {
    struct Case {
        const char* label;
        bamtest::Fields fields;
        int64_t start, end;
        int clip, compared;
    };
    bamtest::Fields shortRead = forwardRead("10S2M");
    // The expected windows fit compared = clip + min_palindrome_size (default 5), capped at the
    // read length. A forward window ends at pos + isize: 10 + 5 = 15 gives [1125, 1140). A reverse
    // window starts at mpos: 8 + 5 = 13 gives [1012, 1025). "10S2M" has only 12 bases, so compared
    // is 12.
    const Case cases[] = {
        {"forward", forwardRead(), 1125, 1140, 10, 15},
        {"reverse", reverseRead(), 1012, 1025, 8, 13},
        {"insertion", forwardRead("3I97M"), 1132, 1140, 3, 8},
        {"clip and size pass the read", shortRead, 1128, 1140, 10, 12},
    };
    std::unique_ptr<ClipPalindromeReadTransform> t = makeTransform();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PalindromeWindow w;
        ASSERT_TRUE(t->palindromeWindow(*read(c.fields), w));
        EXPECT_EQ(w.start, c.start);
        EXPECT_EQ(w.end, c.end);
        EXPECT_EQ(w.clip, c.clip);
        EXPECT_EQ(w.compared, c.compared);
    }
    // A longer palindrome widens the window away from the anchor.
    std::unique_ptr<ClipPalindromeReadTransform> wide = makeTransform("min_palindrome_size=7");
    PalindromeWindow w;
    // 10 + 7 = 17, so the forward window now starts at 1140 - 17 = 1123, and the reverse one ends
    // at 1012 + 8 + 7 = 1027.
    ASSERT_TRUE(wide->palindromeWindow(*read(forwardRead()), w));
    EXPECT_EQ(w.start, 1123);
    EXPECT_EQ(w.compared, 17);
    ASSERT_TRUE(wide->palindromeWindow(*read(reverseRead()), w));
    EXPECT_EQ(w.end, 1027);
}

TEST_F(ClipPalindromeTest, ClipsPalindromicEndsOfProperPairsOnly) {
    struct Case {
        const char* label;
        bamtest::Fields fields;  // before the palindrome is written into it
        int64_t windowStart;
        int compared;
        bool atStart;
        int mismatches;
        const char* params;
        const char* cigar;  // after the transform; null: unchanged
    };
    auto with = [](bamtest::Fields f, auto change) {
        change(f);
        return f;
    };
    const bamtest::Fields fwd = forwardRead(), rev = reverseRead();
    // With the default 0.9, 14 of 15 (0.93) clips, while 13 of 15 (0.87) and 11 of 13 (0.85) do
    // not. A clipped read keeps its aligned part; its soft clip becomes a hard clip.
    const Case cases[] = {
        {"forward, all match", fwd, 1125, 15, true, 0, nullptr, "10H90M"},
        {"14 of 15", fwd, 1125, 15, true, 1, nullptr, "10H90M"},
        {"13 of 15", fwd, 1125, 15, true, 2, nullptr, nullptr},
        {"reverse", rev, 1012, 13, false, 0, nullptr, "92M8H"},
        {"reverse, 11 of 13", rev, 1012, 13, false, 2, nullptr, nullptr},
        {"insertion", forwardRead("3I97M"), 1132, 8, true, 0, nullptr, "3H97M"},
        {"short read", forwardRead("10S2M"), 1128, 12, true, 0, nullptr, "10H2M"},
        // A reference N opposite a read N matches.
        {"N opposite N", fwd, 1125, 15, true, 0, "min_match_fraction=1", "10H90M"},
        {"no match needed", fwd, 1125, 15, true, 15, "min_match_fraction=0", "10H90M"},
        {"hard clip first", forwardRead("5H3S92M"), 1133, 8, true, 0, "min_match_fraction=0",
         nullptr},
        {"unpaired", with(fwd, [](auto& f) { f.flag &= ~kProper; }), 1125, 15, true, 0, nullptr,
         nullptr},
        {"improper", with(fwd, [](auto& f) { f.flag &= ~BAM_FPROPER_PAIR; }), 1125, 15, true, 0,
         nullptr, nullptr},
        {"same strand", with(fwd, [](auto& f) { f.flag &= ~BAM_FMREVERSE; }), 1125, 15, true, 0,
         nullptr, nullptr},
        {"mate unmapped", with(fwd, [](auto& f) { f.flag |= BAM_FMUNMAP; }), 1125, 15, true, 0,
         nullptr, nullptr},
        {"no template length", with(fwd, [](auto& f) { f.isize = 0; }), 1125, 15, true, 0,
         "min_match_fraction=0", nullptr},
        {"mate before the fragment", with(fwd, [](auto& f) { f.mpos = 850; }), 1125, 15, true, 0,
         nullptr, nullptr},
        {"window before the read",
         with(fwd,
              [](auto& f) {
                  // Fragment end 1010 minus 15 puts the window at 995, before the read's start at
                  // 1000.
                  f.isize = 10;
                  f.mpos = 995;
              }),
         995, 15, true, 0, "min_match_fraction=0", nullptr},
        {"window past the read end", with(rev, [](auto& f) { f.mpos = 1150; }), 1150, 13, false, 0,
         "min_match_fraction=0", nullptr},
        {"window past the contig", with(fwd, [](auto& f) { f.isize = 1001; }), 1985, 15, true, 0,
         "min_match_fraction=0", nullptr},
        {"contig not in the reference", with(fwd, [](auto& f) { f.tid = f.mtid = 2; }), 1125, 15,
         true, 0, "min_match_fraction=0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<ClipPalindromeReadTransform> t = makeTransform(c.params);
        const bamtest::Fields f =
            palindromic(c.fields, c.windowStart, c.compared, c.atStart, c.mismatches);
        // The input gets 24 spare bytes, checked on the clipped copy below.
        std::unique_ptr<BAMRead> in = read(f, 24);
        // A marker value that the clipped read must carry over.
        in->inputIndex = 2;
        std::unique_ptr<Read> out(t->apply(in.get()));
        ASSERT_NE(out, nullptr);
        if (!c.cigar) {
            EXPECT_EQ(out.get(), in.get());
            // An unchanged read is returned as the same pointer, which `in` already owns;
            // releasing it here avoids a double delete.
            out.release();
            continue;
        }
        ASSERT_NE(out.get(), in.get());
        auto& clipped = dynamic_cast<BAMRead&>(*out);
        const int clip = in->len - clipped.len;
        // For a clip at the start, the kept bases begin after the clip; for a clip at the end,
        // they begin at 0.
        const size_t from = c.atStart ? size_t(clip) : 0;
        const size_t keep = size_t(clipped.len);
        EXPECT_EQ(clipped.getCigarString(), c.cigar);
        EXPECT_EQ(std::string(clipped.getBases(), keep), f.seq.substr(from, keep));
        std::string quals;
        // Qualities are stored as raw Phred values, so adding 33 gives back the '!'-based text
        // they were built from.
        for (size_t i = 0; i < keep; ++i) quals += char(clipped.getQuals()[i] + 33);
        EXPECT_EQ(quals, f.qual.substr(from, keep));
        ASSERT_NE(clipped.getInsQuals(), nullptr);
        // The BI and BD tags must be cut at the same place as the bases.
        EXPECT_EQ(std::string(clipped.getInsQuals()), std::string(in->getInsQuals() + from, keep));
        EXPECT_EQ(std::string(clipped.getDelQuals()), std::string(in->getDelQuals() + from, keep));
        EXPECT_STREQ(bam_aux_as_string(bam_aux_find(&clipped.bam, "RG")), "grp");
        EXPECT_STREQ(clipped.name, in->name);
        EXPECT_EQ(clipped.flagWord(), in->flagWord());
        EXPECT_EQ(clipped.tid, in->tid);
        EXPECT_EQ(clipped.pos, in->pos);
        // Clipping removes only unaligned bases, so position, end and mate fields are unchanged.
        EXPECT_EQ(clipped.end, in->end);
        EXPECT_EQ(clipped.mapq, in->mapq);
        EXPECT_EQ(clipped.mtid, in->mtid);
        EXPECT_EQ(clipped.mpos, in->mpos);
        EXPECT_EQ(clipped.isize, in->isize);
        EXPECT_EQ(clipped.readGroup, in->readGroup);
        EXPECT_EQ(clipped.inputIndex, 2);
        // Spare room in the clipped record, less its kept length, must equal the 24 bytes asked
        // for on input.
        EXPECT_EQ(clipped.bam.m_data - clipped.bam.data_len - clipped.len, 24);
    }
}

TEST_F(ClipPalindromeTest, ReadsInTurnThroughOneWindowCacheAndClones) {
    // Windows inside the last one, on another contig, unknown contigs and back again.
    struct Step {
        bamtest::Fields fields;
        int64_t windowStart;
        int compared;
        bool atStart;
        const char* cigar;
    };
    auto onChr2 = [](bamtest::Fields f) {
        f.tid = f.mtid = 1;
        return f;
    };
    auto onChrX = [](bamtest::Fields f) {
        f.tid = f.mtid = 2;
        return f;
    };
    const Step steps[] = {
        {forwardRead(), 1125, 15, true, "10H90M"},
        {forwardRead("10S2M"), 1128, 12, true, "10H2M"},
        {forwardRead("3I97M"), 1132, 8, true, "3H97M"},
        {onChr2(forwardRead()), 1125, 15, true, nullptr},  // chr1's bases do not fit chr2
        {onChrX(forwardRead()), 1125, 15, true, nullptr},
        {forwardRead("3I97M"), 1132, 8, true, "3H97M"},
        {reverseRead(), 1012, 13, false, "92M8H"},
    };
    // The first transform is cloned onto a second reference handle and then destroyed, so the
    // clone must work without its source.
    std::unique_ptr<ClipPalindromeReadTransform> first = makeTransform("min_palindrome_size=5");
    std::unique_ptr<FAHandle> otherReference = reference->clone();
    std::unique_ptr<ReadFilter> clone = first->clone(otherReference.get());
    first.reset();
    for (int pass = 0; pass < 2; ++pass) {
        std::unique_ptr<ReadFilter> fresh = makeTransform();
        // Pass 0 runs a new transform and pass 1 runs the clone; both must give the same results
        // for every step.
        ReadFilter& t = pass == 0 ? *fresh : *clone;
        SCOPED_TRACE(pass == 0 ? "filter" : "clone");
        for (const Step& s : steps) {
            std::unique_ptr<BAMRead> in =
                read(palindromic(s.fields, s.windowStart, s.compared, s.atStart, 0));
            std::unique_ptr<Read> out(t.apply(in.get()));
            if (!s.cigar) {
                EXPECT_EQ(out.release(), in.get());
                continue;
            }
            ASSERT_NE(out.get(), in.get());
            EXPECT_EQ(out->getCigarString(), s.cigar);
        }
    }
}

TEST_F(ClipPalindromeTest, Parameters) {
    struct Case {
        const char* params;
        bool ok;
        int32_t size;
        double fraction;
        const char* messages;
    };
    // A failed parse leaves the defaults in place, except for options that did parse: in the last
    // case min_match_fraction becomes 0.5. For a repeated key the last value wins, and hex such as
    // 0x10 is accepted.
    const Case cases[] = {
        {nullptr, true, 5, 0.9, ""},
        {"", true, 5, 0.9, ""},
        {"min_palindrome_size=7,min_match_fraction=0.5", true, 7, 0.5, ""},
        {"min_palindrome_size=0x10,min_palindrome_size=3", true, 3, 0.9, ""},
        {"min_palindrome_size=2147483647,min_match_fraction=1", true, 2147483647, 1, ""},
        {"min_palindrome_size=12abc", false, 5, 0.9,
         "clip: Invalid min_palindrome_size value 12abc\n"},
        {"min_palindrome_size=-0x10", false, 5, 0.9,
         "clip: min_palindrome_size val -0x10 is out of range [2, 2147483647]\n"},
        {"min_match_fraction=0.5x", false, 5, 0.9, "clip: Invalid min_match_fraction value 0.5x\n"},
        {"min_match_fraction=nan", false, 5, 0.9, "clip: Invalid min_match_fraction value nan\n"},
        {"min_palindrome_size=1", false, 5, 0.9,
         "clip: min_palindrome_size val 1 is out of range [2, 2147483647]\n"},
        {"min_palindrome_size=99999999999999999999", false, 5, 0.9,
         "clip: min_palindrome_size val 99999999999999999999 is out of range [2, 2147483647]\n"},
        {"min_palindrome_size=x", false, 5, 0.9, "clip: Invalid min_palindrome_size value x\n"},
        {"min_match_fraction=1.5", false, 5, 0.9,
         "clip: min_match_fraction val 1.5 is out of range [0, 1]\n"},
        {"min_match_fraction=", false, 5, 0.9, "clip: Invalid min_match_fraction value \n"},
        // Keys in byte order, every fault reported.
        {"zeta=1,min_palindrome_size=1,,min_match_fraction=0.5", false, 5, 0.5,
         "clip: Unknown option \n"
         "clip: min_palindrome_size val 1 is out of range [2, 2147483647]\n"
         "clip: Unknown option zeta\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params ? c.params : "(null)");
        ClipPalindromeReadTransform t("clip");
        testing::internal::CaptureStderr();
        EXPECT_EQ(t.parse(c.params), c.ok);
        EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()), c.messages);
        EXPECT_EQ(t.minPalindromeSize(), c.size);
        EXPECT_EQ(t.minMatchFraction(), c.fraction);
    }
    // An out-of-range parameter makes createReadFilter return null.
    EXPECT_EQ(createReadFilter("ClipPalindromeReadTransform,min_match_fraction=2"), nullptr);
}

TEST_F(ClipPalindromeTest, RegistrationHelpAndReference) {
    std::unique_ptr<ReadFilter> t =
        createReadFilter("ClipPalindromeReadTransform,min_palindrome_size=5");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "ClipPalindromeReadTransform");
    testing::internal::CaptureStderr();
    // Without a reference, init fails and logs the reason.
    EXPECT_FALSE(t->init(nullptr, nullptr, nullptr));
    EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()),
              "ClipPalindromeReadTransform: requires reference\n");
    EXPECT_TRUE(t->init(nullptr, reference.get(), nullptr));

    ReadFilterBuilder* builder = findReadFilterBuilder("ClipPalindromeReadTransform");
    ASSERT_NE(builder, nullptr);
    // The builder is found by name but reports itself as not listed.
    EXPECT_FALSE(builder->listed());
    testing::internal::CaptureStderr();
    builder->help("ClipPalindromeReadTransform");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ClipPalindromeReadTransform option:\n\n"
              "  --read_filter ClipPalindromeReadTransform,"
              "min_palindrome_size=INT,min_match_fraction=FLOAT\n\n");
}

// Every read of SIM001.bam against its reference, clipping whatever qualifies: a clipped
// read is the input without its clipped bases, well formed, over the same reference span.
TEST(ClipPalindromeRealReads, ClippedReadsStayWellFormed) {
    BamFileRecords file;
    readBamFile(hxtest::dataPath("sim/SIM001.bam"), file);
    FAHandle reference(hxtest::dataPath("sim/ref.fa"));
    std::unique_ptr<ReadFilter> clipAll =
        createReadFilter("ClipPalindromeReadTransform,min_match_fraction=0");
    ASSERT_NE(clipAll, nullptr);
    ASSERT_TRUE(clipAll->init(nullptr, &reference, nullptr));

    size_t clippedReads = 0;
    for (const bamtest::RecordPtr& record : file.records) {
        // Each record is wrapped with no spare room.
        BAMRead in(record.get(), &file.group, 0);
        std::unique_ptr<Read> out(clipAll->apply(&in));
        if (out.get() == &in) {
            out.release();
            continue;
        }
        ++clippedReads;
        SCOPED_TRACE(std::string(in.name) + " " + in.getCigarString());
        auto& clipped = dynamic_cast<BAMRead&>(*out);
        // A positive isize marks the read that opens the fragment; its clip is its first CIGAR op,
        // otherwise its last.
        const bool atStart = in.isize > 0;
        const uint32_t op = in.cigar[atStart ? 0 : in.nCigar - 1];
        const int clip = int(bam_cigar_oplen(op));
        ASSERT_EQ(clipped.len, in.len - clip);
        const std::string bases(in.getBases(), size_t(in.len));
        EXPECT_EQ(std::string(clipped.getBases(), size_t(clipped.len)),
                  bases.substr(atStart ? size_t(clip) : 0, size_t(clipped.len)));
        // The clipped CIGAR must still account for exactly the remaining bases.
        EXPECT_EQ(bam_cigar_qlen(&clipped.bam, clipped.cigar), clipped.len);
        EXPECT_EQ(clipped.end, in.end);
        // Clipping must leave the read's own flags unchanged.
        EXPECT_EQ(clipped.ownFlags, in.ownFlags);
    }
    // The file's reads that qualify, counted from their SAM text.
    EXPECT_EQ(clippedReads, 12u);
}

}  // namespace
