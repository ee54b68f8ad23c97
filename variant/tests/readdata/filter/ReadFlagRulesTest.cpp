// Drop/pass rules on read flags: AlgoFlagFilterModifier, the read_flag_mask parser, the
// flag tokens and the flag table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/Exception.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/filter/ReadFlagNames.h"
#include "readdata/filter/ReadFlagRules.h"
#include "readdata/reads/ReadTestReads.h"
#include "support/LogLines.h"

using namespace bamtest;
using namespace readtest;

namespace {

// A mapped read with the flag; paired reads have their mate mapped on the same contig
// unless mateContig says otherwise.
std::unique_ptr<BAMRead> flagged(uint32_t flag, int32_t mateContig = 0) {
    // mtid is set even on unpaired reads. Only paired reads with a mateContig other than 0 get the
    // badmate bit, as the check after the first case list shows.
    Fields f = fields("10M", 100);
    f.flag = flag;
    f.mtid = mateContig;
    f.mpos = 300;
    return makeRead(f);
}

// AlgoFlagFilterModifier applies drop and pass items in order, and the later item wins for a read
// both cover: drop=DUP,pass=DUP keeps a duplicate, while the reverse drops it. With no items every
// read is kept. drop=all, like 4095 (0xfff, the twelve table flags), drops a read unless a pass
// flag is set, even a read with no bits. Flag names ignore case, and flags may also be numbers.
TEST(ReadFlagRulesTest, ModifierPassesAndDropsByRulesInOrder) {
    struct Case {
        const char* text;
        uint32_t flag;
        bool kept;
    };
    const Case cases[] = {
        {"AlgoFlagFilterModifier", BAM_FDUP | BAM_FUNMAP, true},
        {"AlgoFlagFilterModifier,", BAM_FDUP, true},
        {"AlgoFlagFilterModifier,drop=DUP+QCFAIL", BAM_FDUP, false},
        {"AlgoFlagFilterModifier,drop=DUP+QCFAIL", BAM_FQCFAIL | BAM_FPAIRED, false},
        {"AlgoFlagFilterModifier,drop=DUP+QCFAIL", BAM_FPAIRED, true},
        {"AlgoFlagFilterModifier,drop=DUP+QCFAIL", 0, true},
        {"AlgoFlagFilterModifier,drop=dup", BAM_FDUP, false},
        {"AlgoFlagFilterModifier,drop=DUP+", BAM_FDUP, false},  // trailing "+" adds nothing
        {"AlgoFlagFilterModifier,drop=0x400", BAM_FDUP, false},
        {"AlgoFlagFilterModifier,drop=DUP,pass=DUP", BAM_FDUP, true},
        {"AlgoFlagFilterModifier,pass=DUP,drop=DUP", BAM_FDUP, false},
        {"AlgoFlagFilterModifier,drop=all,pass=PAIRED", BAM_FPAIRED, true},
        {"AlgoFlagFilterModifier,drop=all,pass=PAIRED", BAM_FPAIRED | BAM_FDUP, true},
        {"AlgoFlagFilterModifier,drop=all,pass=PAIRED", BAM_FDUP, false},
        {"AlgoFlagFilterModifier,drop=all,pass=PAIRED", 0, false},
        {"AlgoFlagFilterModifier,drop=4095,pass=READ1", BAM_FREAD1, true},  // 4095 is "all"
        {"AlgoFlagFilterModifier,drop=4095,pass=READ1", BAM_FREAD2, false},
        {"AlgoFlagFilterModifier,drop=DUP,pass=all", BAM_FDUP, true},
        {"AlgoFlagFilterModifier,drop=all,pass=PAIRED,drop=PAIRED", BAM_FPAIRED, false},
        // Own bits are not part of the rules: 0x10000 gives an empty set.
        {"AlgoFlagFilterModifier,drop=0x10000", BAM_FPAIRED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " flag " + std::to_string(c.flag));
        std::unique_ptr<ReadFilter> filter = createReadFilter(c.text);
        ASSERT_NE(filter, nullptr);
        std::unique_ptr<BAMRead> read = flagged(c.flag);
        EXPECT_EQ(filter->apply(read.get()), c.kept ? read.get() : nullptr);
        // The clone is built and applied in one expression and must reach the same decision on the
        // same read.
        EXPECT_EQ(filter->clone(nullptr)->apply(read.get()), c.kept ? read.get() : nullptr);
    }
    // A read carrying only an own bit (badmate) is kept when drop mode lists no own bits.
    std::unique_ptr<ReadFilter> filter = createReadFilter("AlgoFlagFilterModifier,drop=0x10000");
    // mateContig 1 puts the mate on another contig, which sets BAM_FBADMATE. The ASSERT checks
    // that premise before the drop rule is tried.
    std::unique_ptr<BAMRead> badmate = flagged(BAM_FPAIRED, 1);
    ASSERT_TRUE(badmate->flagWord() & BAM_FBADMATE);
    EXPECT_EQ(filter->apply(badmate.get()), badmate.get());
}

// Each fault is printed with the filter's given name (F here) as prefix, one line per fault in
// item order, and parse returns false. "all" must stand alone and is accepted only in lower case.
// An item without = or with nothing after it is empty, and a leading + yields an empty flag token.
TEST(ReadFlagRulesTest, RuleFaultsPrintOneLineEachAndCreateNothing) {
    struct Case {
        const char* params;
        const char* err;
    };
    const Case cases[] = {
        {"drop=all+DUP", "F: \"all\" cannot be combined with other flags with \"+\"\n"},
        {"pass=DUP+all+all",
         "F: \"all\" cannot be combined with other flags with \"+\"\n"
         "F: \"all\" cannot be combined with other flags with \"+\"\n"},
        {"keep=DUP", "F: Unknown option keep\n"},
        {"Drop=DUP", "F: Unknown option Drop\n"},
        {"drop=ALL", "F: Unknown bam flag value ALL\n"},  // "all" only in lower case
        {"drop=", "F: Empty drop\n"},
        {"pass", "F: Empty pass\n"},
        {"drop=+DUP", "F: Unknown bam flag value \n"},
        {"drop=-1", "F: Unknown bam flag value -1\n"},
        {"drop=0x80000000", "F: Unknown bam flag value 0x80000000\n"},
        {"drop=BOGUS,keep=1,pass=",
         "F: Unknown bam flag value BOGUS\nF: Unknown option keep\n"
         "F: Empty pass\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        AlgoFlagFilterModifier filter("F");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(filter.parse(c.params));
        EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()), c.err);
    }
    // Through the registry the prefix is the registered name, and the faulty text gives no filter.
    testing::internal::CaptureStderr();
    EXPECT_EQ(createReadFilter("AlgoFlagFilterModifier,drop=all+DUP"), nullptr);
    EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()),
              "AlgoFlagFilterModifier: \"all\" cannot be combined with other flags with \"+\"\n");
}

// parseReadFlagMask starts from the default mask: pass clears the named bits and drop sets them.
// For example, 0x704 with pass=DUP loses 0x400 and becomes 0x304, while drop=READ2+MUNMAP adds
// 0x88 and gives 0x78c. Bits in fixedBits keep their default state, and null or empty text returns
// the default unchanged. pass=all clears every bit, own bits such as 0x20000 included, except
// fixed ones.
TEST(ReadFlagRulesTest, ReadFlagMaskOption) {
    struct Case {
        uint32_t defaultMask;
        const char* text;
        uint32_t fixedBits;
        uint32_t mask;
    };
    // In drop mode the result is the twelve table bits minus the pass flags, and own bits are
    // lost. 0x20704 with drop=all,pass=PAIRED+READ1 gives 0xfff without 0x41, that is 0xfbe. A
    // fixed bit still keeps its default, so UNMAP (0x4) stays set in 0xfff although pass names it.
    const Case cases[] = {
        {0x704, nullptr, 0, 0x704},
        {0x704, "", 0, 0x704},
        {0x704, "pass=DUP", 0, 0x304},
        {0x704, "drop=READ2+MUNMAP", 0, 0x78c},
        {0x704, "pass=DUP", 0x400, 0x704},  // a fixed bit keeps its default
        {0x704, "pass=all", 0x4, 0x4},
        {0x704, "pass=all", 0, 0},
        {0x20704, "pass=all", 0x20000, 0x20000},  // own bits too
        {0x20704, "drop=DUP", 0, 0x20704},
        // Drop mode: every named flag not let through is dropped.
        {0, "drop=all,pass=PAIRED", 0, 0xffe},
        {0x20704, "drop=all,pass=PAIRED+READ1", 0, 0xfbe},
        {0x704, "drop=all,pass=PAIRED", 0x4, 0xffe},
        {0x704, "drop=all,pass=UNMAP", 0x4, 0xfff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(parseReadFlagMask(c.defaultMask, c.text, c.fixedBits), c.mask);
    }

    // Faulty text has each fault logged with the read_flag_mask prefix, then an InvalidArgument is
    // thrown that quotes the whole text.
    testing::internal::CaptureStderr();
    try {
        parseReadFlagMask(0x704, "drop=,keep=DUP", 0);
        ADD_FAILURE() << "no exception";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Error: read_flag_mask: Invalid value \"drop=,keep=DUP\"\n");
    }
    EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()),
              "read_flag_mask: Empty drop\nread_flag_mask: Unknown option keep\n");
}

TEST(ReadFlagRulesTest, PrintReadFlagMaskShowsTheMaskAsLetters) {
    // While PRINT_READ_FLAG_MASK is set, each call logs the resulting mask as one character per
    // bit, highest bit first, a letter for a set bit and - for a clear one. For 0x704 that gives
    // d, q, s and u at the DUP, QCFAIL, SECONDARY and UNMAP places. The second mask holds a bit
    // above the table flags, so its line is longer.
    ASSERT_EQ(setenv("PRINT_READ_FLAG_MASK", "", 1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(parseReadFlagMask(0x704, nullptr, 0), 0x704u);
    EXPECT_EQ(parseReadFlagMask(0x20704, "pass=QCFAIL", 0), 0x20504u);
    const std::string err = testing::internal::GetCapturedStderr();
    // The variable is removed right after capture, and the last call shows that without it nothing
    // is logged.
    unsetenv("PRINT_READ_FLAG_MASK");
    EXPECT_EQ(err, "read_flag_mask: -dqs-----u--\nread_flag_mask: -----M------d-s-----u--\n");

    testing::internal::CaptureStderr();
    parseReadFlagMask(0x704, nullptr, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// parseFlagValue reads a table name in any case, or a number in decimal, hex or octal (02000 is
// 0x400). It returns -1 for anything else, "all" included. 0x80000000 comes back as INT32_MIN, a
// negative value, which the drop rule reports as unknown.
TEST(ReadFlagRulesTest, FlagTokens) {
    struct Case {
        const char* token;
        int32_t value;
    };
    const Case cases[] = {
        {"DUP", 0x400},       {"supplementary", 0x800},
        {"Proper_Pair", 0x2}, {"1024", 0x400},
        {"0x400", 0x400},     {"02000", 0x400},
        {"0x10000", 0x10000}, {"12abc", -1},
        {"DUPS", -1},         {"", -1},
        {"all", -1},          {"0x80000000", INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(parseFlagValue(c.token), c.value);
    }

    // parseFlagCombination ORs the tokens into flags, replacing the old value: PAIRED 0x1,
    // proper_pair 0x2 and 0x400 give 0x403, and empty text gives 0.
    uint32_t flags = 7;
    EXPECT_TRUE(parseFlagCombination("PAIRED+proper_pair+0x400", flags));
    EXPECT_EQ(flags, 0x403u);
    EXPECT_TRUE(parseFlagCombination("", flags));
    EXPECT_EQ(flags, 0u);
    // One bad token makes the whole combination fail. The value of flags after a failure is not
    // checked.
    EXPECT_FALSE(parseFlagCombination("DUP+BOGUS", flags));
    EXPECT_FALSE(parseFlagCombination("DUP+0xffffffff", flags));
}

// The table lists the twelve flags with right-aligned abbreviations, each tab-separated from its
// value and description. The modifier's help is its usage text followed by that same table.
TEST(ReadFlagRulesTest, FlagTableAndModifierHelp) {
    const std::string table =
        "          abbr\tflag\tdescr\n"
        "  --------------------------------------------------------------------\n"
        "        PAIRED\t0x1\tpaired-end (or multiple-segment) sequencing technology\n"
        "   PROPER_PAIR\t0x2\teach segment properly aligned according to the aligner\n"
        "         UNMAP\t0x4\tsegment unmapped\n"
        "        MUNMAP\t0x8\tnext segment in the template unmapped\n"
        "       REVERSE\t0x10\tSEQ is reverse complemented\n"
        "      MREVERSE\t0x20\tSEQ of the next segment in the template is reversed\n"
        "         READ1\t0x40\tthe first segment in the template\n"
        "         READ2\t0x80\tthe last segment in the template\n"
        "     SECONDARY\t0x100\tsecondary alignment\n"
        "        QCFAIL\t0x200\tnot passing quality controls\n"
        "           DUP\t0x400\tPCR or optical duplicate\n"
        "  SUPPLEMENTARY\t0x800\tsupplementary alignment\n"
        "\n";
    testing::internal::CaptureStderr();
    printFlagTable();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), table);

    char topic[] = "read_filter", name[] = "AlgoFlagFilterModifier";
    char* argv[] = {topic, name, nullptr};
    testing::internal::CaptureStderr();
    printReadFilterHelp(2, argv);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "AlgoFlagFilterModifier option:\n"
              "\n  --read_filter AlgoFlagFilterModifier,drop=xxx,pass=yyy\n\n"
              "  AlgoFlagFilterModifier option supports any combinations of drop and pass,\n"
              "  separated by ',', while drop/pass value could be 'all' or \n"
              "  combination of bam flags separated by '+'.\n"
              "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n" +
                  table);
}

}  // namespace
