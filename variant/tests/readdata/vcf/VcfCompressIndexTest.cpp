// The sort check with compression and indexing: outputs and in-place indexes that answer
// region queries (ours and tabix's), and the messages for unsorted or broken input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "readdata/vcf/VcfIndexTestUtil.h"
#include "readdata/vcf/VcfTextTestUtil.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/vcf/VcfCompressIndex.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;
using vcftest::Rec;
using vcftexttest::linesOf;
using vcftexttest::textOf;

// Contig lengths shared by the random records, the header and the index checks; chrM's length
// 16569 is also the POS of the record added by hand below, so that record sits on the contig's
// last base.
const vcftest::ContigSizes kSizes = {{"chr1", 400000}, {"chr2", 90000}, {"chrM", 16569}};
const char kHeader[] = "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

class VcfCompressIndexTest : public testing::Test {
protected:
    // Returns the path of the written file so a case can hand it straight to compressAndIndexVcf.
    std::string write(const std::string& name, const std::string& text) {
        hxtest::writeFile(dir_.file(name), text);
        return dir_.file(name);
    }
    hxtest::TempDir dir_;
};

// The third case ends inside a record with no final newline and the fourth has a line of three
// fields; the other two go backwards, by position or by returning to a contig.
TEST_F(VcfCompressIndexTest, UnsortedAndBrokenInputsAreReported) {
    struct Case {
        const char* data;
        const char* message;
    } cases[] = {
        {"chr1\t10\t.\tA\tC\nchr1\t20\t.\tA\tC\nchr2\t5\t.\tA\tC\nchr1\t30\t.\tA\tC\n",
         "in.vcf is not sorted at line 6 (chr1:30)\n"},
        {"chr1\t20\t.\tA\tC\nchr1\t10\t.\tA\tC\n", "in.vcf is not sorted at line 4 (chr1:10)\n"},
        {"chr1\t20\t.\tA\tC\nchr1\t20\t.\tA\tG\nchr1\t21\t.\tA", "Truncated file "},
        {"chr1\t20\t.\tA\tC\nchr1\t21\t.\n", "Too few fields at line 4\n"},
    };
    for (const Case& c : cases) {
        std::string in = write("in.vcf", std::string(kHeader) + c.data);
        // Each case is tried twice: with an empty output, which indexes the input in place, and
        // with a compressed output file.
        for (const std::string& out : {std::string(), dir_.file("out.vcf.gz")}) {
            try {
                compressAndIndexVcf("index", nullptr, in, out);
                ADD_FAILURE() << "no error for " << c.data;
            } catch (const RuntimeError& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
                // rfind with start 0 only matches at offset 0, so this checks that the message
                // begins with the prefix built from the command name passed first.
                EXPECT_EQ(std::string(e.what()).rfind("Error: index: ", 0), 0u);
            }
        }
    }
    // "-" as input with nothing to index in place, and "-" as output, are refused as
    // InvalidArgument, not as the RuntimeError the data cases throw.
    EXPECT_THROW(compressAndIndexVcf("index", nullptr, "-", ""), InvalidArgument);
    EXPECT_THROW(compressAndIndexVcf("index", nullptr, write("ok.vcf", kHeader), "-"),
                 InvalidArgument);
}

TEST_F(VcfCompressIndexTest, CopiesAndIndexesLikeTabix) {
    // Seed 4 and 900 records per contig, put in the order of the contig list.
    std::vector<Rec> records =
        vcftexttest::inRecordOrder(vcftest::randomRecords(4, kSizes, 900), kSizes);
    std::string body;
    for (const Rec& r : records) body += r.line;
    // A record with an empty REF and no END is copied but not indexed.
    body += "chrM\t16569\t.\t\tC\t.\t.\t.\tGT\t0/1\n";
    const std::string text = vcftest::headerText(kSizes) + body;
    std::string plain = write("in.vcf", text);
    // A plain gzip copy of the input rather than BGZF, read by the third case below.
    ASSERT_EQ(
        hxtest::run("gzip -c " + shellQuote(plain) + " > " + shellQuote(plain + ".gz")).status, 0);

    thread_coop pool;
    // Two workers, used only by the "b.vcf.gz" case, so each output is built both with and without
    // a pool.
    for (int i = 0; i < 2; ++i) pool.addWorker(nullptr);
    struct Case {
        std::string input;
        const char* output;
        thread_coop* pool;
    } cases[] = {{plain, "a.vcf.gz", nullptr},
                 {plain, "b.vcf.gz", &pool},
                 {plain + ".gz", "c.vcf", nullptr}};  // any gzip stream is read
    for (const Case& c : cases) {
        std::string out = dir_.file(c.output);
        compressAndIndexVcf("index", c.pool, c.input, out);
        // The output must read back as the input text exactly, including the hand-written record
        // the index leaves out.
        EXPECT_EQ(textOf(out), text) << c.output;
        vcftexttest::expectIndexAnswers(out, records, kSizes, 8);
    }
    // In place: a plain file gets ".idx", a BGZF file ".tbi".
    compressAndIndexVcf("index", nullptr, plain, "");
    // access with F_OK returns 0 only if the file exists.
    EXPECT_EQ(access((plain + ".idx").c_str(), F_OK), 0);
    vcftexttest::expectIndexAnswers(plain, records, kSizes, 9);
    std::string bgzf = dir_.file("d.vcf.gz");
    // bgzip writes BGZF, so indexing this file in place takes the ".tbi" branch.
    ASSERT_EQ(hxtest::run("bgzip -c " + shellQuote(plain) + " > " + shellQuote(bgzf)).status, 0);
    compressAndIndexVcf("index", nullptr, bgzf, "");
    vcftexttest::expectIndexAnswers(bgzf, records, kSizes, 10);

    // The tabix comparisons need the tool; ASSERT ends the test here when it is absent.
    ASSERT_TRUE(hxtest::haveTool("tabix")) << "tabix not installed";
    // tabix reads our index as it reads its own.
    for (const char* name : {"a.vcf.gz", "b.vcf.gz", "d.vcf.gz"}) {
        std::string ours = shellQuote(dir_.file(name));
        std::string theirs = shellQuote(dir_.file(std::string("t_") + name));
        // tabix builds its own index on a byte-identical copy, so any difference below comes from
        // the indexes alone.
        ASSERT_EQ(hxtest::run("cp " + ours + " " + theirs + " && tabix -p vcf " + theirs).status,
                  0);
        // A range on chr1, a whole contig, and a range near the end of chrM.
        for (const char* region : {"chr1:1000-90000", "chr2", "chrM:15000-16000"}) {
            hxtest::CommandResult a = hxtest::run("tabix " + ours + " " + region);
            hxtest::CommandResult b = hxtest::run("tabix " + theirs + " " + region);
            ASSERT_EQ(a.status, 0) << a.err;
            EXPECT_TRUE(a.out == b.out) << name << " " << region;
        }
    }
}

}  // namespace
