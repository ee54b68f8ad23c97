/*
 * Tests that merge the SAM header texts of several inputs into one ReadHeader. The checks cover
 * contigs joined in first-seen order with per-input tid maps, read groups and samples indexed by
 * first appearance, and @CO lines collapsed while unknown lines are kept. They also check that
 * input faults are gathered into one RuntimeError naming each input, that a record's RG tag is
 * looked up, that contigs are reordered against a reference, and that read-group modifiers rewrite
 * the header. Inputs come from HeaderInputs, which gives handles holding only header text, so no
 * file is read.
 */
#include <gtest/gtest.h>

#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecordOps.h"
#include "readdata/filter/ReadGroupModifier.h"
#include "readdata/reads/ReadHeader.h"
#include "readdata/reads/ReadHeaderTestSupport.h"
#include "support/LogLines.h"

using headertest::basicHeader;
using headertest::HeaderInputs;

namespace {

// The names come in merged order, so one vector comparison checks both the set of contigs and
// their order.
std::vector<std::string> contigNames(const ReadHeader& h) {
    std::vector<std::string> out;
    for (const Contig& c : h.contigs) out.push_back(c.name);
    return out;
}

// Builds the header, expecting success; what went to standard error goes to *err.
std::unique_ptr<ReadHeader> merge(const HeaderInputs& in,
                                  const std::vector<std::unique_ptr<ReadHeaderModifier>>* mods,
                                  std::string* err = nullptr) {
    // stderr is captured so that anything printed while building the header is reported with any
    // exception text.
    testing::internal::CaptureStderr();
    std::unique_ptr<ReadHeader> h;
    std::string what;
    try {
        h = std::make_unique<ReadHeader>(in.list(), mods);
    } catch (const Exception& e) {
        what = e.what();
    }
    std::string printed = testing::internal::GetCapturedStderr();
    // err receives the printed text followed by the exception message, when the caller asks for
    // it.
    if (err) *err = printed + what;
    EXPECT_TRUE(what.empty()) << printed << what;
    return h;
}

}  // namespace

// a.bam names chr1 and chr2, and b.bam names chr2 and chr3, so the merged order is chr1, chr2,
// chr3. inputTidOfContig is indexed by input and then by merged contig: for b.bam, chr1 is absent
// (-1), chr2 is its tid 0 and chr3 its tid 1. g3 shares s1 with g1, so its sample index is 0.
TEST(ReadHeaderTest, MergesContigsReadGroupsAndLines) {
    HeaderInputs in;
    in.add("a.bam", basicHeader("chr1:1000,chr2:500", "g1", "s1") +
                        "@RG\tID:g2\tSM:s2\tPG:bwa\tLB:l\n@CO\tsame\n@PG\tID:bwa\tPN:bwa\n");
    in.add("b.bam", basicHeader("chr2:500,chr3:300", "g3", "s1") + "@CO\tsame\n@XX\tfoo:1\n");
    auto h = merge(in, nullptr);
    ASSERT_TRUE(h);

    EXPECT_EQ((std::vector<std::string>{"chr1", "chr2", "chr3"}), contigNames(*h));
    EXPECT_EQ(300u, h->contigs[2].length);
    EXPECT_EQ((std::vector<int32_t>{-1, 0, 1}), h->inputTidOfContig[1]);
    EXPECT_EQ(1, h->translateTid(1, 0));
    EXPECT_EQ(-1, h->translateTid(1, 2));
    EXPECT_EQ(2, h->getContigId("chr3"));
    EXPECT_EQ(-1, h->getContigId("NO_COOR"));

    // Samples in order of first appearance; groups sharing SM share the index.
    ASSERT_EQ(3u, h->readGroups.size());
    EXPECT_STREQ("s1", h->samples[0]);
    EXPECT_STREQ("s2", h->samples[1]);
    EXPECT_EQ(0, h->readGroups[2].sampleIndex);
    const ReadGroupRecord& g2 = h->readGroups[1];
    EXPECT_STREQ("g2", g2.id);
    EXPECT_STREQ("l", g2.library);
    EXPECT_EQ(nullptr, g2.platform);
    EXPECT_EQ(h.get(), g2.owner);
    EXPECT_EQ(&h->contigs, g2.contigs);
    // The PG attribute of an @RG line goes; the rebuilt line lists ID first.
    EXPECT_EQ("@RG\tID:g2\tLB:l\tSM:s2", h->rgLines[1]);
    // The @CO line present in both inputs is kept once.
    EXPECT_EQ(std::vector<std::string>{"@CO\tsame"}, h->coLines);
    EXPECT_EQ(std::vector<std::string>{"@XX\tfoo:1"}, h->otherLines);
    // Only a.bam has a @PG line, so there is one entry, and its second member is 0, the index of
    // a.bam.
    ASSERT_EQ(1u, h->pgLinesByInput.size());
    EXPECT_EQ(0, h->pgLinesByInput[0].second);
}

// Each case merges two inputs and expects one RuntimeError. Its message starts with the fixed head
// line, followed by one line per fault that names the input at fault.
TEST(ReadHeaderTest, EveryFaultNamesItsInputInOneError) {
    struct Case {
        const char* what;
        std::string first, second;
        std::vector<std::string> details;
    };
    const std::string hd = "@HD\tVN:1.6\tSO:coordinate\n";
    const std::string rg = "@RG\tID:g\tSM:s\n";
    const std::vector<Case> cases = {
        {"contig length",
         basicHeader("chr1:1000"),
         basicHeader("chr1:1200"),
         {"Error: Incompatible contig length (chr1) among input BAM files: b.bam\n"}},
        {"unsorted and no @HD",
         "@HD\tVN:1.6\tSO:unsorted\n" + rg,
         rg,
         {"Error: BAM file a.bam is not sorted by coordinate\n",
          "Error: The header line (@HD) is missing in BAM file b.bam\n"}},
        {"no @RG, SQ without SN",
         hd + "@SQ\tM5:abc\tLN:5\n",
         hd + "@RG\tID:g\n",
         {"Error: There is no readgroup (@RG) in BAM file a.bam\n",
          "Error: BAM file a.bam does not have SN at one @SQ line\n",
          "Error: Readgroup g from BAM file b.bam has no SM tag\n"}},
        {"read group without ID",
         hd + "@RG\tSM:s\n",
         basicHeader(""),
         {"Error: Readgroup from a.bam does not have ID\n"}},
        {"checksums and assembly",
         hd + "@SQ\tSN:c\tLN:5\tM5:aa\tAH:x\n" + rg,
         hd + "@SQ\tSN:c\tLN:5\tM5:bb\n" + rg,
         {"Error: BAM file b.bam @SQ SN:c M5:bb does not match M5:aa from previous input "
          "files\n",
          "Error: Inconsistent AH tag in @SQ lines for SN:c in the input headers: b.bam\n"}},
        {"read groups disagree",
         hd + "@RG\tID:g\tSM:s\tLB:x\n",
         hd + "@RG\tID:g\tSM:s\tLB:y\n",
         {"Readgroup g with different attributes is present in multiple bam files: a.bam, "
          "b.bam.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderInputs in;
        in.add("a.bam", c.first);
        in.add("b.bam", c.second);
        testing::internal::CaptureStderr();
        std::string what;
        try {
            ReadHeader h(in.list(), nullptr);
        } catch (const RuntimeError& e) {
            what = e.what();
        }
        // Faults are gathered into the exception rather than printed, so nothing reaches stderr.
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        // The message starts as it always did and then lists every fault, one per line.
        const std::string head = "Error: Invalid input BAM files\n";
        EXPECT_EQ(0u, what.rfind(head, 0)) << what;
        size_t listed = head.size();
        for (const std::string& line : c.details) {
            EXPECT_NE(std::string::npos, what.find(line)) << what;
            // find and rfind agree only when the line occurs once.
            EXPECT_EQ(what.find(line), what.rfind(line)) << "listed twice: " << line;
            listed += line.size();
        }
        // The head plus the expected lines must add up to the whole message length, so no
        // unexpected fault can hide in it.
        EXPECT_EQ(listed, what.size()) << "nothing else is listed: " << what;
    }
}

// Identical read groups from two inputs become one record and one rebuilt @RG line.
TEST(ReadHeaderTest, SameReadGroupInTwoInputsIsOneRecord) {
    HeaderInputs in;
    in.add("a.bam", basicHeader("chr1:10", "g", "s"));
    in.add("b.bam", basicHeader("chr1:10", "g", "s"));
    auto h = merge(in, nullptr);
    ASSERT_TRUE(h);
    EXPECT_EQ(1u, h->readGroups.size());
    EXPECT_EQ(1u, h->rgLines.size());
}

TEST(ReadHeaderTest, ReadGroupOfARecord) {
    HeaderInputs in;
    in.add("a.bam", basicHeader("chr1:10", "g", "s"));
    auto h = merge(in, nullptr);
    ASSERT_TRUE(h);
    BamRecord* b = bam_alloc();
    ASSERT_EQ(0, bam_set_fields(b, "r1", 2, 0, 0, 0, 1, 60, 0, nullptr, -1, -1, 0, 0, nullptr,
                                nullptr, 0, nullptr));
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the
                // RuntimeError type.
                h->checkReadGroup(b, 0);
            } catch (const RuntimeError& e) {
                EXPECT_STREQ("Error: Read r1 from a.bam has no readgroup\n", e.what());
                throw;
            }
        },
        RuntimeError);
    // The length 2 covers "x" and its terminating zero.
    ASSERT_EQ(0, bam_aux_add(b, "RG", 'Z', 2, reinterpret_cast<const uint8_t*>("x")));
    try {
        h->checkReadGroup(b, 0);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ("Error: Read r1 from a.bam has a readgroup x not present in the BAM header\n",
                     e.what());
    }
    bam_aux_update(b, "RG", 'Z', 2, reinterpret_cast<const uint8_t*>("g"));
    // Once the tag names a group in the header, checkReadGroup returns that group's record instead
    // of throwing.
    EXPECT_EQ(&h->readGroups[0], h->checkReadGroup(b, 0));
    bam_free(b);
}

// Merging adds contigs in first-seen order, giving chr2, chr3, chr1. checkContigOrder returns 0,
// renumbers to the reference order and updates the tid maps. Read groups see the new order through
// their contigs pointer.
TEST(ReadHeaderTest, ContigOrderAgainstTheReference) {
    std::vector<Contig> reference = {{"chr1", 0, 1000}, {"chr2", 0, 500}, {"chr3", 0, 300}};
    {
        // Inputs that each follow the reference but first name chr2: renumbered to it.
        HeaderInputs in;
        in.add("a.bam", basicHeader("chr2:500,chr3:300"));
        in.add("b.bam", basicHeader("chr1:1000,chr3:300"));
        auto h = merge(in, nullptr);
        ASSERT_TRUE(h);
        EXPECT_EQ((std::vector<std::string>{"chr2", "chr3", "chr1"}), contigNames(*h));
        // checkContigOrder accepts the inputs here because each one lists its own contigs in
        // reference order.
        EXPECT_EQ(0, checkContigOrder(*h, reference));
        EXPECT_EQ((std::vector<std::string>{"chr1", "chr2", "chr3"}), contigNames(*h));
        EXPECT_EQ(0, h->getContigId("chr1"));
        EXPECT_EQ((std::vector<int32_t>{-1, 0, 1}), h->inputTidOfContig[0]);
        EXPECT_EQ(2, h->translateTid(1, 1));
        EXPECT_STREQ("chr1", h->readGroups[0].contigs->at(0).name);
    }
    struct Case {
        std::string contigs;
        std::string printed;
    };
    const std::vector<Case> bad = {
        {"chr2:500,chr1:1000",
         "Contigs in bam file a.bam are not in the same order as the reference contigs. The "
         "input bam file need be sorted in the reference order.\n"},
        {"chr1:1000,chrX:5",
         "Error: Contig chrX from the bam files is not present in the "
         "reference\n"},
        {"chr1:999",
         "Error: Contig chr1 has different size in the bam files than in the "
         "reference\n"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.contigs);
        HeaderInputs in;
        in.add("a.bam", basicHeader(c.contigs));
        auto h = merge(in, nullptr);
        ASSERT_TRUE(h);
        std::vector<std::string> before = contigNames(*h);
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, checkContigOrder(*h, reference));
        EXPECT_EQ(c.printed, hxtest::logMessages(testing::internal::GetCapturedStderr()));
        // Only the faults whose message starts with "Error:" are checked to leave the contig order
        // unchanged. The order message is checked for its text only.
        if (c.printed.rfind("Error:", 0) == 0) {
            EXPECT_EQ(before, contigNames(*h));
        }
    }
}

TEST(ReadHeaderTest, ReplaceReadGroupRewritesTheHeader) {
    HeaderInputs in;
    in.add("a.bam", basicHeader("chr1:10", "old", "s"));
    in.add("b.bam", basicHeader("chr1:10", "", ""));
    std::vector<std::unique_ptr<ReadHeaderModifier>> mods;
    // The modifier applies to input 0 and renames read group old to new with new attributes.
    mods.push_back(std::make_unique<ReadGroupModifier>("old=ID:new\\tSM:t\\tLB:x", 0));
    // An empty old ID adds a read group to an input that has none.
    mods.push_back(std::make_unique<ReadGroupModifier>("=ID:added\\tSM:u", 1));
    auto h = merge(in, &mods);
    ASSERT_TRUE(h);
    // The rebuilt line puts LB before SM, not in the order the modifier text gave them.
    EXPECT_EQ((std::vector<std::string>{"@RG\tID:new\tLB:x\tSM:t", "@RG\tID:added\tSM:u"}),
              h->rgLines);
    // The old ID is gone from the index once it has been replaced.
    EXPECT_EQ(0u, h->readGroupIndex.count("old"));
    EXPECT_STREQ("u", h->readGroups[1].sample);
}
