#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/TextParse.h"

namespace {

struct SplitCase {
    const char* text;
    const char* separator;
    std::vector<std::string> pieces;
};

const SplitCase kSplitCases[] = {
    {"a,,b,", ",", {"a", "", "b"}},  // no trailing empty piece
    {"", ",", {}},
    {",a", ",", {"", "a"}},
    {",", ",", {""}},
    {"a::b", "::", {"a", "b"}},
    {"a:::b", "::", {"a", ":b"}},  // leftmost, non-overlapping
    {"abc", ",", {"abc"}},
    {"abc", "", {"abc"}},  // an empty separator does not cut
};

TEST(TextParse, SplitStringAndSplitInPlaceCutAlike) {
    for (const SplitCase& c : kSplitCases) {
        std::vector<std::string> pieces{"kept"};
        splitString(c.text, c.separator, pieces);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected) << "'" << c.text << "' at '" << c.separator << "'";

        std::string buffer(c.text);
        std::vector<char*> inPlace;
        splitInPlace(buffer.data(), c.separator, inPlace);
        std::vector<std::string> copied(inPlace.begin(), inPlace.end());
        EXPECT_EQ(copied, c.pieces) << "in place: '" << c.text << "'";
        for (char* p : inPlace) {
            EXPECT_GE(p, buffer.data());
            EXPECT_LE(p, buffer.data() + buffer.size());
        }
    }
}

TEST(TextParse, SplitFirstAndKeyValueParsers) {
    std::string first = "old", rest = "old";
    splitFirst("k=v=w", "=", first, rest);
    EXPECT_EQ(first, "k");
    EXPECT_EQ(rest, "v=w");
    splitFirst("kv", "=", first, rest);
    EXPECT_EQ(first, "kv");
    EXPECT_EQ(rest, "");

    std::map<std::string, std::string> map{{"z", "0"}};
    parseKeyValueMap("x=1;y=2;x=3;flag", ";", "=", map);
    EXPECT_EQ(map, (std::map<std::string, std::string>{
                       {"x", "3"}, {"y", "2"}, {"z", "0"}, {"flag", ""}}));

    std::vector<std::pair<std::string, std::string>> list;
    parseKeyValueList("x=1;y=2;x=3", ";", "=", list);
    EXPECT_EQ(list, (std::vector<std::pair<std::string, std::string>>{
                        {"x", "1"}, {"y", "2"}, {"x", "3"}}));

    map.clear();
    parseKeyValueMap("ID:rg1\tSM:s:1", "\t", ":", map);
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"ID", "rg1"}, {"SM", "s:1"}}));
}

TEST(TextParse, ParseBool) {
    struct Case {
        const char* text;
        int code;
        bool value;
    } cases[] = {
        {"true", 0, true}, {"TRUE", 0, true}, {"False", 0, false}, {"1", 22, true},
        {"yes", 22, true}, {"", 22, true},    {"true ", 22, true},
    };
    for (const Case& c : cases) {
        bool out = true;  // failures leave it unchanged
        EXPECT_EQ(parseBool(c.text, out), c.code) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TextParse, ParseDouble) {
    struct Case {
        const char* text;
        int code;
        double value;
    } cases[] = {
        {"2.5", 0, 2.5},
        {"  -0.125", 0, -0.125},
        {"2.5x", 0, 2.5},  // text after the number is ignored
        {"0x10", 0, 16},
        {"1e999", 34, DBL_MAX},
        {"-1e999", 34, -DBL_MAX},
        {"inf", 34, DBL_MAX},
        {"-Infinity", 34, -DBL_MAX},
        {"1e-400", 34, 0},
        {"abc", 22, 0},
        {"", 22, 0},
        {"-", 22, 0},
        {"x2.5", 22, 0},
    };
    for (const Case& c : cases) {
        double out = -7;
        EXPECT_EQ(parseDouble(c.text, out), c.code) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    double out = 0;
    EXPECT_EQ(parseDouble("nan", out), 0);
    EXPECT_TRUE(std::isnan(out));
}

TEST(TextParse, ParseDoubleInRange) {
    struct Case {
        const char* text;
        double low, high;
        int code;
        double value;
    } cases[] = {
        {"0.5", 0, 1, 0, 0.5},
        {"1", 0, 1, 0, 1},
        {"5", 0, 1, 34, 1},
        {"-2", 0, 1, 34, 0},
        {"1e999", 0, 1, 34, 1},
        {"1e999", 0, kInf, 34, kInf},
        {"-1e999", -5, 5, 34, -5},
        {"1e-400", 0, 1, 34, 0},
        {"1e-400", 0.25, 1, 34, 0.25},
        {"-1e-400", -1, -0.5, 34, -0.5},
        {"0.5junk", 0, 1, 0, 0.5},
        {"junk", 0, 1, 22, 0},
        {"", 0, 1, 22, 0},
    };
    for (const Case& c : cases) {
        double out = -7;
        EXPECT_EQ(parseDoubleInRange(c.text, c.low, c.high, out), c.code) << c.text;
        EXPECT_EQ(out, c.value) << c.text << " in [" << c.low << ", " << c.high << "]";
    }
    // NaN would slip past both bounds.
    double out = 0;
    EXPECT_EQ(parseDoubleInRange("nan", 0, 1, out), 22);
}

}  // namespace
