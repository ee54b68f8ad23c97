// Headers and records checked against bcftools: headers it writes read and write back as our
// model lays them out, and what we write it reads without complaint and with the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;
using Strings = std::vector<std::string>;

// Splits on newlines with getline, so each line loses its "\n" and a trailing newline adds no
// empty entry: "a\nb\n" gives {"a", "b"}.
Strings splitLines(const std::string& text) {
    Strings lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Copies the handle's bytes into a string. The length comes from bytes() and the start pointer
// from data().
std::string contents(const MallocIOHandle& m) {
    return std::string(reinterpret_cast<const char*>(m.data()), m.bytes().size());
}

// The layout our writer promises for a header given as lines: the fileformat line, then the
// structured lines by type in byte order (INFO and FORMAT by ID, others as they came), then
// the plain lines as they came, then the "#CHROM" line.
std::string expectedLayout(const Strings& header) {
    // Holds one structured header line. The sort key id is the ID only for INFO and FORMAT and
    // empty for every other type.
    struct Structured {
        std::string type, id, text;
        size_t order;
    };
    std::vector<Structured> structured;
    std::string plain, chrom;
    for (const std::string& line : header) {
        // The input's fileformat line is dropped because the expected text always begins with a
        // fixed "VCFv4.2" line, whatever version the input named.
        if (line.rfind("##fileformat=", 0) == 0) continue;
        if (line.rfind("#CHROM", 0) == 0) {
            chrom = line + "\n";
            continue;
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos && line.compare(eq, 2, "=<") == 0 && line.back() == '>') {
            // The type is the text between "##" and the first '=': "##contig=<ID=chr2,...>" gives
            // "contig".
            std::string type = line.substr(2, eq - 2);
            size_t id = line.find("<ID=");
            EXPECT_NE(id, std::string::npos) << line;  // bcftools puts ID first
            // The ID runs from just after "<ID=" to the next ',' or '>':
            // "##INFO=<ID=DP,Number=1,...>" gives "DP".
            std::string idText = line.substr(id + 4, line.find_first_of(",>", id) - id - 4);
            bool byId = type == "INFO" || type == "FORMAT";
            // Lines of other types get an empty id, so the stable sort below keeps them in input
            // order within their type.
            structured.push_back({type, byId ? idText : "", line, structured.size()});
        } else {
            plain += line + "\n";
        }
    }
    // The comparison is by bytes, so uppercase types come before lowercase ones: ALT, FILTER,
    // FORMAT, INFO, then contig. Entries with equal keys keep their arrival order.
    std::stable_sort(structured.begin(), structured.end(),
                     [](const Structured& a, const Structured& b) {
                         return std::tie(a.type, a.id) < std::tie(b.type, b.id);
                     });
    std::string text = "##fileformat=VCFv4.2\n";
    for (const Structured& s : structured) text += s.text + "\n";
    return text + plain + chrom;
}

class VCFBcftoolsTest : public testing::Test {
protected:
    void SetUp() override {
        // A missing tool makes each test fail here rather than be skipped.
        ASSERT_TRUE(hxtest::haveTool("bcftools") && hxtest::haveTool("bgzip"))
            << "bcftools or bgzip not installed";
    }

    // The arguments go through the shell, so callers quote every path with shellQuote.
    hxtest::CommandResult bcftools(const std::string& args) {
        return hxtest::run("bcftools " + args);
    }

    // Reads the header of a plain VCF file with our model, checks where the data starts, and
    // checks what we write back against the layout and against bcftools.
    void roundTrip(const std::string& path) {
        SCOPED_TRACE(path);
        Strings fileHeader;
        std::string body;
        for (const std::string& line : splitLines(hxtest::readFile(path))) {
            // A '#' line counts as header only until the first data line. After that, every line,
            // '#' or not, goes to the body.
            if (body.empty() && line[0] == '#') {
                fileHeader.push_back(line);
            } else {
                body += line + "\n";
            }
        }

        auto in = IOHandle::open(path, "r");
        ASSERT_TRUE(in);
        VCFHeader model;
        ASSERT_TRUE(model.read(*in));
        // The bytes left are counted from the handle's position after model.read. So the
        // comparison below shows that read stopped exactly at the first data line.
        std::string rest(size_t(in->length() - in->seek(0, SEEK_CUR)), '\0');
        ASSERT_EQ(in->read(rest.data(), rest.size()), int64_t(rest.size()));
        EXPECT_EQ(rest, body);

        MallocIOHandle out;
        ASSERT_TRUE(model.write(out));
        // Our writer's output must match the layout derived from the very lines bcftools wrote.
        EXPECT_EQ(contents(out), expectedLayout(fileHeader));

        std::string ours = dir_.file("ours.vcf");
        hxtest::writeFile(ours, contents(out) + body);
        // bcftools reads our header followed by the original records. With -h it prints only the
        // header, and --no-version keeps it from adding its own command lines, so the line sets
        // can match.
        auto back = bcftools("view --no-version -h " + shellQuote(ours));
        EXPECT_EQ(back.status, 0);
        EXPECT_EQ(back.err, "");
        Strings backLines = splitLines(back.out);
        // Both sides are sorted because our layout reorders lines. The check is only that bcftools
        // sees the same set of lines.
        std::sort(backLines.begin(), backLines.end());
        std::sort(fileHeader.begin(), fileHeader.end());
        EXPECT_EQ(backLines, fileHeader);
    }

    hxtest::TempDir dir_;
};

TEST_F(VCFBcftoolsTest, HeadersWrittenByBcftoolsRoundTrip) {
    std::string small = dir_.file("small.vcf");
    hxtest::writeFile(
        small,
        "##fileformat=VCFv4.2\n"
        "##source=handmade\n"
        "##contig=<ID=chr2,length=5000,assembly=test>\n"
        "##contig=<ID=chr1,length=9000,assembly=test>\n"
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth, over all reads\">\n"
        "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count\">\n"
        "##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP\">\n"
        "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
        "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
        "##reference=file:///ref.fa\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n"
        "chr2\t10\t.\tA\tC,<NON_REF>\t20\tPASS\tDP=5;AC=1,0;DB\tGT:AD\t0/1:3,2,0\t./.\n"
        "chr1\t20\trs1\tAT\tA\t5\tq10\tDP=9;AC=2\tGT\t1/1\t0/0\n");
    std::string made = dir_.file("made.vcf");
    // Passing the handmade file through bcftools view means roundTrip sees a header in bcftools'
    // own form, including any lines it adds.
    auto view = bcftools("view -Ov -o " + shellQuote(made) + " " + shellQuote(small));
    ASSERT_EQ(view.status, 0) << view.err;
    roundTrip(made);

    std::string truth = dir_.file("truth.vcf");
    // The truth set is decompressed first because roundTrip reads and compares plain text.
    auto unzip =
        hxtest::run("bgzip -dc " + shellQuote(hxtest::dataPath("sim/germline.truth.vcf.gz")) +
                    " > " + shellQuote(truth));
    ASSERT_EQ(unzip.status, 0) << unzip.err;
    roundTrip(truth);
}

// A header made through our editing calls and records covering the column forms.
VCFHeader makeHeader() {
    VCFHeader header;
    header.setContigs({{"chr1", 0, 100000}, {"chr2", 0, 50000}}, nullptr);
    // Descriptions are passed with their double quotes included.
    header.addInfo("DP", "1", "Integer", "\"Total depth\"");
    header.addInfo("AC", "A", "Integer", "\"Allele count, per ALT\"");
    header.addInfo("DB", "0", "Flag", "\"In dbSNP\"");
    header.addInfo("END", "1", "Integer", "\"End position\"");
    header.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
    // These FORMAT definitions come from addStandardFormat, while MIN_DP below is defined in full.
    for (const char* id : {"GT", "AD", "DP", "GQ", "PL"}) header.addStandardFormat(id);
    header.addFormat("MIN_DP", "1", "Integer", "\"Minimum depth in the block\"");
    header.addLine("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    header.addLine("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
    header.addLine("ALT", "DEL", "Description", "\"Deletion\"", nullptr);
    header.addMeta("source", "unit-test");
    header.addSample("S1");
    header.addSample("S2");
    return header;
}

void writeRecords(IOHandle& out, const Strings& samples) {
    // REF and ALT are spans into this array, so an offset and a length pick the bases: offset 8
    // with length 3 is "TTA", and with length 1 it is "T".
    static const char kBases[] = "ACGTACGTTTAGC";
    VCFRecord r;
    r.CHROM = "chr1";
    // POS is 0-based here: 99 comes out of bcftools as "chr1:100".
    r.POS = 99;
    r.REF = {kBases, 1};
    r.ALT = {{kBases + 1, 1}};
    // bcftools prints this QUAL as 50.46.
    r.QUAL = 50.456;
    r.addInfoInt("DP", 20);
    r.addInfoInt("AC", 1);
    r.setInfoFlag("DB", true);
    r.addFormatf("S1", "GT", "0/1");
    // Repeated calls on one key append values, so AD is written as "11,9".
    r.addFormatInt("S1", "AD", 11);
    r.addFormatInt("S1", "AD", 9);
    r.addFormatInt("S1", "DP", 20);
    r.addFormatf("S2", "GT", "0/0");
    r.addFormatInt("S2", "GQ", 40);
    r.write(out, samples);

    // The record is cleared before reuse. The expected output shows that no DP or DB from the
    // first record reaches the second.
    r.clear();
    r.CHROM = "chr1";
    r.POS = 199;
    r.REF = {kBases + 8, 3};  // TTA
    // SPAN_DEL_ALLELE appears as "*" in bcftools' ALT column.
    r.ALT = {{kBases + 8, 1}, SPAN_DEL_ALLELE, {"TTAA", 4}};
    r.QUAL = 3;
    r.FILTER = {"LowQual"};
    for (int ac : {1, 1, 0}) r.addInfoInt("AC", ac);
    // Only S1 gets values. bcftools shows S2's genotype as "./." and its other fields as ".".
    r.addFormatf("S1", "GT", "1/2");
    r.write(out, samples);

    r.clear();
    r.CHROM = "chr2";
    r.POS = 9;
    r.REF = {kBases + 2, 1};  // G
    r.ALT = {NON_REF_ALLELE};
    r.addInfoInt("END", 60);
    for (const char* s : {"S1", "S2"}) {
        r.addFormatf(s, "GT", "0/0");
        r.addFormatInt(s, "DP", 12);
        r.addFormatInt(s, "GQ", 30);
        r.addFormatInt(s, "MIN_DP", 10);
        for (int pl : {0, 30, 450}) r.addFormatInt(s, "PL", pl);
    }
    r.write(out, samples);

    r.clear();
    r.CHROM = "chr2";
    r.POS = 99;
    r.REF = {kBases + 3, 1};  // T
    // bcftools shows the two symbolic alleles as "<DEL>,<*:DEL>".
    r.ALT = {symbolicAlleleSpan("<DEL>", 5), {lookupSymbolicAllele("<*:DEL>", 7), 1}};
    r.addInfoInt("END", 300);
    r.addInfof("SVTYPE", "DEL");
    r.write(out, samples);
}

TEST_F(VCFBcftoolsTest, BcftoolsReadsWhatWeWrite) {
    // One line per record: the 1-based position, REF, ALT, QUAL, FILTER, then INFO DP, AC and DB.
    // After each " | " come GT, AD, DP and GQ for one sample, with "." for a missing value.
    const std::string expected =
        "chr1:100 A C 50.46 . 20 1 1 | 0/1 11,9 20 . | 0/0 . . 40\n"
        "chr1:200 TTA T,*,TTAA 3 LowQual . 1,1,0 . | 1/2 . . . | ./. . . .\n"
        "chr2:10 G <NON_REF> . . . . . | 0/0 . 12 30 | 0/0 . 12 30\n"
        "chr2:100 T <DEL>,<*:DEL> . . . . . | ./. . . . | ./. . . .\n";
    struct Output {
        const char* name;
        bool gzip;
    } outputs[] = {{"out.vcf", false}, {"out.vcf.gz", true}};
    for (const Output& o : outputs) {
        std::string path = dir_.file(o.name);
        {
            std::unique_ptr<IOHandle> out = IOHandle::open(path, "w");
            ASSERT_TRUE(out);
            if (o.gzip) out = std::make_unique<GzipHandle>(std::move(out), -1);
            VCFHeader header = makeHeader();
            ASSERT_TRUE(header.write(*out));
            writeRecords(*out, header.samples());
            // The close result must be 0 before the file is handed to bcftools.
            ASSERT_EQ(out->close(), 0);
        }
        auto view = bcftools("view " + shellQuote(path));
        EXPECT_EQ(view.status, 0) << o.name;
        // Any warning bcftools prints about our header or records makes stderr non-empty and fails
        // the test.
        EXPECT_EQ(view.err, "") << o.name;
        // The values as bcftools decodes them, then GT AD DP GQ of each sample.
        auto query = bcftools(
            "query -f '%CHROM:%POS %REF %ALT %QUAL %FILTER %INFO/DP %INFO/AC %INFO/DB"
            "[ | %GT %AD %DP %GQ]\\n' " +
            shellQuote(path));
        EXPECT_EQ(query.status, 0) << query.err;
        EXPECT_EQ(query.out, expected) << o.name;
    }
}

}  // namespace
