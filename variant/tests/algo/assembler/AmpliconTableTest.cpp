// Loading and checking amplicon tables, the per-contig index, and preparing the amplicons
// from the reference.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "algo/assembler/PrimerTestSupport.h"
#include "readdata/io/IOHandle.h"
#include "support/LogLines.h"

namespace {

using primertest::makeTrimmer;
using Row = std::tuple<std::string, uint32_t, uint32_t, uint32_t, uint32_t>;

// Lists the loaded amplicons in table order as (contig, PCR start, PCR end, insert start, insert
// end), leaving out name and strand.
std::vector<Row> rows(const TrimPrimer& t) {
    std::vector<Row> out;
    for (const Amplicon& a : t.amplicons())
        out.emplace_back(a.contig, a.pcrStart, a.pcrEnd, a.insertStart, a.insertEnd);
    return out;
}

TEST(AmpliconTableTest, LoadsRowsAndReportsFaultsByLine) {
    const std::string good = "chr1\t100\t300\tamp1\t0\t+\t120\t280\n";
    std::string allBad;
    // Twelve lines of three fields each, all of which fail to parse.
    for (int i = 0; i < 12; ++i) allBad += "chr1\t100\t300\n";
    std::string tenFaults;
    for (int i = 1; i <= 10; ++i) tenFaults += "Failed to parse line " + std::to_string(i) + "\n";
    const std::string longName(3000, 'n');
    struct Case {
        const char* what;
        std::string table;
        bool ok;
        std::string err;
        std::vector<Row> amplicons;
    };
    const Case cases[] = {
        {"runs of spaces read like tabs; white space around a line is ignored",
         "  chr1   100   300 amp1 0 +   120  280 \t\r\n" + good.substr(0, good.size() - 1),
         false,
         "Duplictated amplicon at line 2\n",
         {{"chr1", 100, 300, 120, 280}, {"chr1", 100, 300, 120, 280}}},
        {"base-0 numbers, an empty insert, comments, headers and blank lines",
         "# comment\ntrack name=panel\nbrowser position chr1\n\n   \nchr1\t0x64\t0454\ta\t0\t+\t"
         "200\t0310\n" +
             good,
         false,
         "Duplictated amplicon at line 7\n",
         {{"chr1", 100, 300, 200, 200}, {"chr1", 100, 300, 120, 280}}},
        {"a line longer than any buffer is one row",
         "chr1\t100\t300\t" + longName + "\t0\t+\t120\t280\nchr2\t5\t60\tb\t0\t-\t10\t50\n",
         true,
         "",
         {{"chr1", 100, 300, 120, 280}, {"chr2", 5, 60, 10, 50}}},
        {"two tabs in a row end the fields",
         "chr1\t100\t\t300\tamp1\t0\t+\t120\t280\n",
         false,
         "Failed to parse line 1\n",
         {}},
        {"nine fields", "chr1 100 300 a 0 + 120 280 x\n", false, "Failed to parse line 1\n", {}},
        {"comparisons run after invalid numbers; later rows are checked but not kept",
         good + "chr1 abc 300 a 0 + 120 280\nchr1 300 100 a 0 + 120 280\n"
                "chr1 -1 4294967296 a 0 + 90 80\nchr1 200 400 a 0 + 220 380\n",
         false,
         "Invalid PCR start value abc at line 2\n"
         "PCR start > PCR end at line 3\n"
         "insert start < PCR start at line 3\n"
         "PCR end < insert end at line 3\n"
         "Invalid PCR start value -1 at line 4\n"
         "Invalid PCR end value 4294967296 at line 4\n"
         "insert end < insert start at line 4\n"
         "insert start < PCR start at line 4\n",
         {{"chr1", 100, 300, 120, 280}}},
        {"insert bounds outside the product",
         "chr1 100 300 a 0 + x 280\nchr1 100 300 a 0 + 120 zz\nchr1 100 300 a 0 + 90 280\n"
         "chr1 100 300 a 0 + 120 310\n",
         false,
         "Invalid insert start value x at line 1\n"
         "insert start < PCR start at line 1\n"
         "Invalid insert end value zz at line 2\n"
         "insert end < insert start at line 2\n"
         "insert start < PCR start at line 3\n"
         "PCR end < insert end at line 4\n",
         {}},
        {"ten faults stop the reading", allBad, false, tenFaults, {}},
        {"numbers are whole fields",
         "chr1 100x 300 a 0 + 120 280\nchr1 100 300 a 0 + 120 280abc\n"
         "chr1 100 3000000000000 a 0 + 120 280\n",
         false,
         "Invalid PCR start value 100x at line 1\n"
         "Invalid insert end value 280abc at line 2\n"
         "insert end < insert start at line 2\n"
         "Invalid PCR end value 3000000000000 at line 3\n",
         {}},
    };
    // One directory for all cases; each case overwrites the same table file.
    hxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hxtest::writeFile(dir.file("t.bed"), c.table);
        auto trimmer = makeTrimmer(dir.file("t.bed"));
        // Capture starts after the trimmer is made, so only messages from loading are compared.
        testing::internal::CaptureStderr();
        EXPECT_EQ(trimmer->loadAmpliconTable(dir.file("t.bed")), c.ok);
        // Every line-numbered message names the table too.
        std::string want;
        // Appends " of <table path>" to each expected message line.
        for (size_t at = 0, eol; (eol = c.err.find('\n', at)) != std::string::npos; at = eol + 1)
            want += c.err.substr(at, eol - at) + " of " + dir.file("t.bed") + "\n";
        EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()), want);
        // The amplicon list is compared even when the load fails, which shows which rows were
        // kept.
        EXPECT_EQ(rows(*trimmer), c.amplicons);
    }
}

TEST(AmpliconTableTest, IndexHoldsEachAmpliconAtBothEndsInListOrder) {
    hxtest::TempDir dir;
    // Written compressed: names ending in .gz are read through the BGZF layer.
    const std::string path = dir.file("t.bed.gz");
    {
        // The handle is opened for writing, and the .gz name makes it write BGZF-compressed data.
        std::unique_ptr<IOHandle> out = IOHandle::openDecompressed(path, "w");
        const std::string text =
            "chr1 100 300 a 0 + 120 280\nchr2 10 50 b 0 + 15 45\n"
            "chr1 300 500 c 0 + 320 480\nchr1 50 300 d 0 + 70 280\n";
        ASSERT_EQ(out->write(text.data(), text.size()), int64_t(text.size()));
        // The table is read only after the compressed file has closed successfully.
        ASSERT_EQ(out->close(), 0);
    }
    auto trimmer = makeTrimmer(path);
    ASSERT_TRUE(trimmer->loadAmpliconTable(path));
    std::vector<std::pair<uint32_t, int32_t>> chr1;
    for (const auto& [position, amplicon] : trimmer->index().at("chr1"))
        chr1.emplace_back(position, amplicon->index);
    // Each amplicon is indexed at its PCR start and its PCR end, in position order, with ties kept
    // in table order. For example, a, c and d (indices 0, 2 and 3) all appear at 300.
    const std::vector<std::pair<uint32_t, int32_t>> want = {{50, 3},  {100, 0}, {300, 0},
                                                            {300, 2}, {300, 3}, {500, 2}};
    EXPECT_EQ(chr1, want);
    EXPECT_EQ(trimmer->index().at("chr2").size(), 2u);
    // Two contigs are indexed: chr1 and chr2.
    EXPECT_EQ(trimmer->index().size(), 2u);
}

TEST(AmpliconTableTest, InitFetchesPrimersAndChecksContigs) {
    primertest::Reference ref;
    std::string err;
    // chr2 is 500 bases long: the second row runs past its end.
    auto trimmer = primertest::initTrimmer(
        ref, {"chr1 100 300 a 0 + 120 280", "chr2 450 600 b 0 + 460 590", "chr2 0 0 c 0 + 0 0"}, "",
        err);
    // The 0-based row 450-600 is reported as the 1-based region 451-600. init continues after this
    // message.
    EXPECT_EQ(err, "TP: failed to fetch reference chr2:451-600\n");
    ASSERT_EQ(trimmer->amplicons().size(), 3u);
    EXPECT_EQ(trimmer->amplicons()[0].reference, ref.chr1.substr(100, 200));
    // The amplicon that runs past the contig end keeps only the 50 bases chr2 has from position
    // 450.
    EXPECT_EQ(trimmer->amplicons()[1].reference, ref.chr2.substr(450));
    // Statistics hold one entry per amplicon, including the failed and the empty one.
    EXPECT_EQ(trimmer->stats().amplicons.size(), 3u);

    struct Case {
        const char* what;
        std::string table;  // null path when empty
        bool withReference;
        std::string err;
    };
    hxtest::TempDir dir;
    const Case failures[] = {
        {"no reference", "chr1 100 300 a 0 + 120 280\n", false, "TP: requires reference\n"},
        {"contig missing from the reference", "chr1 100 300 a 0 + 120 280\nchrX 1 9 a 0 + 2 8\n",
         true, "TP: contig chrX in the amplicon table don't match the reference\n"},
        {"faulty table", "chr1 100 300 a 0 + 120\n", true,
         "Failed to parse line 1 of " + dir.file("t.bed") + "\nTP: failed to load amplicon_table " +
             dir.file("t.bed") + "\n"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        hxtest::writeFile(dir.file("t.bed"), c.table);
        auto t = makeTrimmer(dir.file("t.bed"));
        testing::internal::CaptureStderr();
        // A null reference handle stands for "no reference".
        EXPECT_FALSE(t->init(c.withReference ? ref.handle.get() : nullptr));
        EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()), c.err);
    }
}

TEST(AmpliconTableTest, MissingTableNamesTheFile) {
    auto trimmer = makeTrimmer("/nonexistent/panel.bed");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(trimmer->loadAmpliconTable("/nonexistent/panel.bed"));
    // The message names the file and adds the system's error text.
    EXPECT_EQ(hxtest::logMessages(testing::internal::GetCapturedStderr()),
              "Failed to open file /nonexistent/panel.bed: No such file or directory\n");
}

}  // namespace
