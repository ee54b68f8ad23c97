// The VCF header model: reading, writing back, editing, merging and sample renaming.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

using Strings = std::vector<std::string>;

// Writes the header into a growable in-memory handle, requires the write to succeed, and returns
// the bytes as text.
std::string written(VCFHeader& header) {
    MallocIOHandle out;
    EXPECT_TRUE(header.write(out));
    return std::string(reinterpret_cast<const char*>(out.data()), out.bytes().size());
}

// Reads whatever the handle still holds, 256 bytes at a time, until read returns zero or less. The
// tests use it to see exactly where header reading stopped.
std::string rest(IOHandle& in) {
    std::string text;
    char buf[256];
    int64_t n;
    while ((n = in.read(buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    return text;
}

// Input with structured lines out of type order, a tab and CR after a plain value, a FORMAT line
// whose ID is not first, a single-# comment line, a plain line with no '=', and one data line
// after #CHROM.
const char kHeader[] =
    "##fileformat=VCFv4.1\n"
    "##source=unit\t\r\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth, total\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count\">\n"
    "##contig=<ID=chr2,length=500>\n"
    "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
    "##FORMAT=<Number=R,ID=AD,Type=Integer,Description=\"Depths\">\n"
    "##note=<not structured> trailing\n"
    "##contig=<ID=chr1,length=1000>\n"
    "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
    "#comment line\n"
    "##plain without value\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n"
    "chr1\t5\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n";

// Upper-case types first, INFO and FORMAT by ID, contigs in file order, plain lines last.
const char kWritten[] =
    "##fileformat=VCFv4.2\n"
    "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
    "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Depths\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count\">\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth, total\">\n"
    "##contig=<ID=chr2,length=500>\n"
    "##contig=<ID=chr1,length=1000>\n"
    "##source=unit\n"
    "##note=<not structured> trailing\n"
    "##plain without value\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n";

// Reading stops right after the #CHROM line and leaves the data line in the handle. Samples come
// from the columns after FORMAT. lines() holds only the unstructured ## lines, in file order.
TEST(VCFHeader, ReadsModelAndWritesItBackInOrder) {
    MemoryIOHandle in(kHeader, sizeof kHeader - 1);
    VCFHeader header;
    ASSERT_TRUE(header.read(in));
    EXPECT_EQ(rest(in), "chr1\t5\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n");
    EXPECT_EQ(header.samples(), (Strings{"S1", "S2"}));
    EXPECT_EQ(header.lines(),
              (Strings{"source=unit", "note=<not structured> trailing", "plain without value"}));
    // Descriptions are split at commas with no regard for quotes.
    unsigned cursor = 0;
    // The cursor is where the search starts. The entry keeps its ID separately, so attributes
    // start with Number.
    const VCFHeader::Entry* dp = header.findLine("INFO", "DP", cursor);
    ASSERT_TRUE(dp);
    EXPECT_EQ(dp->attributes,
              (Strings{"Number=1", "Type=Integer", "Description=\"Depth", " total\""}));
    const char *number, *type, *description;
    // getInfo reads the Number, Type and Description attributes. Because the description was split
    // at its comma, only the text up to the comma comes back, opening quote included.
    ASSERT_TRUE(header.getInfo("DP", &number, &type, &description));
    EXPECT_STREQ(number, "1");
    EXPECT_STREQ(type, "Integer");
    EXPECT_STREQ(description, "\"Depth");
    // A failed lookup sets the out pointers to null, as checked here on number.
    EXPECT_FALSE(header.getFormat("DP", &number, &type, &description));
    EXPECT_EQ(number, nullptr);

    // The version comes out as VCFv4.2, the single-# comment is dropped, the tab and CR after
    // source=unit are trimmed, and the AD attributes are rewritten with ID first.
    EXPECT_EQ(written(header), kWritten);
    // What we write reads back to the same text.
    std::string again = written(header);
    // Reading the written text again must give the same output, so writing is stable under a round
    // trip.
    MemoryIOHandle in2(again.data(), again.size());
    VCFHeader second;
    ASSERT_TRUE(second.read(in2));
    EXPECT_EQ(written(second), kWritten);
}

// Each case gives the input, whether read succeeds, the samples found and what remains in the
// handle. A sites-only header fails but still stops after #CHROM. A missing fileformat line fails
// yet still collects the samples. A last line without a newline, and CRLF endings, both succeed,
// with the CR stripped from the last sample name.
TEST(VCFHeader, ReadResultAndPosition) {
    const std::string chrom = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        Strings samples;
        std::string left;  // what the handle still holds
    } cases[] = {
        {"sites only", "##fileformat=VCFv4.2\n##x=1\n" + chrom + "\nc\t1\n", false, {}, "c\t1\n"},
        {"no fileformat", chrom + "\tFORMAT\tS\n", false, {"S"}, ""},
        {"FORMAT without samples", "##fileformat=VCFv4.2\n" + chrom + "\tFORMAT\n", false, {}, ""},
        {"no final newline",
         "##fileformat=VCFv4.2\n" + chrom + "\tFORMAT\tA\tB",
         true,
         {"A", "B"},
         ""},
        {"CRLF", "##fileformat=VCFv4.2\r\n" + chrom + "\tFORMAT\tA\r\nx\r\n", true, {"A"}, "x\r\n"},
        {"empty", "", false, {}, ""},
    };
    // Each case reads into a fresh header, so no state carries between cases.
    for (const Case& c : cases) {
        MemoryIOHandle in(c.text.data(), c.text.size());
        VCFHeader header;
        EXPECT_EQ(header.read(in), c.ok) << c.name;
        EXPECT_EQ(header.samples(), c.samples) << c.name;
        EXPECT_EQ(rest(in), c.left) << c.name;
    }
}

// Values, descriptions and sample names several thousand bytes long must read and write back
// unchanged, so cutting lines at any fixed size would fail here.
TEST(VCFHeader, LinesOfAnyLengthSurvive) {
    std::string longValue(9000, 'v');
    std::string longSample(5000, 's');
    std::string longDescription = "\"" + std::string(7000, 'd') + "\"";
    std::string text =
        "##fileformat=VCFv4.2\n##INFO=<ID=L,Number=1,Type=String,Description=" + longDescription +
        ">\n##big=" + longValue + "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\t" +
        longSample + "\tB\n";
    MemoryIOHandle in(text.data(), text.size());
    VCFHeader header;
    ASSERT_TRUE(header.read(in));
    EXPECT_TRUE(header.samples() == (Strings{"A", longSample, "B"}));
    // The input is already in written order and declares VCFv4.2, so the output must equal it byte
    // for byte.
    EXPECT_TRUE(written(header) == text);

    header.addMeta("made", longValue.c_str());
    // With an assembly name, setContigs writes assembly= after length= on each contig line.
    header.setContigs({{"c", 0, 7}}, longValue.c_str());
    unsigned cursor = 0;
    EXPECT_TRUE(header.findMeta("made", cursor) == longValue);
    cursor = 0;
    const VCFHeader::Entry* contig = header.findLine("contig", "c", cursor);
    ASSERT_TRUE(contig);
    EXPECT_TRUE(contig->attributes == (Strings{"length=7", "assembly=" + longValue}));
}

// addMeta keeps duplicate keys in insertion order. findMeta matches the whole key, so cmd does not
// match cmdline, and it moves the cursor past each match.
TEST(VCFHeader, EditingLinesAndDefinitions) {
    VCFHeader header;
    header.addMeta("cmd", "one");
    header.addMeta("cmdline", "x");
    header.addMeta("cmd", "two");
    unsigned cursor = 0;
    EXPECT_STREQ(header.findMeta("cmd", cursor), "one");
    EXPECT_STREQ(header.findMeta("cmd", cursor), "two");
    EXPECT_EQ(header.findMeta("cmd", cursor), nullptr);
    // With a null key, findMeta returns the whole line at the cursor as key=value and advances the
    // cursor by one, here from 1 to 2.
    cursor = 1;
    EXPECT_STREQ(header.findMeta(nullptr, cursor), "cmdline=x");
    EXPECT_EQ(cursor, 2u);
    // removeMeta removes every line with that key.
    header.removeMeta("cmd");
    EXPECT_EQ(header.lines(), (Strings{"cmdline=x"}));

    header.addInfo("DP", "1", "Integer", "\"Depth\"");
    header.addInfo("AF", "A", "Float", "\"Frequency\"");
    // addLine on an existing type and ID replaces that entry's attributes in place, so DP stays
    // ahead of AF. The trailing nullptr ends the name/value pairs.
    header.addLine("INFO", "DP", "Number", ".", "Source", "x", nullptr);
    cursor = 0;
    const VCFHeader::Entry* first = header.findLine("INFO", nullptr, cursor);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "DP");  // replaced in place
    EXPECT_EQ(first->attributes, (Strings{"Number=.", "Source=x"}));

    // addStandardFormat adds known definitions with fixed descriptions. The written output shows
    // that XX, which has none, adds nothing.
    for (const char* id : {"PL", "GT", "XX", "AD", "GQ", "DP"}) header.addStandardFormat(id);
    header.addLine("FILTER", "q10", "Description", "\"Quality below 10\"", nullptr);
    // A null ID removes every FILTER line.
    header.removeLine("FILTER", nullptr);
    header.removeInfo("AF");
    header.removeFormat("GQ");
    EXPECT_EQ(written(header),
              "##fileformat=VCFv4.2\n"
              "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref "
              "and alt alleles in the order listed\">\n"
              "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">\n"
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
              "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"The phred-scaled genotype "
              "likelihoods rounded to the closest integer\">\n"
              "##INFO=<ID=DP,Number=.,Source=x>\n"
              "##cmdline=x\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    // Removing the last INFO entry drops the INFO type from structured() altogether.
    header.removeInfo("DP");
    EXPECT_EQ(header.structured().count("INFO"), 0u);
}

// getContigs groups contigs by their assembly attribute. Contigs without one go under the empty
// name, and a contig without a length gets kUnknownContigLength.
TEST(VCFHeader, ContigsByAssembly) {
    const char text[] =
        "##fileformat=VCFv4.2\n"
        "##contig=<ID=u,length=10>\n"
        "##contig=<ID=a1,length=100,assembly=A>\n"
        "##contig=<ID=a2,length=4000000000>\n"
        "##contig=<ID=b1,assembly=B>\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    MemoryIOHandle in(text, sizeof text - 1);
    VCFHeader header;
    header.read(in);
    auto byAssembly = header.getContigs();
    ASSERT_EQ(byAssembly.size(), 3u);
    auto check = [&](const std::string& assembly, Strings names, std::vector<uint32_t> lengths) {
        const std::vector<Contig>& list = byAssembly[assembly];
        ASSERT_EQ(list.size(), names.size()) << assembly;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_STREQ(list[i].name, names[i].c_str());
            EXPECT_EQ(list[i].start, 0);
            EXPECT_EQ(list[i].length, lengths[i]);
        }
    };
    check("", {"u"}, {10});
    check("A", {"a1", "a2"}, {100, 4000000000u});
    check("B", {"b1"}, {kUnknownContigLength});

    // On writing, kUnknownContigLength omits length=, lengths above the int32 range print in full,
    // and a null assembly writes no assembly=.
    header.setContigs({{"x", 0, 4000000000u}, {"y", 0, kUnknownContigLength}}, nullptr);
    EXPECT_EQ(written(header),
              "##fileformat=VCFv4.2\n##contig=<ID=x,length=4000000000>\n##contig=<ID=y>\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
}

// merge appends all of other's samples even when names repeat, and records in sampleMap where each
// one landed. It adds missing meta lines and definitions, but mine's own DP description wins over
// other's.
TEST(VCFHeader, MergeAppendsWhatIsMissingAndStopsAtUnknownContig) {
    VCFHeader mine, other;
    mine.addSample("S1");
    mine.addMeta("source", "a");
    mine.addInfo("DP", "1", "Integer", "\"mine\"");
    mine.setContigs({{"c1", 0, 10}}, nullptr);
    other.addSample("S1");
    other.addSample("S2");
    other.addMeta("source", "a");
    other.addMeta("source", "b");
    other.addInfo("DP", "1", "Integer", "\"theirs\"");
    other.addInfo("AF", "A", "Float", "\"f\"");
    other.setContigs({{"c1", 0, 10}}, nullptr);

    std::vector<int> sampleMap;
    VCFHeader ok = mine;
    ASSERT_TRUE(ok.merge(other, sampleMap));
    // Other's S1 and S2 go after mine's single sample, at indexes 1 and 2.
    EXPECT_EQ(sampleMap, (std::vector<int>{1, 2}));
    EXPECT_EQ(ok.samples(), (Strings{"S1", "S1", "S2"}));
    EXPECT_EQ(ok.lines(), (Strings{"source=a", "source=b"}));
    const char *number, *type, *description;
    ASSERT_TRUE(ok.getInfo("DP", &number, &type, &description));
    EXPECT_STREQ(description, "\"mine\"");
    EXPECT_TRUE(ok.getInfo("AF", &number, &type, &description));

    // Other now lists c2, which mine lacks. merge returns false, yet the FILTER and AF definitions
    // are in partial while c2 is not.
    other.setContigs({{"c1", 0, 10}, {"c2", 0, 20}}, nullptr);
    other.addLine("FILTER", "q10", "Description", "\"low\"", nullptr);
    VCFHeader partial = mine;
    EXPECT_FALSE(partial.merge(other, sampleMap));
    unsigned cursor = 0;
    EXPECT_TRUE(partial.findLine("FILTER", "q10", cursor));
    cursor = 0;
    EXPECT_TRUE(partial.findLine("INFO", "AF", cursor));
    cursor = 0;
    EXPECT_FALSE(partial.findLine("contig", "c2", cursor));
    // The copy the merges worked on is untouched.
    EXPECT_EQ(mine.samples(), (Strings{"S1"}));
}

// uniquifySamples renames each repeat to name:k, using the smallest k not taken by any sample in
// the list, and returns whether anything changed. For example, in A, A, A:1 the second A becomes
// A:2 because A:1 is taken.
TEST(VCFHeader, UniquifiedSampleNamesAreUnique) {
    struct Case {
        Strings names;
        Strings expected;
        bool changed;
    } cases[] = {
        {{"A", "B"}, {"A", "B"}, false},
        {{"A", "A", "A"}, {"A", "A:1", "A:2"}, true},
        {{"A", "B", "A"}, {"A", "B", "A:1"}, true},
        // A renamed sample never takes the name of another sample, earlier or later.
        {{"A", "A", "A:1"}, {"A", "A:2", "A:1"}, true},
        {{"A:1", "A", "A"}, {"A:1", "A", "A:2"}, true},
        {{"A", "A:1", "A", "A:2", "A"}, {"A", "A:1", "A:3", "A:2", "A:4"}, true},
        // More renames than samples would once have allowed.
        {{"X", "X:1", "X", "X"}, {"X", "X:1", "X:2", "X:3"}, true},
    };
    for (const Case& c : cases) {
        VCFHeader header;
        for (const std::string& name : c.names) header.addSample(name);
        EXPECT_EQ(header.uniquifySamples(), c.changed);
        EXPECT_EQ(header.samples(), c.expected);
        // Whatever the input, the result must contain no duplicate names.
        std::set<std::string> distinct(header.samples().begin(), header.samples().end());
        EXPECT_EQ(distinct.size(), header.samples().size());
    }
}

}  // namespace
