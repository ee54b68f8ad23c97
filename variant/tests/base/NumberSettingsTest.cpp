// Integers in C notation (option values and table fields) and integer environment switches.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/EnvironmentNumber.h"
#include "base/Exception.h"
#include "base/IntegerNotation.h"

namespace {

TEST(IntegerNotationTest, WholeTextInDecimalHexOrOctal) {
    struct Case {
        const char* text;
        int code;
        long long value;  // as int32_t; 7 when nothing is stored
        int unsignedCode;
        unsigned long long unsignedValue;  // as uint32_t
    };
    // Only the whole text is accepted: no leading blank or '+', no trailing characters, and hex
    // needs digits after 0x. A leading 0 means octal, so "08" fails. The unsigned form rejects any
    // minus sign with EINVAL, while out-of-range values give ERANGE.
    const Case cases[] = {
        {"30", 0, 30, 0, 30},
        {"0", 0, 0, 0, 0},
        {"0x1f", 0, 31, 0, 31},
        {"0X1F", 0, 31, 0, 31},
        {"017", 0, 15, 0, 15},
        {"-0x10", 0, -16, EINVAL, 7},
        {"-2147483648", 0, INT32_MIN, EINVAL, 7},
        {"-0x80000000", 0, INT32_MIN, EINVAL, 7},
        {"0xffffffff", ERANGE, 7, 0, UINT32_MAX},
        {"3000000000", ERANGE, 7, 0, 3000000000u},
        {"99999999999999999999", ERANGE, 7, ERANGE, 7},
        {"-1", 0, -1, EINVAL, 7},
        {"abc", EINVAL, 7, EINVAL, 7},
        {"150x", EINVAL, 7, EINVAL, 7},
        {"", EINVAL, 7, EINVAL, 7},
        {" 5", EINVAL, 7, EINVAL, 7},
        {"5 ", EINVAL, 7, EINVAL, 7},
        {"+5", EINVAL, 7, EINVAL, 7},
        {"0x", EINVAL, 7, EINVAL, 7},
        {"0x-1", EINVAL, 7, EINVAL, 7},
        {"08", EINVAL, 7, EINVAL, 7},
        {"--1", EINVAL, 7, EINVAL, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t value = 7;
        // 0xffffffff overflows int32_t with ERANGE but fits uint32_t.
        EXPECT_EQ(parseIntegerInCNotation(c.text, value), c.code);
        EXPECT_EQ(value, c.value);
        uint32_t unsignedValue = 7;
        EXPECT_EQ(parseIntegerInCNotation(c.text, unsignedValue), c.unsignedCode);
        EXPECT_EQ(unsignedValue, c.unsignedValue);
        // Every value strtoll takes whole in base 0 reads the same.
        char* end = nullptr;
        errno = 0;
        const long long reference = strtoll(c.text, &end, 0);
        long long wide = 7;
        // Leading blanks and '+' are skipped here because strtoll accepts them and this parser
        // does not. For the rest, the long long result must equal strtoll's.
        if (*c.text && *end == '\0' && errno == 0 && c.text[0] != ' ' && c.text[0] != '+') {
            EXPECT_EQ(parseIntegerInCNotation(c.text, wide), 0);
            EXPECT_EQ(wide, reference);
        }
    }
}

TEST(EnvironmentNumberTest, UnsetGivesTheFallbackAndBadTextNamesTheVariable) {
    const char* const name = "HX_TEST_ENVIRONMENT_NUMBER";
    unsetenv(name);
    // With the variable unset the fallback is returned as given.
    EXPECT_EQ(integerFromEnvironment<uint32_t>(name, 8192), 8192u);
    struct Case {
        const char* text;
        bool ok;
        long long value;
    };
    // Only decimal digits within the range of the type pass. Hex, a minus sign for this unsigned
    // type, trailing text, empty text and values above 4294967295 all throw InvalidArgument.
    const Case cases[] = {
        {"0", true, 0},           {"4096", true, 4096}, {"-5", false, 0},
        {"abc", false, 0},        {"150x", false, 0},   {"3000000000", true, 3000000000},
        {"5000000000", false, 0}, {"", false, 0},       {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setenv(name, c.text, 1);
        try {
            EXPECT_EQ(integerFromEnvironment<uint32_t>(name, 1), c.value);
            EXPECT_TRUE(c.ok);
        } catch (const InvalidArgument& e) {
            EXPECT_FALSE(c.ok);
            // The message quotes the text, names the variable and gives the range of the target
            // type.
            EXPECT_EQ(std::string(e.what()), std::string("Error: Invalid value '") + c.text +
                                                 "' of the environment variable " + name +
                                                 ": expected an integer from 0 to 4294967295\n");
        }
    }
    // A signed switch takes a negative value but not one beyond its type.
    setenv(name, "-5", 1);
    EXPECT_EQ(integerFromEnvironment<int>(name, 0), -5);
    setenv(name, "3000000000", 1);
    // 3000000000 is above the int maximum, so the signed read throws.
    EXPECT_THROW(integerFromEnvironment<int>(name, 0), InvalidArgument);
    // Unsetting keeps the variable from reaching other tests in the process.
    unsetenv(name);
}

}  // namespace
