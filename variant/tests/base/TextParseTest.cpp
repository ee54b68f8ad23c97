/*
 * Tests the text parsers case by case: splitting with and without copies, and key-value parsing
 * into maps and lists. It also tests number parsing, which returns zero on success and an error
 * code otherwise. Each case fixes both the returned code and what is left in the output, so
 * changes in failure handling show up.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>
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
        // Starting from a nonempty vector shows that splitString appends pieces rather than
        // replacing the contents.
        std::vector<std::string> pieces{"kept"};
        splitString(c.text, c.separator, pieces);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected) << "'" << c.text << "' at '" << c.separator << "'";

        std::string buffer(c.text);
        std::vector<char*> inPlace;
        splitInPlace(buffer.data(), c.separator, inPlace);
        // Each pointer is read up to its first zero byte, so splitInPlace must end every piece
        // inside the buffer itself. The bounds check below allows a pointer to the buffer's final
        // terminator.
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
    // Without a separator, the whole text goes to first and rest is cleared rather than left at
    // "old".
    splitFirst("kv", "=", first, rest);
    EXPECT_EQ(first, "kv");
    EXPECT_EQ(rest, "");

    std::map<std::string, std::string> map{{"z", "0"}};
    // A later duplicate key overwrites the earlier value, and entries already in the map stay. A
    // key with no separator maps to an empty value.
    parseKeyValueMap("x=1;y=2;x=3;flag", ";", "=", map);
    EXPECT_EQ(map, (std::map<std::string, std::string>{
                       {"x", "3"}, {"y", "2"}, {"z", "0"}, {"flag", ""}}));

    std::vector<std::pair<std::string, std::string>> list;
    // The list keeps every pair in input order, duplicates included.
    parseKeyValueList("x=1;y=2;x=3", ";", "=", list);
    EXPECT_EQ(list, (std::vector<std::pair<std::string, std::string>>{
                        {"x", "1"}, {"y", "2"}, {"x", "3"}}));

    map.clear();
    // Only the first key separator splits a pair, so "SM:s:1" keeps "s:1" as its value.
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
    // Only true and false, in any letter case, are accepted. Digits, other words, an empty text
    // and a trailing blank all give code 22 and leave out untouched.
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
    // Too-large magnitudes, whether written as digits or as infinity, are clamped to plus or minus
    // DBL_MAX with code 34. An underflow gives 0 with the same code. Hexadecimal, leading blanks
    // and trailing text are read without complaint.
    for (const Case& c : cases) {
        // Starting at -7 shows that every case writes its output, failures included: an unparsable
        // text leaves 0.
        double out = -7;
        EXPECT_EQ(parseDouble(c.text, out), c.code) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    double out = 0;
    // A NaN text is accepted with code 0, unlike in parseDoubleInRange below.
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
    // A value outside [low, high] is clamped to the bound it crosses, with code 34. An overflow
    // against an infinite high stays infinite. An underflow to zero is clamped too, so 1e-400 in
    // [0.25, 1] reads as 0.25, and -1e-400 in [-1, -0.5] reads as -0.5.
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

// Every integer read from an input file goes through parseInteger: the table holds the
// values the readers have let through before (trailing text, overflow, signs).
TEST(TextParseTest, ParseIntegerAcceptsOnlyWholeDecimalsThatFit) {
    struct Case {
        const char* text;
        int code32;      // parseInteger<int32_t>
        int32_t value32;
        int codeU32;     // parseInteger<uint32_t>
    };
    const Case cases[] = {
        {"0", 0, 0, 0},
        {"150", 0, 150, 0},
        {"-5", 0, -5, EINVAL},
        {"2147483647", 0, 2147483647, 0},
        {"-2147483648", 0, INT32_MIN, EINVAL},
        {"3000000000", ERANGE, 0, 0},
        {"5000000000", ERANGE, 0, ERANGE},
        {"abc", EINVAL, 0, EINVAL},
        {"150x", EINVAL, 0, EINVAL},
        {"", EINVAL, 0, EINVAL},
        {" 15", EINVAL, 0, EINVAL},
        {"15 ", EINVAL, 0, EINVAL},
        {"+15", EINVAL, 0, EINVAL},
        {"0x10", EINVAL, 0, EINVAL},
        {"-", EINVAL, 0, EINVAL},
        {"1.5", EINVAL, 0, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        // Starting at 77 tells a failure that leaves the output alone apart from one that writes
        // 0.
        int32_t v32 = 77;
        EXPECT_EQ(parseInteger(std::string_view(c.text), v32), c.code32);
        EXPECT_EQ(v32, c.code32 == 0 ? c.value32 : 77) << "out is set only on success";
        uint32_t u32 = 77;
        // The unsigned reading rejects a leading minus as malformed (EINVAL) rather than out of
        // range. It takes 3000000000, which the signed reading reports as ERANGE.
        EXPECT_EQ(parseInteger(std::string_view(c.text), u32), c.codeU32);
    }
    int64_t big = 0;
    // INT64_MAX is read back exactly; one more gives ERANGE.
    EXPECT_EQ(parseInteger(std::string_view("9223372036854775807"), big), 0);
    EXPECT_EQ(big, INT64_MAX);
    EXPECT_EQ(parseInteger(std::string_view("9223372036854775808"), big), ERANGE);
    // A view that stops before the rest of a line reads only its own characters.
    std::string_view line = "chr1\t12345\tid";
    int32_t pos = 0;
    // substr(5, 5) picks out "12345" between the tabs. The parser stops at the view's end even
    // though the underlying characters go on.
    EXPECT_EQ(parseInteger(line.substr(5, 5), pos), 0);
    EXPECT_EQ(pos, 12345);
}

TEST(TextParseTest, ParseIntegerAnyBaseAgreesWithStrtolOnWholeTexts) {
    // strtol with base 0 is the definition of a C integer literal; ours also wants the whole
    // text, no blanks and a 32-bit value.
    const char* texts[] = {"0",    "17",   "-17",  "+17",        "0x10",       "0X1f",
                           "-0x10", "010", "-010", "08",         "0x",         "0xg",
                           "",     "-",    " 5",   "5 ",         "1.5",        "2147483647",
                           "-2147483648", "2147483648", "0x7fffffff", "0x80000000", "--5", "+-5",
                           "99999999999999999999"};
    // whole accepts a text only if it is nonempty, has no leading blank, was consumed entirely by
    // strtol without errno, and fits int32. For "08", strtol stops at the 8 after reading 0, so
    // the text is rejected. "010" is octal and reads as 8. "+17" is accepted, unlike in
    // parseInteger.
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("text '") + text + "'");
        char* end = nullptr;
        errno = 0;
        const long expected = strtol(text, &end, 0);
        const bool whole = *text && !isspace(static_cast<unsigned char>(*text)) &&
                           *end == '\0' && errno == 0 && expected >= INT32_MIN &&
                           expected <= INT32_MAX;
        int32_t value = 77;
        const int code = parseIntegerAnyBase(text, value);
        EXPECT_EQ(code == 0, whole);
        // On rejection value keeps 77, so failures never write the output.
        EXPECT_EQ(value, whole ? int32_t(expected) : 77);
    }
}

TEST(TextParseTest, ParseRealReadsTheWholeTextAgainstStrtod) {
    // "1e-320" lies below the normal double range, yet it is still accepted with code 0 and
    // strtod's value.
    for (const char* text : {"0", "1.5", "-2.25e-3", "1e300", "3", ".5", "1e-320"}) {
        double v = 0;
        ASSERT_EQ(parseReal(text, v), 0) << text;
        EXPECT_EQ(v, std::strtod(text, nullptr)) << text;
    }
    // Rejections include a dangling exponent and a blank at either end, and they leave the output
    // at 7.
    for (const char* text : {"", "abc", "1.5x", " 1", "1 ", "1e"}) {
        double v = 7;
        EXPECT_EQ(parseReal(text, v), EINVAL) << text;
        EXPECT_EQ(v, 7) << text;
    }
    double v = 0;
    EXPECT_EQ(parseReal("1e400", v), ERANGE);
}

TEST(TextParseTest, PrefixAndSuffix) {
    EXPECT_TRUE(startsWith("##contig=<ID=1>", "##contig="));
    EXPECT_FALSE(startsWith("##con", "##contig="));
    EXPECT_TRUE(endsWith("in.bed.gz", ".gz"));
    // A suffix longer than the text never matches.
    EXPECT_FALSE(endsWith("gz", ".gz"));
}
