// A VCF input's contig lines against the reference: the assembly that best matches the index is
// the one checked, every problem is printed, and a loaded index takes its lengths from them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "readdata/vcf/VCFCacheTestUtil.h"
#include "readdata/fasta/FAHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "support/TestSupport.h"

namespace {

// A VCF with records on chr1 and chr2 under the given contig lines, with its ".idx".
std::string writeVcf(const hxtest::TempDir& dir, const std::string& contigLines) {
    // The given contig lines sit between the fileformat line and the column header, and they may
    // be empty.
    std::string header = "##fileformat=VCFv4.2\n" + contigLines +
                         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
    std::vector<vcftest::Rec> records;
    for (const char* line :
         {"chr1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\n", "chr2\t20\t.\tA\tC\t.\t.\t.\tGT\t0/1\n"}) {
        vcftest::Rec r;
        r.line = line;
        // lineSpan fills the record's contig, beg and end from its own line.
        vcftest::lineSpan(r.line, r.contig, r.beg, r.end);
        records.push_back(r);
    }
    std::string path = dir.file("c.vcf");
    vcfcachetest::writePlainIndexed(path, header, records, LinearIndex::kLinearType);
    return path;
}

// `rest` is placed inside the brackets after the ID: contigLine("chr1", ",length=10") gives
// "##contig=<ID=chr1,length=10>\n".
std::string contigLine(const std::string& id, const std::string& rest = "") {
    return "##contig=<ID=" + id + rest + ">\n";
}

// The assembly with the most contig names found in the index wins. A tie goes to the first map
// key, and an empty map gives null.
TEST(ChooseAssembly, MostNamesInTheIndexWinTiesGoToTheFirst) {
    const std::vector<Contig> index = {{"chr1", 0, 0}, {"chr2", 0, 0}};
    const std::vector<Contig> one = {{"chr1", 0, 9}}, both = {{"chr1", 0, 9}, {"chr2", 0, 9}},
                              none = {{"1", 0, 9}, {"2", 0, 9}};
    using Map = std::map<std::string, std::vector<Contig>>;
    EXPECT_EQ(chooseAssembly(index, Map{}), nullptr);
    Map single = {{"x", none}};
    // operator[] on an existing key returns the stored element, so these checks compare identity,
    // not contents.
    EXPECT_EQ(chooseAssembly(index, single), &single["x"]);
    Map more = {{"a", one}, {"b", both}, {"c", one}};
    EXPECT_EQ(chooseAssembly(index, more), &more["b"]);
    Map tie = {{"b", one}, {"a", one}};
    EXPECT_EQ(chooseAssembly(index, tie), &tie["a"]);
    Map nothing = {{"q", none}, {"p", none}};
    // Neither assembly matches any indexed name, yet "p", the first key, is still chosen over
    // null.
    EXPECT_EQ(chooseAssembly(index, nothing), &nothing["p"]);
}

TEST(VCFContigCheck, HeaderContigsAgainstTheReference) {
    const std::vector<Contig> ref = {{"chr1", 0, 1000}, {"chr2", 0, 500}, {"chrM", 0, 16}};
    // Maps each reference contig name to its position in `ref`.
    const std::map<std::string, int> refIndex = {{"chr1", 0}, {"chr2", 1}, {"chrM", 2}};
    const std::string missing =
        "Error: Contig chrX from the vcf file %s is not present in the "
        "reference\n";
    const std::string differs =
        "Error: Contig chr2 has a different size in the vcf file %s than "
        "in the reference\n";
    const std::string noMatch =
        "Error: Warning: Contigs in the vcf file %s do not match any contigs in the reference\n";
    // Each case gives its header contig lines, the strict flag, the expected result, and the exact
    // stderr text, which lists every problem in the order printed.
    const struct {
        const char* name;
        std::string contigLines;
        bool strict;
        bool ok;
        std::string printed;
    } cases[] = {
        {"no contig lines", "", true, true, ""},
        {"no lengths", contigLine("chr1") + contigLine("chr2"), true, true, ""},
        {"right lengths", contigLine("chr1", ",length=1000") + contigLine("chrM", ",length=16"),
         true, true, ""},
        {"missing, strict", contigLine("chr1") + contigLine("chrX", ",length=5"), true, false,
         missing},
        {"missing, not strict", contigLine("chr1") + contigLine("chrX", ",length=5"), false, true,
         ""},
        {"size differs", contigLine("chr2", ",length=501") + contigLine("chrX"), true, false,
         differs + missing + noMatch},
        {"other names, not strict", contigLine("1", ",length=1000") + contigLine("2"), false, true,
         noMatch},
        {"assembly with more indexed names",
         contigLine("chr1", ",length=1000,assembly=b") + contigLine("chr2", ",length=500") +
             contigLine("chr1", ",length=7,assembly=a"),
         true, true, ""},
        {"tie goes to the assembly sorting first",
         contigLine("chr2", ",length=501,assembly=b") +
             contigLine("chr2", ",length=500,assembly=a"),
         true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own VCF and index into a fresh directory.
        hxtest::TempDir dir;
        std::string path = writeVcf(dir, c.contigLines);
        VCFCache cache(path, GenomeIndex::Param{});
        // Only checkReference runs while stderr is captured, so the comparison sees just its
        // messages.
        testing::internal::CaptureStderr();
        bool ok = cache.checkReference(ref, refIndex, c.strict);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok);
        std::string expected = c.printed;
        // Every %s in the expected text becomes this case's VCF path.
        for (size_t at; (at = expected.find("%s")) != std::string::npos;)
            expected.replace(at, 2, path);
        EXPECT_EQ(printed, expected);
    }
}

TEST(VCFContigCheck, ReferenceFileAndIndexLengthsFromTheHeader) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("ref.fa"), ">chr1\nACGTACGTAC\n>chr2\nACGTA\n");
    // The .fai gives chr1 length 10 and chr2 length 5, which match the sequences above; chr3 is
    // absent.
    hxtest::writeFile(dir.file("ref.fa.fai"), "chr1\t10\t6\t10\t11\nchr2\t5\t23\t5\t6\n");
    FAHandle reference(dir.file("ref.fa"));
    std::string path = writeVcf(dir, contigLine("chr1", ",length=10") + contigLine("chr2") +
                                         contigLine("chr3", ",length=4"));
    // With no reference, the check passes even in strict mode.
    EXPECT_TRUE(checkVcfAgainstReference(nullptr, path, true));
    // Not strict: chr3, which is missing from the reference, does not fail the check.
    EXPECT_TRUE(checkVcfAgainstReference(&reference, path, false));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(checkVcfAgainstReference(&reference, path, true));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Contig chr3 "), std::string::npos);

    VCFCache cache(path, GenomeIndex::Param{});
    std::unique_ptr<VCFCache> clone = cache.clone();
    // The index holds only chr1 and chr2, the contigs that have records; chr3 exists only in the
    // header.
    ASSERT_EQ(cache.index().contigs().size(), 2u);
    // Before the lengths are loaded, the shared index still has the zero lengths that
    // writePlainIndexed gave it.
    EXPECT_EQ(clone->loadContigNames()[0].length, 0u);
    const std::vector<Contig>& contigs = cache.loadContigNames();
    ASSERT_EQ(contigs.size(), 2u);
    EXPECT_STREQ(contigs[0].name, "chr1");
    EXPECT_EQ(contigs[0].length, 10u);
    // chr2's contig line has no length, so its length is kUnknownContigLength.
    EXPECT_EQ(contigs[1].length, kUnknownContigLength);
    // The index is shared: the clone sees the lengths and still finds its contigs.
    EXPECT_EQ(clone->loadContigNames()[0].length, 10u);
    clone->setContig("chr2");
    // chr2's only record is at POS 20, which is inside [0, 100).
    EXPECT_EQ(vcfcachetest::windowLines(*clone, 0, 100).size(), 1u);
}

}  // namespace
