// The external VCF sorter: shuffled input sorted like bcftools sort, through many temporary
// files per contig group, in parallel or not, to plain and compressed outputs, leaving no
// temporary file behind after success or failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "readdata/vcf/VcfTextTestUtil.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfSorter.h"
#include "support/TestSupport.h"

namespace {

using vcftest::Rec;
using vcftexttest::filesIn;
using vcftexttest::linesOf;
using vcftexttest::textOf;
using Strings = std::vector<std::string>;

// chr10 comes after chr3 and chrX before chrM, so the expected order follows this list rather than
// the contig names.
const vcftest::ContigSizes kSizes = {{"chr1", 300000}, {"chr2", 200000}, {"chr3", 50000},
                                     {"chr10", 90000}, {"chrX", 120000}, {"chrM", 16569}};

// Lines of equal contig and position put in text order, as ours are: the order of such lines
// is the one thing two sorters may choose differently.
Strings tiesInTextOrder(Strings lines) {
    // The key is the contig name and POS, parsed by atol from the second field.
    auto key = [](const std::string& line) {
        size_t tab = line.find('\t');
        return std::make_pair(line.substr(0, tab), atol(line.c_str() + tab + 1));
    };
    // Lines must already be sorted by contig and position so that equal keys are adjacent. Each
    // run of equal keys is then sorted by its whole text: two lines at chr1:500 come out in byte
    // order.
    for (size_t i = 0; i < lines.size();) {
        size_t j = i + 1;
        while (j < lines.size() && key(lines[j]) == key(lines[i])) ++j;
        std::sort(lines.begin() + long(i), lines.begin() + long(j));
        i = j;
    }
    return lines;
}

class VcfSorterTest : public testing::Test {
protected:
    void SetUp() override {
        contigs_ = vcftexttest::contigList(kSizes);
        // Seed 21 with 800 records per contig gives 4800 records.
        records_ = vcftest::randomRecords(21, kSizes, 800);
        std::vector<Rec> shuffled = records_;
        // A fixed shuffle seed makes the inputs unsorted but the same on every run.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(9));
        // Two inputs, each with the header, the first twice as long as the second.
        std::string a = vcftest::headerText(kSizes), b = a;
        // i % 3 is zero for one index in three, so b gets indexes 0, 3, 6 and so on, and a gets
        // the other two thirds.
        for (size_t i = 0; i < shuffled.size(); ++i) (i % 3 ? a : b) += shuffled[i].line;
        hxtest::writeFile(input(0), a);
        hxtest::writeFile(input(1), b);
        // Created empty here so each test can check that nothing remains in it afterwards.
        ASSERT_EQ(mkdir(tempDir().c_str(), 0700), 0);
    }
    std::string input(int i) const { return dir_.file("in" + std::to_string(i) + ".vcf"); }
    std::string tempDir() const { return dir_.file("tmp"); }
    // Parses the same header text the inputs carry; a failed read is reported as a test failure,
    // not thrown.
    VCFHeader header() const {
        std::string text = vcftest::headerText(kSizes);
        MemoryIOHandle in(text.data(), text.size());
        VCFHeader h;
        EXPECT_TRUE(h.read(in));
        return h;
    }

    std::vector<Contig> contigs_;
    std::vector<Rec> records_;
    hxtest::TempDir dir_;
};

// 300 contigs over 256 groups leave 44 extra, so groups 0 to 43 take contigs 0 to 87 in pairs. The
// remaining 212 contigs, 88 to 299, take groups 44 to 255 one each, keeping the contig order.
TEST(VcfSorterGroupsTest, ContigsSpreadOverGroupsInOrder) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("c" + std::to_string(i));
    std::vector<Contig> contigs;
    for (const std::string& n : names) contigs.push_back({n.c_str(), 0, 1000});
    hxtest::TempDir dir;
    VcfSorter many("sort", &contigs, dir.file("many.vcf"), 10, 256);
    std::vector<int32_t> groups = many.contigGroups();
    EXPECT_EQ(groups[0], 0);
    EXPECT_EQ(groups[1], 0);
    EXPECT_EQ(groups[87], 43);  // groups 0 to 43 take two contigs
    EXPECT_EQ(groups[88], 44);  // the rest one each
    EXPECT_EQ(groups[299], 255);
    // With only ten contigs every contig gets its own group.
    contigs.resize(10);
    VcfSorter few("sort", &contigs, dir.file("few.vcf"), 10, 256);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(few.contigGroups()[size_t(i)], i);
}

TEST_F(VcfSorterTest, SortsShuffledLinesLikeBcftools) {
    const Strings expected = linesOf(vcftexttest::inRecordOrder(records_, kSizes));
    thread_coop pool;
    // Three workers for the pooled cases; the four cases cover every pairing of pool, temporary
    // directory and plain or compressed output.
    for (int i = 0; i < 3; ++i) pool.addWorker(nullptr);
    struct Case {
        const char* output;
        thread_coop* pool;
        bool useTempDir;
    } cases[] = {{"a.vcf", nullptr, true},
                 {"b.vcf.gz", &pool, true},
                 {"c.vcf", &pool, false},
                 {"d.vcf.gz", nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::string out = dir_.file(c.output);
        {
            // Few groups and short temporary files: every group holds several contigs and
            // several files.
            VcfSorter sorter("sort", &contigs_, out, 97, 4);
            VCFHeader h = header();
            sorter.setHeader(h);
            sorter.setPool(c.pool);
            if (c.useTempDir) sorter.setTempDir(tempDir());
            sorter.addPath(input(0));
            // The second input goes in as an open stream, closed before finish.
            FILE* second = fopen(input(1).c_str(), "r");
            sorter.addFile(second);
            fclose(second);
            sorter.finish();
            sorter.finish();  // once only
        }
        // The sorter was destroyed at the end of the block above, before the output is read.
        std::string text = textOf(out);
        EXPECT_EQ(vcftest::dataLines(text), expected);
        EXPECT_EQ(text.find("##fileformat=VCFv4.2\n"), 0u);
        vcftexttest::expectIndexAnswers(out, records_, kSizes, 17);
        // The temporary directory must be empty after each output, whether or not the sorter was
        // pointed at it.
        EXPECT_TRUE(filesIn(tempDir()).empty());
    }
    // Nothing but inputs and outputs with their indexes is left.
    EXPECT_EQ(filesIn(dir_.path()),
              (Strings{"a.vcf", "a.vcf.idx", "b.vcf.gz", "b.vcf.gz.tbi", "c.vcf", "c.vcf.idx",
                       "d.vcf.gz", "d.vcf.gz.tbi", "in0.vcf", "in1.vcf", "tmp"}));

    ASSERT_TRUE(hxtest::haveTool("bcftools")) << "bcftools not installed";
    // The reference input for bcftools is the first file whole and the second without its header
    // lines, piped in as one stream.
    hxtest::CommandResult theirs = hxtest::run(
        "{ cat " + hxtest::shellQuote(input(0)) + "; grep -v '^#' " + hxtest::shellQuote(input(1)) +
        "; } | bcftools sort -T " + hxtest::shellQuote(tempDir()));
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    // Lines with equal contig and position are the only place two sorters may differ, so bcftools'
    // output is put into text order before the comparison.
    EXPECT_EQ(tiesInTextOrder(vcftest::dataLines(theirs.out)), expected);
}

TEST_F(VcfSorterTest, FailuresReachTheCallerAndLeaveNoTemporaryFile) {
    thread_coop pool;
    for (int i = 0; i < 3; ++i) pool.addWorker(nullptr);
    // Failures while collecting.
    std::string longLine = "chr3\t77\t.\tA\tC\t.\t.\t" + std::string(1 << 21, 'x') + "\n";
    hxtest::writeFile(dir_.file("long.vcf"), longLine);
    // Two lines on contigs missing from the list, chr7 and chr8, so the message counts 2 and names
    // chr7.
    hxtest::writeFile(dir_.file("unknown.vcf"),
                      "chr1\t5\t.\tA\tC\t.\t.\t.\nchr7\t6\t.\tA\tC\t.\t.\t.\n"
                      "chr8\t6\t.\tA\tC\t.\t.\t.\n");
    struct Case {
        std::string extraInput;
        const char* message;
    } cases[] = {
        {dir_.file("long.vcf"), "long.vcf is corrupted at line 1: longer than VCF_MAX_LEN"},
        {dir_.file("unknown.vcf"),
         "unknown.vcf has 2 lines whose contig is not in the contig list (the first names chr7)"},
        {dir_.file("missing.vcf"), "Cannot not open file"},
    };
    const std::string out = dir_.file("out.vcf.gz");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extraInput);
        try {
            VCFHeader h = header();
            // The bad input sits between the two good ones, so the failure comes after some lines
            // have been collected.
            sortVcfTextFile("sort", contigs_, {input(0), c.extraInput, input(1)}, out, tempDir(),
                            &h, &pool);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_TRUE(filesIn(tempDir()).empty());
    }
    // A failure inside one group's sort, with and without the pool: a temporary file vanishes.
    for (thread_coop* p : {&pool, static_cast<thread_coop*>(nullptr)}) {
        {
            VcfSorter sorter("sort", &contigs_, out, 97, 4);
            sorter.setTempDir(tempDir());
            sorter.setPool(p);
            sorter.addPath(input(0));
            Strings temps = filesIn(tempDir());
            // Temporary files already exist before finish; more than ten of them are needed so
            // that one can be removed from the middle.
            ASSERT_GT(temps.size(), 10u);
            // Removing one file makes finish fail when it opens it, which surfaces as
            // InvalidArgument.
            unlink((tempDir() + "/" + temps[temps.size() / 2]).c_str());
            try {
                sorter.finish();
                ADD_FAILURE() << "no error";
            } catch (const InvalidArgument& e) {
                EXPECT_NE(std::string(e.what()).find("Cannot not open file"), std::string::npos);
            }
        }
        // Checked after the sorter's scope ends, so the files left over by the failed finish must
        // be gone by then.
        EXPECT_TRUE(filesIn(tempDir()).empty());
    }
}

TEST_F(VcfSorterTest, SorterWithoutLinesWritesHeaderAndEmptyIndex) {
    std::string out = dir_.file("empty.vcf");
    VCFHeader h = header();
    // No inputs at all: the output still gets the header and a ".idx" index.
    sortVcfTextFile("sort", contigs_, {}, out, tempDir(), &h, nullptr);
    std::string text = textOf(out);
    EXPECT_TRUE(vcftest::dataLines(text).empty());
    EXPECT_NE(text.find("#CHROM\tPOS"), std::string::npos);
    EXPECT_EQ(access((out + ".idx").c_str(), F_OK), 0);
    EXPECT_TRUE(filesIn(tempDir()).empty());
}

}  // namespace
