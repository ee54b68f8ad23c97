// Parameters of the primer-trimming transform: parsing, messages, the registry entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>

#include "algo/assembler/PrimerTestSupport.h"
#include "algo/assembler/TrimPrimer.h"
#include "algo/assembler/TrimPrimerReadTransform.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "support/LogLines.h"

namespace {

// Gathers every option field into one tuple, so a single EXPECT_EQ compares two option sets field
// by field and prints both on failure; a field left out here goes unchecked in every test below.
auto fields(const TrimPrimerOptions& o) {
    return std::make_tuple(o.ampliconTable, o.metrics, o.ampliconTag, o.trimBaseQual, o.alignTol,
                           o.matchMode, o.trimMode, o.discardUnmatched, o.advancedMatch, o.clip,
                           o.calcStat);
}

// Each case parses its string in a new trimmer, then checks the result, the exact log text and,
// for cases with expect, the whole option set.
TEST(TrimPrimerOptionsTest, ParametersAndTheirMessages) {
    hxtest::TempDir dir;
    const std::string metrics = dir.file("m.txt");
    struct Case {
        std::string params;
        bool ok;
        std::string err;  // "TP" is the trimmer's name
        // Applied to default options to build the expected set, so it names only the fields the
        // string should change; null where parsing fails and options are not compared.
        std::function<void(TrimPrimerOptions&)> expect;
    };
    const Case cases[] = {
        {"amplicon_table=a.bed", true, "", [](auto& o) { o.ampliconTable = "a.bed"; }},
        {"amplicon_table=a.bed,align_tol=3,align_tol=010,trim_base_qual=0x10,advanced_match=5,"
         "clip=hard,amplicon_tag=XA,match_mode=0,trim_mode=0,discard_unmatched=0,calc_stat=0",
         true, "",
         [](auto& o) {
             o.ampliconTable = "a.bed";
             o.alignTol = 8;  // octal; the later value wins
             // Hexadecimal 0x10 is read as 16.
             o.trimBaseQual = 16;
             o.advancedMatch = 5;
             o.clip = kPrimerClipHard;
             o.ampliconTag = "XA";
             o.matchMode = o.trimMode = o.discardUnmatched = o.calcStat = 0;
         }},
        {"amplicon_table=a.bed,align_tol=07,clip=soft", true, "",
         [](auto& o) {
             o.ampliconTable = "a.bed";
             // A leading zero means octal, and 07 is 7 either way.
             o.alignTol = 7;
             o.clip = kPrimerClipSoft;
         }},
        // metrics turns counting on whatever calc_stat says.
        {"calc_stat=0,metrics=" + metrics + ",amplicon_table=a.bed", true, "",
         [&](auto& o) {
             o.ampliconTable = "a.bed";
             // calc_stat is not set in the expected options, so it stays at its default even
             // though the string gave 0.
             o.metrics = metrics;
         }},
        {"amplicon_table=a.bed,align_tol=101", false,
         "TP: align_tol val 101 is out of range [0, 100]\n", nullptr},
        {"amplicon_table=a.bed,amplicon_tag=XYZ", false,
         "Invalid amplicon_tag 'XYZ': 2 bytes exact\n", nullptr},
        {"amplicon_table=a.bed,clip=Soft", false, "TP: Unknown clip value Soft\n", nullptr},
        {"amplicon_table=a.bed,trim_base_qual=256,match_mode=-1", false,
         "TP: match_mode val -1 is out of range [0, 1]\n"
         "TP: trim_base_qual val 256 is out of range [0, 255]\n",
         nullptr},
        {"amplicon_table=a.bed,trim_base_qual=-1", false,
         "TP: trim_base_qual val -1 is out of range [0, 255]\n", nullptr},
        // Keys are handled in byte order, every fault is reported, and the table is required.
        {"zeta=1,align_tol=abc,,calc_stat=", false,
         "TP: Unknown option \nTP: Invalid align_tol value abc\nTP: Invalid calc_stat value \n"
         "TP: Unknown option zeta\nTP: requires amplicon_table\n",
         nullptr},
        {"", false, "TP: requires amplicon_table\n", nullptr},
        // Whole numbers only; C notation as documented.
        {"amplicon_table=a.bed,align_tol=10x", false, "TP: Invalid align_tol value 10x\n", nullptr},
        {"amplicon_table=a.bed,align_tol=3000000000", false,
         "TP: align_tol val 3000000000 is out of range [0, 100]\n", nullptr},
        {"amplicon_table=a.bed,trim_base_qual=abc", false, "TP: Invalid trim_base_qual value abc\n",
         nullptr},
        {"amplicon_table=a.bed,metrics=" + dir.file("none/m.txt"), false,
         "Failed to open file " + dir.file("none/m.txt") + ": No such file or directory\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // A fresh trimmer per case keeps options from one case out of the next.
        TrimPrimer trimmer("TP");
        // Capture begins before parse so every message it logs, including the metrics file error,
        // is compared.
        testing::internal::CaptureStderr();
        EXPECT_EQ(trimmer.parse(c.params.c_str()), c.ok);
        EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()), c.err);
        if (c.expect) {
            TrimPrimerOptions want;
            c.expect(want);
            EXPECT_EQ(fields(trimmer.options()), fields(want));
        }
    }
}

TEST(TrimPrimerOptionsTest, NullParametersKeepTheDefaults) {
    TrimPrimer trimmer("TP");
    // A null string succeeds with all defaults, whereas the empty string fails for lack of
    // amplicon_table.
    EXPECT_TRUE(trimmer.parse(nullptr));
    EXPECT_EQ(fields(trimmer.options()), fields(TrimPrimerOptions{}));
    EXPECT_EQ(trimmer.options().ampliconTag, "ZA");
    EXPECT_EQ(trimmer.options().alignTol, 5);
    EXPECT_EQ(trimmer.options().clip, kPrimerClipLowBaseQual);
}

// The parse itself deletes a file already at the metrics path, so after a successful parse access
// reports it missing.
TEST(TrimPrimerOptionsTest, MetricsFileAlreadyThereIsRemovedByTheParse) {
    hxtest::TempDir dir;
    const std::string metrics = dir.file("m.txt");
    hxtest::writeFile(metrics, "old");
    TrimPrimer trimmer("TP");
    EXPECT_TRUE(trimmer.parse(("amplicon_table=a.bed,metrics=" + metrics).c_str()));
    EXPECT_NE(access(metrics.c_str(), F_OK), 0);
}

TEST(TrimPrimerOptionsTest, RegisteredAsAnInternalTransform) {
    ReadFilterBuilder* builder = findReadFilterBuilder("TrimPrimerReadTransform");
    ASSERT_NE(builder, nullptr);
    // Internal transforms are left out of listings and carry the __INTERNAL__ tag; help still
    // prints their usage line.
    EXPECT_FALSE(builder->listed());
    EXPECT_EQ(builder->listingTag, "__INTERNAL__");

    testing::internal::CaptureStderr();
    builder->help("TrimPrimerReadTransform");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TrimPrimerReadTransform option:\n\n  --read_filter "
              "TrimPrimerReadTransform,amplicon_table=STRING,trim_base_qual=INT,align_tol=INT\n\n");

    std::unique_ptr<ReadFilter> filter =
        createReadFilter("TrimPrimerReadTransform,amplicon_table=a.bed,clip=soft");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->name, "TrimPrimerReadTransform");
    // The registry builds a TrimPrimerReadTransform whose trimmer holds the parsed options.
    auto& transform = dynamic_cast<TrimPrimerReadTransform&>(*filter);
    EXPECT_EQ(transform.trimmer().options().clip, kPrimerClipSoft);

    testing::internal::CaptureStderr();
    // A parse failure makes creation return null, and the message carries the filter's name where
    // the trimmer test showed TP.
    EXPECT_EQ(createReadFilter("TrimPrimerReadTransform,amplicon_table=a.bed,align_tol=101"),
              nullptr);
    EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()),
              "TrimPrimerReadTransform: align_tol val 101 is out of range [0, 100]\n");
}

TEST(TrimPrimerOptionsTest, WithoutParametersTheTransformFailsInInit) {
    primertest::Reference ref;
    // Creation with no parameters succeeds; the missing table only shows when init runs.
    std::unique_ptr<ReadFilter> filter = createReadFilter("TrimPrimerReadTransform");
    ASSERT_NE(filter, nullptr);
    testing::internal::CaptureStderr();
    // The first init fails on the null reference; the second has a reference but tries to open an
    // empty table path, giving the last two lines.
    EXPECT_FALSE(filter->init(nullptr, nullptr, nullptr));
    EXPECT_FALSE(filter->init(nullptr, ref.handle.get(), nullptr));
    const std::string err = hxtest::logMessages(testing::internal::GetCapturedStderr());
    EXPECT_EQ(err,
              "TrimPrimerReadTransform: requires reference\n"
              "Failed to open file : No such file or directory\n"
              "TrimPrimerReadTransform: failed to load amplicon_table \n");
}

}  // namespace
