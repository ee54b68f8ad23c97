// Interval files of the four kinds: telling them apart, loading, and the errors of bad files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/interval/IntervalList.h"
#include "support/TestSupport.h"

namespace {

using Texts = std::vector<std::string>;

// Every interval as "contig:start-end[/name][-]" in list order, contig by contig.
Texts texts(const IntervalList& list) {
    // contigs() and intervals() run in parallel, with entry c of intervals() holding the intervals
    // of contig c. A name of "." is kept as it stands, and a true strand is printed as "-".
    Texts out;
    for (size_t c = 0; c < list.contigs().size(); ++c) {
        for (const IntervalEntry& e : list.intervals()[c]) {
            std::string t =
                std::string(e.contig) + ":" + std::to_string(e.start) + "-" + std::to_string(e.end);
            if (!e.name.empty()) t += "/" + e.name;
            if (e.strand) t += "-";
            out.push_back(t);
        }
    }
    return out;
}

// "name=length" for each contig, "name=?" when the length is unknown.
Texts contigTexts(const IntervalList& list) {
    // kUnknownContigLength marks a contig seen only in data lines or declared without a length.
    Texts out;
    for (const Contig& c : list.contigs()) {
        out.push_back(std::string(c.name) + "=" +
                      (c.length == kUnknownContigLength ? "?" : std::to_string(c.length)));
    }
    return out;
}

// Each test writes its input files into its own temporary directory, dir_.
class IntervalFileTest : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) {
        std::string path = dir_.file(name);
        hxtest::writeFile(path, content);
        return path;
    }

    // The message of the exception load throws, or "" when it loads.
    std::string loadError(IntervalList& list, const std::string& path) {
        // Only InvalidArgument is caught: it covers both bad content and files that cannot be
        // opened. Read failures come as RuntimeError and pass through to the test.
        try {
            list.load(path);
        } catch (const InvalidArgument& e) {
            return e.what();
        }
        return "";
    }

    hxtest::TempDir dir_;
};

// chr1 is declared with a length and chr2 without one, so both cases of contig length can be
// checked.
constexpr char kVcfHead[] =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=1000>\n"
    "##contig=<ID=chr2>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

// kinds() is a bit set of the formats loaded, 0 when no data line was read. Picard lines are
// 1-based and inclusive, so 100..200 gives [99,200). A VCF record ends at END, or else spans its
// REF, so POS 100 with ACG gives [99,102); XEND and SVEND are not END. BED coordinates are kept as
// written, whitespace of either kind splits columns, and an interval-string line uses only its
// first word.
TEST_F(IntervalFileTest, TellsTheKindsApartAndLoadsEach) {
    struct Case {
        const char* what;
        std::string content;
        uint32_t kind;
        Texts intervals;
    };
    const Case cases[] = {
        {"Picard",
         "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n# c\nchr1\t100\t200\t-\ttarget1\n"
         "chr1\t1\t1\t+\t.\n",
         IntervalList::kPicardFile,
         {"chr1:99-200/target1-", "chr1:0-1/."}},
        {"VCF",
         std::string(kVcfHead) + "chr1\t100\t.\tACG\tA\t.\tPASS\t.\n"
                                 "chr1\t100\t.\tA\t<DEL>\t.\tPASS\tDP=5;END=200\n"
                                 "chr2\t5\t.\tA\t<DEL>\t.\tPASS\tXEND=300;SVEND=9\n"
                                 "chr3\t7\t.\tAC\tA\n",
         IntervalList::kVcfFile,
         {"chr1:99-102", "chr1:99-200", "chr2:4-5", "chr3:6-8"}},
        // Leading zeros are decimal, never octal.
        {"BED with track lines",
         "# c\nbrowser position chr1\ntrack name=x\nchr1\t16\t32\nchr1\t008\t9\tn1\textra\n"
         "chr2   5\t5  n2\n",
         IntervalList::kBedFile,
         {"chr1:16-32", "chr1:8-9/n1", "chr2:5-5/n2"}},
        // Positions go up to the largest a BAM file can hold.
        {"BED by its columns",
         "\n#x\nchr1 0 10\r\nchr1\t2147483647\t2147483647\n",
         IntervalList::kBedFile,
         {"chr1:0-10", "chr1:2147483647-2147483647"}},

        {"interval strings",
         "# c\n\nchr1:1-10 ignored\n  chr2\nHLA-A*01:01:5+5\n:5\nNO_COOR:1-2\n",
         IntervalList::kIntervalStringFile,
         {"chr1:0-10", "chr2:0-4294967295", "HLA-A*01:01:4-9", "NO_COOR:0-4294967295"}},
        {"no intervals", "# c\n@x\n\n   \n", 0, {}},
        {"empty", "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntervalList list;
        // Capturing stderr checks that these well-formed files load without a single warning.
        testing::internal::CaptureStderr();
        list.load(write("list", c.content));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(list.kinds(), c.kind);
        EXPECT_EQ(texts(list), c.intervals);
        // intervalCount is the total over all contigs.
        EXPECT_EQ(list.intervalCount(), c.intervals.size());
    }
}

TEST_F(IntervalFileTest, ReadsDeclaredContigLengths) {
    IntervalList list;
    // chr9 occurs only in data, so it is added after the declared contigs with an unknown length.
    list.load(write("a.vcf", std::string(kVcfHead) + "chr9\t1\t.\tA\tC\n"));
    EXPECT_EQ(contigTexts(list), (Texts{"chr1=1000", "chr2=?", "chr9=?"}));
    // A Picard file may use a contig declared by an earlier file and give a length to a
    // contig that had none; the kinds add up.
    list.load(write("a.interval_list",
                    "@HD\tVN:1.6\n@SQ\tSN:chr2\tLN:500\tAS:x\n@SQ\tSN:chr1\tLN:1000\n"
                    "chr9\t1\t5\t+\tt\n"));
    // Loading a second file adds to the same list: the order of contigs stays first-seen, even
    // though this file declares chr2 before chr1.
    EXPECT_EQ(contigTexts(list), (Texts{"chr1=1000", "chr2=500", "chr9=?"}));
    EXPECT_EQ(list.kinds(), IntervalList::kVcfFile | IntervalList::kPicardFile);
    EXPECT_EQ(list.intervalCount(), 2u);
    EXPECT_EQ(list.checkContigs({{"chr1", 0, 1000}, {"chr2", 0, 500}, {"chr9", 0, 7}}), 1);

    // An interval past the declared length is kept with a warning.
    testing::internal::CaptureStderr();
    std::string path =
        write("b.interval_list", "@HD\tVN:1.6\n@SQ\tSN:chr2\tLN:500\nchr2\t400\t501\t+\tt\n");
    list.load(path);
    std::string log = testing::internal::GetCapturedStderr();
    std::string warning = " WARN :Warning: target out of bound at line 3 in " + path + "\n";
    ASSERT_GE(log.size(), warning.size());
    EXPECT_EQ(log.substr(log.size() - warning.size()), warning) << log;
    // The only newline is the last character, so the warning is all one line and nothing else is
    // logged.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    // Entry 1 is chr2, which now holds the out-of-bound interval.
    EXPECT_EQ(list.intervals()[1].size(), 1u);
}

// Each message is "Error: ", the message, the path and then the detail. Several errors join with
// "; ". A Picard line needs exactly five tab-separated columns, and an empty field counts as one
// (a, empty, b makes seven). A start of 0 is invalid because positions are 1-based, and the strand
// must be + or -.
TEST_F(IntervalFileTest, BadFilesNameTheFileAndLine) {
    struct Case {
        const char* content;
        const char* message;  // after "Error: " and before the path
        const char* detail;   // after the path
    };
    const Case cases[] = {
        // Picard lists.
        {"@HD\t\n@SQ\tSN:chr1\tLN:100\nchr1\t1\t10\t+\n",
         "Failed to load Picard style interval list ",
         ": 5 tab separated columns expected, got 4 at line 3\n"},
        {"@HD\t\n@SQ\tSN:chr1\tLN:100\nchr1\t1\t10\t+\ta\t\tb\n",
         "Failed to load Picard style interval list ",
         ": 5 tab separated columns expected, got 7 at line 3\n"},
        {"@HD\t\n@SQ\tSN:chr1\tLN:100\nchr2\t1\t10\t+\tt\n",
         "Failed to load Picard style interval list ", ": Cannot find contig chr2 at line 3\n"},
        {"@HD\t\n@SQ\tSN:chr1\tLN:100\nchr1\t0\t10\t+\tt\n",
         "Failed to load Picard style interval list ", ": Invalid interval [0,10] at line 3\n"},
        {"@HD\t\n@SQ\tSN:chr1\tLN:100\n\nchr1\t11\t10\t+\tt\n",
         "Failed to load Picard style interval list ", ": Invalid interval [11,10] at line 4\n"},
        {"@HD\t\n@SQ\tSN:chr1\tLN:100\nchr1\t1x\t10\t+\tt\n",
         "Failed to load Picard style interval list ", ": Invalid interval [1x,10] at line 3\n"},
        {"@HD\t\n@SQ\tSN:chr1\tLN:100\nchr1\t1\t10\t*\tt\n",
         "Failed to load Picard style interval list ", ": Invalid strand flag * at line 3\n"},
        // Header errors are all reported, and no interval is read after them.
        {"@HD\t\n@SQ\tLN:100\n@SQ\tSN:chr1\n@SQ\tSN:chr2\tLN:-5\n@SQ\tSN:chr3\tLN:10\n"
         "@SQ\tSN:chr3\tLN:11\nchr3\t1\t10\t+\tt\n",
         "Failed to load Picard style interval list ",
         ": Missing SN in @SQ header at line 2; Missing LN in @SQ header at line 3; "
         "Invalid LN -5 in @SQ header at line 4; Inconsistent LN in @SQ header at line 6\n"},
        // BED files.
        {"chr1\t5\t4\n", "Failed to load BED file ", ": chromStart > chromEnd at line 1\n"},
        {"chr1\t-1\t4\n", "Failed to load BED file ", ": Invalid chromStart value -1 at line 1\n"},
        {"chr1\t1\t4294967296\n", "Failed to load BED file ",
         ": Invalid chromEnd value 4294967296 at line 1\n"},
        {"chr1\t1e3\t2000\n", "Failed to load BED file ",
         ": Invalid chromStart value 1e3 at line 1\n"},
        {"chr1\t0x10\t20\n", "Failed to load BED file ",
         ": Invalid chromStart value 0x10 at line 1\n"},
        {"chr1 1 2\nchr1\t\t1\t2\n", "Failed to load BED file ", ": Failed to parse line 2\n"},
        // VCF files.
        {"##fileformat=VCFv4.2\n##contig=<length=5>\n##contig=<ID=c,length=5>\n"
         "##contig=<ID=c,length=6>\n##contig=<ID=d,length=x>\n#CHROM\n",
         "Failed to load VCF file ",
         " as interval list: Missing ID in contig header at line 2; Inconsistent length in "
         "contig header at line 4; Invalid length x in contig header at line 5\n"},
        {"##fileformat=VCFv4.2\n#CHROM\nc\t5\t.\n", "Failed to load VCF file ",
         " as interval list: Too few columns at line 3\n"},
        {"##fileformat=VCFv4.2\n#CHROM\nc\t5\t.\tA\tC\t.\t.\tEND=4\n", "Failed to load VCF file ",
         " as interval list: Invalid END value 4 < 5 at line 3\n"},
        {"##fileformat=VCFv4.2\n#CHROM\nc\t5\t.\tA\tC\t.\t.\tX;END=9x\n",
         "Failed to load VCF file ", " as interval list: Invalid END value 9x at line 3\n"},
        {"##fileformat=VCFv4.2\n#CHROM\nc\t0\t.\tA\tC\n", "Failed to load VCF file ",
         " as interval list: Invalid POS 0 at line 3\n"},
        {"##fileformat=VCFv4.2\n#CHROM\nc\t4294967295\t.\tAC\tC\n", "Failed to load VCF file ",
         " as interval list: Invalid POS 4294967295 at line 3\n"},
        // Interval-string files.
        {"chr1:1-10\n# c\nchr1:0-5\tx\n", "Failed to load intervals from file ",
         ": Failed to parse interval string chr1:0-5 at line 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string path = write("bad", c.content);
        IntervalList list;
        EXPECT_EQ(loadError(list, path), std::string("Error: ") + c.message + path + c.detail);
        // A failed load leaves kinds() at 0, so no format is recorded for the file.
        EXPECT_EQ(list.kinds(), 0u);
    }
}

// The same bad numbers through each reader: a word, trailing junk, a position past the
// largest a BAM file holds, an end before its start and a negative length.
TEST_F(IntervalFileTest, BadNumbersNameTheFileAndLine) {
    // The same @SQ header serves each Picard case, so only the data line differs.
    const std::string picard = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:1000\n";
    const std::string vcf = "##fileformat=VCFv4.2\n#CHROM\n";
    struct Case {
        const char* name;
        std::string content;
        const char* message;  // after "Error: " and before the path
        const char* detail;   // after the path
    };
    // A BED position above 2147483647 is rejected, and at 2147483648 both columns fail and are
    // reported on the same line.
    const Case cases[] = {
        {"a.bed", "chr1\tabc\t10\n", "Failed to load BED file ",
         ": Invalid chromStart value abc at line 1\n"},
        {"a.bed", "chr1\t1\t10\nchr1\t150x\t200\n", "Failed to load BED file ",
         ": Invalid chromStart value 150x at line 2\n"},
        {"a.bed", "chr1\t1\t3000000000\n", "Failed to load BED file ",
         ": Invalid chromEnd value 3000000000 at line 1\n"},
        {"a.bed", "chr1\t2147483648\t2147483648\n", "Failed to load BED file ",
         ": Invalid chromStart value 2147483648 at line 1; Invalid chromEnd value 2147483648 at "
         "line 1\n"},
        {"a.bed", "chr1\t200\t150\n", "Failed to load BED file ",
         ": chromStart > chromEnd at line 1\n"},
        {"a.bed", "chr1\t-5\t10\n", "Failed to load BED file ",
         ": Invalid chromStart value -5 at line 1\n"},
        {"a.interval_list", picard + "chr1\tabc\t10\t+\tt\n",
         "Failed to load Picard style interval list ", ": Invalid interval [abc,10] at line 3\n"},
        {"a.interval_list", picard + "chr1\t1\t150x\t+\tt\n",
         "Failed to load Picard style interval list ", ": Invalid interval [1,150x] at line 3\n"},
        {"a.interval_list", picard + "chr1\t1\t3000000000\t+\tt\n",
         "Failed to load Picard style interval list ",
         ": Invalid interval [1,3000000000] at line 3\n"},
        {"a.interval_list", picard + "chr1\t200\t150\t+\tt\n",
         "Failed to load Picard style interval list ", ": Invalid interval [200,150] at line 3\n"},
        {"a.interval_list", "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:-5\n@SQ\tSN:chr2\tLN:3000000000\n",
         "Failed to load Picard style interval list ",
         ": Invalid LN -5 in @SQ header at line 2; Invalid LN 3000000000 in @SQ header at line "
         "3\n"},
        // Interval strings hold 32-bit positions: the text of an open end, chr1:1-4294967295,
        // reads back.
        {"a.list", "chr1:abc\n", "Failed to load intervals from file ",
         ": Failed to parse interval string chr1:abc at line 1\n"},
        {"a.list", "chr1:1-10\nchr1:150x\n", "Failed to load intervals from file ",
         ": Failed to parse interval string chr1:150x at line 2\n"},
        {"a.list", "chr1:4294967296\n", "Failed to load intervals from file ",
         ": Failed to parse interval string chr1:4294967296 at line 1\n"},
        {"a.list", "chr1:200-150\n", "Failed to load intervals from file ",
         ": Failed to parse interval string chr1:200-150 at line 1\n"},
        {"a.list", "chr1:100+-5\n", "Failed to load intervals from file ",
         ": Failed to parse interval string chr1:100+-5 at line 1\n"},
        {"a.vcf", vcf + "c\tabc\t.\tA\tC\n", "Failed to load VCF file ",
         " as interval list: Invalid POS abc at line 3\n"},
        {"a.vcf", vcf + "c\t150x\t.\tA\tC\n", "Failed to load VCF file ",
         " as interval list: Invalid POS 150x at line 3\n"},
        {"a.vcf", vcf + "c\t3000000000\t.\tA\tC\n", "Failed to load VCF file ",
         " as interval list: Invalid POS 3000000000 at line 3\n"},
        {"a.vcf", vcf + "c\t5\t.\tA\tC\t.\t.\tEND=3000000000\n", "Failed to load VCF file ",
         " as interval list: Invalid END value 3000000000 at line 3\n"},
        {"a.vcf", vcf + "c\t150\t.\tA\tC\t.\t.\tDP=1;END=149\n", "Failed to load VCF file ",
         " as interval list: Invalid END value 149 < 150 at line 3\n"},
        {"a.vcf", "##fileformat=VCFv4.2\n##contig=<ID=c,length=-5>\n#CHROM\n",
         "Failed to load VCF file ",
         " as interval list: Invalid length -5 in contig header at line 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string path = write(c.name, c.content);
        IntervalList list;
        EXPECT_EQ(loadError(list, path), std::string("Error: ") + c.message + path + c.detail);
    }
}

// The name and the header lines decide the format; data lines decide only for a file that
// has neither.
TEST_F(IntervalFileTest, NameAndHeaderDecideTheFormat) {
    struct Case {
        const char* name;
        const char* content;
        uint32_t kind;
        Texts intervals;
    };
    const Case cases[] = {
        {"a.bed", "chr1\t1\t2\n", IntervalList::kBedFile, {"chr1:1-2"}},
        {"a.interval_list", "@SQ\tSN:chr1\tLN:100\nchr1\t1\t10\t+\tt\n",
         IntervalList::kPicardFile, {"chr1:0-10/t"}},
        {"a.list", "@SQ\tSN:chr1\tLN:100\nchr1\t1\t10\t+\tt\n", IntervalList::kPicardFile,
         {"chr1:0-10/t"}},
        {"a.intervals", "chr1:1-10\nchr2\n", IntervalList::kIntervalStringFile,
         {"chr1:0-10", "chr2:0-4294967295"}},
        {"a.vcf", "#CHROM\nchr1\t5\t.\tA\tC\n", IntervalList::kVcfFile, {"chr1:4-5"}},
        // A short first line does not make the rest interval strings.
        {"targets", "chr1 5\nchr1 1000 2000\n", IntervalList::kBedFile, {}},
        {"targets", "# c\nchr1:1-10 x\nchr2 y\n", IntervalList::kIntervalStringFile,
         {"chr1:0-10", "chr2:0-4294967295"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.content);
        std::string path = write(c.name, c.content);
        IntervalList list;
        // Load errors come back as text, so a failing case is compared against its message rather
        // than thrown out of the test.
        std::string error = loadError(list, path);
        if (c.intervals.empty()) {
            // Only a BED line with fewer than three columns fails here.
            EXPECT_EQ(error, "Error: Failed to load BED file " + path + ": Failed to parse line 1\n");
            continue;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(list.kinds(), c.kind);
        EXPECT_EQ(texts(list), c.intervals);
    }

    // A BED file whose first data line has two columns fails on that line, whatever follows.
    IntervalList list;
    std::string bed = write("two.bed", "track x\nchr1\t1000\nchr1 1000 2000\n");
    EXPECT_EQ(loadError(list, bed),
              "Error: Failed to load BED file " + bed + ": Failed to parse line 2\n");
    EXPECT_EQ(list.intervalCount(), 0u);
}

// An --interval text that looks like a file is one: missing, it is named, never taken for a
// contig.
TEST_F(IntervalFileTest, MissingFileIsNamedNotTakenForAContig) {
    // Each text is either a path in the test's directory or a name with a file extension. Each
    // must fail as a file that cannot be opened, leaving no contig behind.
    for (const std::string& text :
         {dir_.file("none"), std::string("none.bed"), std::string("none.bed.gz"),
          std::string("none.interval_list"), std::string("none.vcf.gz")}) {
        SCOPED_TRACE(text);
        IntervalList list;
        try {
            list.parse(text);
            ADD_FAILURE() << "parsed";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error: Failed to open file " + text + ": No such file or directory\n");
        }
        EXPECT_TRUE(list.contigs().empty());
    }
    // A file given as text is loaded like one.
    std::string bed = write("t.bed", "chr1\t0\t5\n");
    IntervalList list;
    // parse of an existing path loads it just as load would.
    list.parse(bed);
    EXPECT_EQ(list.kinds(), IntervalList::kBedFile);
    EXPECT_EQ(texts(list), Texts{"chr1:0-5"});
}

TEST_F(IntervalFileTest, BedErrorsAreReportedUpToTen) {
    std::string twoFields;
    for (int i = 0; i < 12; ++i) twoFields += "chr1\t" + std::to_string(i) + "\n";
    twoFields = "chr1\t0\t1\n" + twoFields;  // the first line makes it a BED file
    IntervalList list;
    std::string path = write("a.bed", twoFields);
    std::string expected = "Error: Failed to load BED file " + path + ": ";
    for (int line = 2; line <= 11; ++line) {
        expected += "Failed to parse line " + std::to_string(line) + (line < 11 ? "; " : "\n");
    }
    EXPECT_EQ(loadError(list, path), expected);
    // The intervals before the first error stay.
    EXPECT_EQ(texts(list), Texts{"chr1:0-1"});
    EXPECT_EQ(list.intervalCount(), 1u);

    // After an error the lines are still checked but no longer loaded; their contigs are
    // still added.
    IntervalList partial;
    path = write("b.bed", "c1\t0\t1\nc1\t1\t2\nc1\t2\t3\nc1\t3\t4\nc1\tx\t5\nc2\t5\t6\n");
    EXPECT_EQ(loadError(partial, path), "Error: Failed to load BED file " + path +
                                            ": Invalid chromStart value x at line 5\n");
    EXPECT_EQ(texts(partial), (Texts{"c1:0-1", "c1:1-2", "c1:2-3", "c1:3-4"}));
    EXPECT_EQ(contigTexts(partial), (Texts{"c1=?", "c2=?"}));
}

TEST_F(IntervalFileTest, LongLinesAreReadWhole) {
    // A 3000-character INFO field before END and a 2000-character BED name check that lines are
    // not cut at a fixed length.
    std::string longInfo = "X=" + std::string(3000, 'y');
    std::string longName(2000, 'n');
    IntervalList list;
    list.load(write("a.vcf", std::string(kVcfHead) + "chr1\t10\t.\tA\t<DEL>\t.\t.\t" + longInfo +
                                 ";END=500\n"));
    list.load(write("a.bed", "chr1\t5\t6\t" + longName + "\n"));
    EXPECT_EQ(texts(list), (Texts{"chr1:9-500", "chr1:5-6/" + longName}));
}

// The tool's compressed copy of a file, next to it with ".gz" added.
std::string compress(const char* tool, const std::string& path) {
    // Runs "tool -c path > path.gz" through the shell, leaving the original file in place.
    auto res = hxtest::run(std::string(tool) + " -c " + hxtest::shellQuote(path) + " > " +
                           hxtest::shellQuote(path + ".gz"));
    EXPECT_EQ(res.status, 0) << res.err;
    return path + ".gz";
}

TEST_F(IntervalFileTest, OpenAndReadFailures) {
    IntervalList list;
    std::string missing = dir_.file("missing.bed");
    EXPECT_EQ(loadError(list, missing),
              "Error: Failed to open file " + missing + ": No such file or directory\n");

    std::string bed;
    for (int i = 0; i < 20000; ++i)
        bed += "chr1\t" + std::to_string(i) + "\t" + std::to_string(i + 1) + "\n";
    std::string plain = write("big.bed", bed);
    // A compressed file cut short is a read error where it ends, never a quiet end of file;
    // a plain gzip file (not BGZF) fails at once.
    std::string bgzf = hxtest::readFile(compress("bgzip", plain));
    std::string cut = write("cut.bed.gz", bgzf.substr(0, bgzf.size() / 2));
    std::string gzip = compress("gzip", plain);
    struct Case {
        std::string path;
        bool atFirstLine;
    };
    for (const Case& c : {Case{cut, false}, Case{gzip, true}}) {
        SCOPED_TRACE(c.path);
        try {
            IntervalList partial;
            partial.load(c.path);
            FAIL() << "no exception";
        } catch (const RuntimeError& e) {
            std::string prefix = "Error: Failed to read file " + c.path + " at line ";
            std::string what = e.what();
            ASSERT_EQ(what.rfind(prefix, 0), 0u) << what;
            EXPECT_EQ(what.compare(prefix.size(), 2, "1:") == 0, c.atFirstLine) << what;
            // The compression layer's cause is passed on.
            if (c.atFirstLine) { EXPECT_NE(what.find("plain gzip"), std::string::npos) << what; }
        }
    }
}

TEST_F(IntervalFileTest, ReadsCompressedFiles) {
    // A bgzip-compressed BED file loads exactly like the plain one.
    std::string path = compress("bgzip", write("a.bed", "chr1\t1\t2\tx\nchr2\t3\t4\n"));
    IntervalList list;
    list.load(path);
    EXPECT_EQ(list.kinds(), IntervalList::kBedFile);
    EXPECT_EQ(texts(list), (Texts{"chr1:1-2/x", "chr2:3-4"}));
}

// Each record of the bundled truth set against bcftools' own idea of where it starts and ends.
TEST_F(IntervalFileTest, CompressedVcfAgreesWithBcftools) {
    // %POS0 is the 0-based start and %END the end, matching the half-open intervals printed by
    // texts.
    ASSERT_TRUE(hxtest::haveTool("bcftools")) << "bcftools is needed";
    std::string vcf = hxtest::dataPath("sim/germline.truth.vcf.gz");
    auto res = hxtest::run("bcftools query -f '%CHROM:%POS0-%END\\n' " + hxtest::shellQuote(vcf));
    ASSERT_EQ(res.status, 0) << res.err;
    Texts expected;
    // Each output line ends with '\n', so the loop splits the output into one expected text per
    // record.
    for (size_t at = 0; at < res.out.size();) {
        size_t eol = res.out.find('\n', at);
        expected.push_back(res.out.substr(at, eol - at));
        at = eol + 1;
    }
    // The contigs come in file order, and so do their records.
    IntervalList list;
    list.load(vcf);
    EXPECT_EQ(list.kinds(), IntervalList::kVcfFile);
    // Both lengths come from the VCF header's contig lines.
    EXPECT_EQ(contigTexts(list), (Texts{"chr20_30M=300000", "chr20_55M=200000"}));
    EXPECT_EQ(texts(list), expected);
    EXPECT_GT(expected.size(), 500u);
}

}  // namespace
