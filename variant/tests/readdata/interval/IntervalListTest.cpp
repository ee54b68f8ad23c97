// IntervalList built from interval strings, and its in-place widening, merging and splitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/interval/IntervalList.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t kOpen = kIntervalOpenEnd;

// Every interval as "contig:start-end[/name][-]" in list order, contig by contig.
std::vector<std::string> texts(const IntervalList& list) {
    std::vector<std::string> out;
    for (size_t c = 0; c < list.contigs().size(); ++c) {
        for (const IntervalEntry& e : list.intervals()[c]) {
            EXPECT_EQ(e.contig, list.contigs()[c].name);
            std::string t =
                std::string(e.contig) + ":" + std::to_string(e.start) + "-" + std::to_string(e.end);
            if (!e.name.empty()) t += "/" + e.name;
            if (e.strand) t += "-";
            out.push_back(t);
        }
    }
    return out;
}

using Texts = std::vector<std::string>;

// A list loaded from a small BED file, for named intervals.
IntervalList bedList(const std::string& content) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("a.bed"), content);
    IntervalList list;
    list.load(dir.file("a.bed"));
    return list;
}

// A list whose contig lengths are declared by a Picard header.
IntervalList picardList(const std::string& header, const std::string& body) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("a.interval_list"), "@HD\tVN:1.6\n" + header + body);
    IntervalList list;
    list.load(dir.file("a.interval_list"));
    return list;
}

TEST(IntervalList, ParsesStringsInContigOrderOfFirstAppearance) {
    IntervalList list;
    list.parse("chr2:5-10,chr1:1+3");
    list.parse("chr2,HLA-A*01:01:1-100,NO_COOR,,:7");
    ASSERT_EQ(list.contigs().size(), 4u);
    EXPECT_STREQ(list.contigs()[0].name, "chr2");
    EXPECT_EQ(list.contigs()[0].start, 0);
    EXPECT_EQ(list.contigs()[0].length, kUnknownContigLength);
    EXPECT_EQ(list.findContig("chr1"), 1);
    EXPECT_EQ(list.findContig("HLA-A*01:01"), 2);
    EXPECT_EQ(list.findContig("chr9"), -1);
    EXPECT_EQ(texts(list), (Texts{"chr2:4-10", "chr2:0-4294967295", "chr1:0-3", "HLA-A*01:01:0-100",
                                  "NO_COOR:0-4294967295"}));
    EXPECT_EQ(list.intervalCount(), 5u);
    EXPECT_EQ(list.kinds(), 0u);

    try {
        list.parse("chr3:1-5,chr3:0-5,chr4");
        FAIL() << "no exception";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Error: Failed to parse interval string chr3:0-5\n");
    }
    EXPECT_EQ(list.findContig("chr3"), 4);  // what came before the bad piece stays
    EXPECT_EQ(list.findContig("chr4"), -1);
    EXPECT_EQ(list.intervalCount(), 6u);
}

TEST(IntervalList, PadsWithoutWrapping) {
    struct Case {
        const char* interval;  // an interval string on chr1
        int32_t n;
        uint32_t wantStart, wantEnd;
    };
    const Case cases[] = {
        {"chr1", 100, 0, kOpen},      // whole contig stays whole
        {"chr1:50-60", 100, 0, 160},  // start stops at 0
        {"chr1:1001-2000", 100, 900, 2100},
        {"chr1:11-4294967280", 100, 0, kOpen},  // end stops at the open end
        {"chr1:6-10", INT32_MAX, 0, 2147483657u},
        {"chr1:11-20", 0, 10, 20},
        {"chr1:11-30", -5, 15, 25},
        {"chr1:11-30", -20, 30, 10},               // may invert; merge drops it
        {"chr1:11-30", -50, 60, 0},                // end stops at 0
        {"chr1:4294967280-", -100, kOpen, kOpen},  // start stops at the top
        {"chr1:11-30", INT32_MIN, 2147483658u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.interval) + " by " + std::to_string(c.n));
        IntervalList list;
        list.parse(c.interval);
        list.pad(c.n);
        ASSERT_EQ(list.intervalCount(), 1u);
        EXPECT_EQ(list.intervals()[0][0].start, c.wantStart);
        EXPECT_EQ(list.intervals()[0][0].end, c.wantEnd);
    }

    // Empty and inverted intervals are left as they are.
    IntervalList list;
    list.parse("chr1:11-30");
    list.pad(-20);
    list.pad(100);
    EXPECT_EQ(texts(list), Texts{"chr1:30-10"});
}

TEST(IntervalList, PadsUpToTheDeclaredContigLength) {
    // chr1 is 1000 bases long; the line beyond it is kept with a warning.
    IntervalList list = picardList("@SQ\tSN:chr1\tLN:1000\n",
                                   "chr1\t901\t990\t+\ta\n"
                                   "chr1\t991\t1200\t+\tb\n"
                                   "chr1\t1\t10\t+\tc\n");
    list.parse("chr1");
    IntervalList narrowed = picardList("@SQ\tSN:chr1\tLN:1000\n", "");
    narrowed.parse("chr1,chr1:101-");
    list.pad(100);
    narrowed.pad(-50);
    EXPECT_EQ(texts(list),
              (Texts{"chr1:800-1000/a", "chr1:890-1200/b", "chr1:0-110/c", "chr1:0-4294967295"}));
    // An open end narrows from the contig's end.
    EXPECT_EQ(texts(narrowed), (Texts{"chr1:50-950", "chr1:150-950"}));
}

TEST(IntervalList, MergesAndJoinsNames) {
    IntervalList list = bedList(
        "chr1\t10\t20\tb\n"
        "chr1\t0\t10\ta\n"
        "chr1\t5\t8\n"
        "chr2\t0\t10\n"
        "chr2\t0\t10\tx\n"
        "chr2\t0\t10\ty\n"
        "chr1\t30\t30\tempty\n"
        "chr3\t7\t7\n");
    list.parse("chr1:31-40,chr2:100-,chr2:50-60");
    list.merge();
    // Touching intervals merge; equal ones keep one; the empty ones go, leaving chr3 empty.
    EXPECT_EQ(texts(list), (Texts{"chr1:0-20/a|b", "chr1:30-40", "chr2:0-10/x|y", "chr2:49-60",
                                  "chr2:99-4294967295"}));
    EXPECT_EQ(list.intervalCount(), 5u);
    EXPECT_EQ(list.contigs().size(), 3u);
    EXPECT_TRUE(list.intervals()[2].empty());

    // An interval inverted by narrowing is dropped.
    IntervalList narrowed;
    narrowed.parse("chr1:1-10,chr1:100-200");
    narrowed.pad(-6);
    narrowed.merge();
    EXPECT_EQ(texts(narrowed), Texts{"chr1:105-194"});
}

TEST(IntervalList, SplitsIntoCoveringPieces) {
    IntervalList list = picardList("@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:450\n",
                                   "chr1\t1\t300\t-\tx\n"
                                   "chr1\t1\t199\t+\ty\n"
                                   "chr1\t1\t250\t+\t.\n"
                                   "chr1\t1\t399\t+\tz\n");
    list.parse("chr2:201-,chr3:1-250,chr3:100-");
    list.split(100);
    EXPECT_EQ(texts(list), (Texts{"chr1:0-100/x_0-", "chr1:100-200/x_1-", "chr1:200-300/x_2-",
                                  "chr1:0-199/y",  // shorter than two bins: whole
                                  "chr1:0-125/._0", "chr1:125-250/._1", "chr1:0-133/z_0",
                                  "chr1:133-266/z_1", "chr1:266-399/z_2",
                                  // an open end is cut at the declared length...
                                  "chr2:200-325", "chr2:325-450",
                                  // ...and left whole without one
                                  "chr3:0-125", "chr3:125-250", "chr3:99-4294967295"}));
    EXPECT_EQ(list.intervalCount(), 14u);

    IntervalList unchanged;
    unchanged.parse("chr1:1-1000");
    unchanged.split(0);
    unchanged.split(4000000000u);
    EXPECT_EQ(texts(unchanged), Texts{"chr1:0-1000"});
}

TEST(IntervalList, CollapsesInvertedGaps) {
    IntervalList list;
    list.parse("chr1:11-100,chr1:91-200,chr1:201-300,chr1:250-260,chr2:1-");
    list.parse("chr2:11-20");
    list.collapseInverted();
    // [10,100) and [90,200) overlap by ten: both meet at 95; [200,300) and [249,260) at 275;
    // the open end does not wrap when the middle is worked out.
    EXPECT_EQ(texts(list), (Texts{"chr1:10-95", "chr1:95-200", "chr1:200-275", "chr1:275-260",
                                  "chr2:0-2147483653", "chr2:2147483653-20"}));
}

TEST(IntervalList, ChecksContigsAgainstARunsContigList) {
    IntervalList picard = picardList("@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n", "");
    IntervalList strings;
    strings.parse("chr2:1-10,chr1");

    std::vector<Contig> reference = {{"chr1", 0, 1000}, {"chr2", 0, 500}, {"chr3", 0, 9}};
    EXPECT_EQ(picard.checkContigs(reference), 1);
    EXPECT_EQ(strings.checkContigs(reference), 1);
    EXPECT_EQ(picard.contigMismatch(reference), "");
    // A contig the run lacks, named with the file or string that brought it.
    std::vector<Contig> withoutChr2 = {{"chr1", 0, 1000}};
    EXPECT_EQ(picard.checkContigs(withoutChr2), 0);
    EXPECT_EQ(strings.checkContigs(withoutChr2), 0);
    std::string missing = picard.contigMismatch(withoutChr2);
    EXPECT_EQ(missing.rfind("Unknown contig chr2 in interval file /", 0), 0u) << missing;
    EXPECT_NE(missing.find("/a.interval_list"), std::string::npos) << missing;
    EXPECT_EQ(strings.contigMismatch(withoutChr2),
              "Unknown contig chr2 in interval string chr2:1-10,chr1");
    // A length that differs from the declared one; unknown lengths match anything.
    std::vector<Contig> longerChr2 = {{"chr1", 0, 1000}, {"chr2", 0, 501}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(picard.checkContigs(longerChr2), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string sizes = picard.contigMismatch(longerChr2);
    EXPECT_EQ(sizes.rfind("Contig chr2 from the interval list has an unexpected size 500 != 501 "
                          "in interval file /",
                          0),
              0u)
        << sizes;
    EXPECT_EQ(strings.checkContigs(longerChr2), 1);
    EXPECT_EQ(IntervalList().checkContigs(reference), 1);
}

TEST(IntervalList, CopiesIntoMaps) {
    IntervalList bed = bedList("chr2\t50\t60\tb\nchr1\t5\t9\nchr2\t10\t20\ta\n");
    bed.parse("chr3:1-2");

    GenomicIntervalMap map;
    bed.toContigMap(map);
    ASSERT_EQ(map.size(), 3u);
    ASSERT_EQ(map["chr2"].size(), 2u);
    EXPECT_EQ(map["chr2"][0].start, 50u);  // list order, not sorted
    EXPECT_EQ(map["chr2"][0].contig, bed.contigs()[0].name);
    EXPECT_EQ(map["chr3"][0].end, 2u);

    std::map<std::string, std::vector<IntervalEntry>> sorted;
    sorted["chr1"].push_back(IntervalEntry{});  // a name already there keeps its vector
    ASSERT_TRUE(sortIntervals(bed, sorted));
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted["chr1"].size(), 1u);
    EXPECT_EQ(sorted["chr1"][0].contig, nullptr);
    ASSERT_EQ(sorted["chr2"].size(), 2u);
    EXPECT_EQ(sorted["chr2"][0].name, "a");
    EXPECT_EQ(sorted["chr2"][1].name, "b");
    EXPECT_EQ(bed.intervals()[0][0].name, "b");  // the list itself is untouched

    IntervalList strings;
    strings.parse("chr1:1-2");
    std::map<std::string, std::vector<IntervalEntry>> none;
    EXPECT_FALSE(sortIntervals(strings, none));
    EXPECT_TRUE(none.empty());
}

}  // namespace
