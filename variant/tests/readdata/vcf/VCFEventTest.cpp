// Cutting VCF data lines into columns in place, and walking their INFO and FORMAT pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/VCFEvent.h"

namespace {

using Strings = std::vector<std::string>;

// The line's bytes, kept alive while the event points into them.
struct ParsedLine {
    // parse cuts columns by writing into the buffer, so it gets a writable copy ending in NUL.
    // bytes is declared before event, and the event's pointers stay valid as long as this object
    // lives.
    explicit ParsedLine(const std::string& text) : bytes(text.begin(), text.end()) {
        bytes.push_back('\0');
        result = event.parse(bytes.data());
    }
    std::vector<char> bytes;
    VCFEvent event{};
    int result;
};

// The pairs as "key=value", "key" for a value-less INFO flag.
Strings pairs(const VCFEvent& event, int sample) {
    Strings out;
    EventFieldIterator it;
    // Sample -1 walks the INFO pairs, and 0 or more walks that sample's FORMAT pairs. index counts
    // from 1 and becomes -1 when the walk ends.
    for (it.init(&event, sample); it.index >= 0; it.next()) {
        EXPECT_EQ(it.index, int(out.size()) + 1);
        std::string pair(it.key, size_t(it.keyLength));
        // A null value marks a flag with no '='; "B=" gives a value that is empty but not null.
        if (it.value) pair += "=" + std::string(it.value, size_t(it.valueLength));
        out.push_back(pair);
    }
    it.next();  // harmless once exhausted
    EXPECT_EQ(it.index, -1);
    return out;
}

TEST(VCFEvent, ParsesPositionsAndSpans) {
    // pos is POS minus one, end is pos plus the REF length unless an INFO key named exactly END
    // sets it, and fieldCount counts columns after CHROM and POS. For example, POS 100 with REF
    // ACG gives 99 and 102, and XEND or MYEND are ignored.
    struct Case {
        const char* line;
        int result;
        int32_t pos, end;
        uint32_t fieldCount;
    } cases[] = {
        {"chr1\t1\t.\tA\tC", 0, 0, 1, 3},
        {"chr1\t100\t.\tACG\tT\t.\tPASS\tDP=3", 0, 99, 102, 6},
        {"chr1\t100\t.\tA\t<DEL>\t.\tPASS\tSVTYPE=DEL;END=500", 0, 99, 500, 6},
        {"chr1\t100\t.\tA\t<DEL>\t.\tPASS\tEND=500;X=1\tGT\t0/1", 0, 99, 500, 8},
        {"chr1\t100\t.\tAC\tA\t.\tPASS\tXEND=500;MYEND=7\tGT", 0, 99, 101, 7},
        {"chr1\t100\t.\tAC\tA\t.\tPASS\tXEND=500;END=300", 0, 99, 300, 6},
        {"chr1\t\t.\tAC\tA", 0, -1, 1, 3},
        {"chr1\t100\t.", 0, 99, 99, 1},  // no REF: the span is empty
        {"chr1\t2147483647\t.\tA\tC", 0, 2147483646, 2147483647, 3},
        {"chr1\t.\t.\tA\tC", -1, 0, 0, 0},
        {"chr1\t12a\t.\tA\tC", -1, 0, 0, 0},
        {"chr1\t12", -1, 0, 0, 0},
        {"chr1", -1, 0, 0, 0},
        {"chr1\t2147483648\t.\tA\tC", -1, 0, 0, 0},
        {"chr1\t99999999999\t.\tA\tC", -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ParsedLine p(c.line);
        ASSERT_EQ(p.result, c.result) << c.line;
        if (c.result != 0) continue;
        EXPECT_EQ(p.event.pos, c.pos) << c.line;
        EXPECT_EQ(p.event.end, c.end) << c.line;
        EXPECT_EQ(p.event.fieldCount, c.fieldCount) << c.line;
        // Each column missing from the first eight points at the line end too, one past the NUL.
        EXPECT_EQ(p.event.offsets[VCFEvent::kLineEnd], strlen(c.line) + 1) << c.line;
        for (uint32_t i = p.event.fieldCount; i < 8; ++i) {
            EXPECT_EQ(p.event.offsets[i], strlen(c.line) + 1) << c.line << " column " << i;
        }
    }
}

TEST(VCFEvent, ColumnsAreCutInPlace) {
    ParsedLine p("chr2\t7\trs9\tTA\tT,TAA\t50\tPASS\tDP=4\tGT:DP\t0/1:3\t1/1:9");
    ASSERT_EQ(p.result, 0);
    const VCFEvent& e = p.event;
    EXPECT_STREQ(e.line, "chr2");
    // Column 7 holds every sample column, still joined by tabs.
    const char* expected[] = {"rs9", "TA", "T,TAA", "50", "PASS", "DP=4", "GT:DP", "0/1:3\t1/1:9"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(e.column(i), expected[i]) << i;
    EXPECT_TRUE(e.hasColumn(VCFEvent::kSamples));
}

TEST(EventFieldIterator, InfoPairs) {
    struct Case {
        const char* info;
        Strings expected;
    } cases[] = {
        {"DP=10;DB;AF=0.5", {"DP=10", "DB", "AF=0.5"}},
        {".", {"."}},
        {"A;;B=", {"A", "", "B="}},
        {"K=a=b", {"K=a=b"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Each INFO case is checked both with and without FORMAT and sample columns after it.
        ParsedLine p(std::string("c\t1\t.\tA\tC\t.\t.\t") + c.info + "\tGT\t0/1");
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(pairs(p.event, -1), c.expected) << c.info;
        ParsedLine sites(std::string("c\t1\t.\tA\tC\t.\t.\t") + c.info);
        EXPECT_EQ(pairs(sites.event, -1), c.expected) << c.info << " without FORMAT";
    }
    // Without an INFO column, the walk yields nothing.
    ParsedLine noInfo("c\t1\t.\tA\tC\t.\t.");
    EXPECT_EQ(pairs(noInfo.event, -1), Strings{});
}

TEST(EventFieldIterator, SamplePairs) {
    struct Case {
        const char* tail;  // FORMAT and sample columns
        int sample;
        Strings expected;
    } cases[] = {
        {"GT:DP\t0/1:12\t1/1", 0, {"GT=0/1", "DP=12"}},
        {"GT:DP\t0/1:12\t1/1", 1, {"GT=1/1", "DP="}},
        {"GT:DP\t0/1:12\t1/1", 2, {}},
        {"GT:AD:DP\t./.", 0, {"GT=./.", "AD=", "DP="}},
        {"GT:DP\t:12", 0, {"GT=", "DP=12"}},  // an empty first value keeps its place
        {"GT:AD:DP\t0/1::7\t1", 0, {"GT=0/1", "AD=", "DP=7"}},
        {"GT\t0/1:5", 0, {"GT=0/1"}},  // surplus values are not walked
        {"GT", 0, {}},
    };
    for (const Case& c : cases) {
        // With the INFO column ".", only the FORMAT keys and sample values change between cases.
        ParsedLine p(std::string("c\t1\t.\tA\tC\t.\t.\t.\t") + c.tail);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(pairs(p.event, c.sample), c.expected) << c.tail << " sample " << c.sample;
    }
}

TEST(VCFEvent, ReadsNoByteBeyondAnExactlySizedLine) {
    // Every length from one column to a few 16-byte chunks, each line alone in a heap buffer
    // that ends at its NUL: an address sanitizer build sees any read past it.
    std::string text = "c\t7";
    // The text grows one column at a time up to about 90 bytes. Each prefix of at least 4 bytes
    // ("c\t7\t") is parsed with its exact length.
    for (int column = 0; text.size() < 90; ++column) {
        text += '\t';
        text += std::string(size_t(column % 5), char('a' + column % 26));
        for (size_t cut = 4; cut <= text.size(); ++cut) {
            std::string line = text.substr(0, cut);
            // The copy holds the line and its NUL and nothing more.
            std::unique_ptr<char[]> bytes(new char[line.size() + 1]);
            memcpy(bytes.get(), line.c_str(), line.size() + 1);
            VCFEvent event{};
            ASSERT_EQ(event.parse(bytes.get(), line.size()), 0) << line;
            // The columns from ID on, as a plain split finds them.
            std::vector<std::string> expected;
            // A reference split starting after "c\t7\t" gives at most eight columns, and the
            // eighth keeps the rest, tabs included.
            for (size_t at = 4;;) {
                size_t tab = line.find('\t', at);
                if (expected.size() == 7 || tab == std::string::npos) {
                    expected.push_back(line.substr(at));
                    break;
                }
                expected.push_back(line.substr(at, tab - at));
                at = tab + 1;
            }
            ASSERT_EQ(event.fieldCount, expected.size()) << line;
            for (uint32_t i = 0; i < event.fieldCount; ++i) {
                EXPECT_EQ(event.column(int(i)), expected[i]) << line << " column " << i;
            }
        }
    }
}

TEST(VCFEvent, RefusedLinesSayWhichValue) {
    struct Case {
        const char* line;
        const char* field;  // null: not a data line
        const char* value;
    } cases[] = {
        {"chr1\tabc\t.\tA\tC", "POS", "abc"},
        {"chr1\t150x\t.\tA\tC", "POS", "150x"},
        {"chr1\t3000000000\t.\tA\tC", "POS", "3000000000"},
        {"chr1\t0\t.\tA\tC", "POS", "0"},
        {"chr1\t100\t.\tA\t<*>\t.\t.\tEND=50", "END", "END=50"},
        {"chr1\t100\t.\tA\t<*>\t.\t.\tDP=3;END=1x\tGT", "END", "DP=3;END=1x"},
        {"chr1\t100\t.\tA\t<*>\t.\t.\tEND=3000000000", "END", "END=3000000000"},
        {"chr1", nullptr, "chr1"},
        {"chr1\t12", nullptr, "chr1\t12"},
    };
    for (const Case& c : cases) {
        std::string text = c.line;
        VCFEvent event{};
        VCFEventFault fault;
        // On refusal, the fault names the field and the text that was refused. A line too short to
        // be a data line has a null field, and its value is the whole line.
        ASSERT_EQ(event.parse(text.data(), text.size(), &fault), -1) << c.line;
        EXPECT_STREQ(fault.field, c.field) << c.line;
        // The value is compared only when there is a field, which is when the line was long enough
        // to be a data line.
        if (c.field) { EXPECT_EQ(fault.value, c.value) << c.line; }
    }
}

}  // namespace
