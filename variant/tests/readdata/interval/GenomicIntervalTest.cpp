// Interval strings, their text form, and maps of intervals by contig.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/interval/GenomicInterval.h"

namespace {

// kOpen marks an open end; the cases below show it as 4294967295, the largest 32-bit value, so
// "chr1:4294967295" reads as [4294967294, open).
constexpr uint32_t kOpen = kIntervalOpenEnd;

// One expected parse result; contig, start and end are only checked when ok is true.
struct ParseCase {
    const char* text;
    bool ok;
    const char* contig;  // the cut text on success
    uint32_t start;
    uint32_t end;
};

// Text positions are 1-based and inclusive, while the interval is 0-based and half-open. For
// example, "chr1:100-200" becomes [99,200), "chr1:100" becomes [99,100), and "chr1:100+50" gives a
// length, so 99+50 ends at 149.
TEST(GenomicInterval, ParsesIntervalStrings) {
    const ParseCase cases[] = {
        {"chr1", true, "chr1", 0, kOpen},
        {"chr1:100", true, "chr1", 99, 100},
        {"chr1:100-200", true, "chr1", 99, 200},
        {"chr1:100+50", true, "chr1", 99, 149},
        {"chr1:100-", true, "chr1", 99, kOpen},
        {"chr1:100+", true, "chr1", 99, kOpen},
        {"chr1:1-1", true, "chr1", 0, 1},
        {"chr1:1+1", true, "chr1", 0, 1},
        {"chr1:4294967295", true, "chr1", 4294967294u, kOpen},
        // The contig is everything before the last ':'.
        {"HLA-A*01:01:1-100", true, "HLA-A*01:01", 0, 100},
        {"NO_COOR", true, "NO_COOR", 0, kOpen},
        {"NO_COOR:1-100", true, "NO_COOR", 0, kOpen},
        {"NO_COOR:junk", true, "NO_COOR", 0, kOpen},
        {":5-10", true, "", 4, 10},
        {"chr1:0-5", false, nullptr, 0, 0},
        {"chr1:0", false, nullptr, 0, 0},
        {"chr1:200-100", false, nullptr, 0, 0},
        {"chr1:5-4", false, nullptr, 0, 0},
        {"chr1:100+0", false, nullptr, 0, 0},
        {"chr1:100x5", false, nullptr, 0, 0},
        {"chr1:", false, nullptr, 0, 0},
        {"chr1:-5", false, nullptr, 0, 0},
        {"chr1:abc", false, nullptr, 0, 0},
        // Text after the range, and numbers past 32 bits, are not quietly dropped.
        {"chr1:100-abc", false, nullptr, 0, 0},
        {"chr1:100-200x", false, nullptr, 0, 0},
        {"chr1:1-4294967296", false, nullptr, 0, 0},
        {"chr1:4294967296", false, nullptr, 0, 0},
        {"chr1:10+4294967295", false, nullptr, 0, 0},
        {"chr1:1,000-2,000", false, nullptr, 0, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        // parseIntervalString writes into the text it is given, cutting it at the contig's end, so
        // a writable copy is passed rather than the literal.
        std::string text = c.text;
        GenomicInterval interval;
        ASSERT_EQ(parseIntervalString(interval, text.data()), c.ok);
        if (!c.ok) {
            EXPECT_EQ(text, c.text);  // a failed parse leaves the text whole
            continue;
        }
        // The contig is a pointer into the parsed buffer, not a copy, so the interval is only
        // usable while that buffer lives.
        EXPECT_EQ(interval.contig, text.data());
        EXPECT_STREQ(interval.contig, c.contig);
        EXPECT_EQ(interval.start, c.start);
        EXPECT_EQ(interval.end, c.end);
    }
}

// Formatting turns the start back to 1-based, as in [99,200) to "chr1:100-200". An open end prints
// as 4294967295 and parses back to kOpen; NO_COOR prints without coordinates whatever they were.
TEST(GenomicInterval, FormatsAndParsesBack) {
    struct Case {
        GenomicInterval interval;
        const char* text;
    };
    const Case cases[] = {
        {{"chr1", 99, 200}, "chr1:100-200"},
        {{"chr1", 0, 1}, "chr1:1-1"},
        {{"HLA-A*01:01", 0, 100}, "HLA-A*01:01:1-100"},
        {{"chr1", 0, kOpen}, "chr1:1-4294967295"},
        {{"NO_COOR", 0, kOpen}, "NO_COOR"},
        {{"NO_COOR", 5, 10}, "NO_COOR"},
    };
    for (const Case& c : cases) {
        std::string text = formatIntervalString(c.interval);
        EXPECT_EQ(text, c.text);
        GenomicInterval back;
        ASSERT_TRUE(parseIntervalString(back, text.data())) << c.text;
        EXPECT_STREQ(back.contig, c.interval.contig);
        // NO_COOR reads back as [0, open) whatever it was formatted from, so only its contig can
        // be compared.
        if (std::string(c.text) != "NO_COOR") {
            EXPECT_EQ(back.start, c.interval.start);
            EXPECT_EQ(back.end, c.interval.end);
        }
    }
    // Long names are kept whole.
    std::string longName(400, 'c');
    // A 400-character name checks that the formatted text is not cut to a fixed size.
    EXPECT_EQ(formatIntervalString({longName.c_str(), 0, 10}), longName + ":1-10");
}

// The map as "contig:start-end" texts in map order, for compact comparisons.
std::vector<std::string> texts(const GenomicIntervalMap& map) {
    // Unlike formatIntervalString, this prints the stored 0-based start and end unchanged.
    std::vector<std::string> out;
    for (const auto& [name, intervals] : map) {
        for (const GenomicInterval& g : intervals) {
            // Every interval's contig must point at its map key's own characters, not at some
            // other copy of the name.
            EXPECT_EQ(g.contig, name.c_str());
            out.push_back(name + ":" + std::to_string(g.start) + "-" + std::to_string(g.end));
        }
    }
    return out;
}

TEST(GenomicInterval, ParsesStringListsIntoMaps) {
    GenomicIntervalMap map;
    // The empty piece and ":3-4", which has an empty contig, add nothing. Contigs come out by name
    // (chr1 before chr2), while a contig's intervals keep input order and are not merged here.
    parseIntervalStrings("chr2:11-20,chr1,,chr2:1-5,:3-4", map);
    EXPECT_EQ(texts(map),
              (std::vector<std::string>{"chr1:0-4294967295", "chr2:10-20", "chr2:0-5"}));

    // The first bad piece throws; the pieces before it stay.
    GenomicIntervalMap partial;
    try {
        // "chr3:9-8" throws InvalidArgument after "chr3:1-2" was added, and "chr4" is never
        // reached.
        parseIntervalStrings("chr3:1-2,chr3:9-8,chr4", partial);
        FAIL() << "no exception";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Error: Failed to parse interval string chr3:9-8\n");
    }
    EXPECT_EQ(texts(partial), std::vector<std::string>{"chr3:0-2"});
}

TEST(GenomicInterval, MergesMaps) {
    GenomicIntervalMap map;
    // As half-open ranges these are [10,20), [0,10), [5,8), [30,40) twice and [30,50). [5,8) lies
    // inside [0,10), and [30,40) is covered by [30,50).
    parseIntervalStrings("chr1:11-20,chr1:1-10,chr1:6-8,chr1:31-40,chr1:31-40,chr1:35-50", map);
    // The contig points at the map's own key, so the check in texts holds for this entry as for
    // parsed ones.
    map["chr1"].push_back({map.begin()->first.c_str(), 70, 60});  // inverted: dropped
    map["chr2"].push_back({nullptr, 5, 5});                       // empty: dropped
    map["chr3"];                                                  // no intervals
    EXPECT_EQ(mergeIntervalMap(map), 2u);
    // [0,10) and [10,20) touch and merge; chr2 and chr3 have nothing left.
    EXPECT_EQ(texts(map), (std::vector<std::string>{"chr1:0-20", "chr1:30-50"}));
}

}  // namespace
