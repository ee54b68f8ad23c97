/*
 * Tests the VCF number parsers against tables of inputs. parseVcfPos and parseVcfContigLength take
 * only whole numbers from 1 to 2147483647 and return 0, EINVAL or ERANGE. findVcfInfoEnd looks for
 * an END key in an INFO string and rejects a value below the given POS. throwBadVcfValue raises a
 * RuntimeError whose message names the field, the value, the file and the place. Each failing
 * check prints the input that caused it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/Exception.h"
#include "readdata/interval/VcfCoordinates.h"

namespace {

TEST(VcfCoordinatesTest, PosAndContigLengthAreWholeNumbersInThe31BitRange) {
    struct Case {
        const char* text;
        int code;
    };
    // Zero and negative numbers give EINVAL rather than ERANGE; 2147483648 is one past the 31-bit
    // top, so it gives ERANGE.
    const Case cases[] = {{"1", 0},          {"150", 0},        {"2147483647", 0},
                          {"0", EINVAL},     {"-5", EINVAL},    {"abc", EINVAL},
                          {"150x", EINVAL},  {"", EINVAL},      {"2147483648", ERANGE},
                          {"3000000000", ERANGE}};
    for (const Case& c : cases) {
        int64_t pos = -1, length = -1;
        EXPECT_EQ(parseVcfPos(c.text, pos), c.code) << c.text;
        EXPECT_EQ(parseVcfContigLength(c.text, length), c.code) << c.text;
        // Only successful parses are compared with the text's own value; the output after an error
        // is not checked.
        if (c.code == 0) { EXPECT_EQ(pos, std::stoll(c.text)); }
    }
}

TEST(VcfCoordinatesTest, EndIsTakenOnlyAsAWholeKeyAndNeverBeforePos) {
    struct Case {
        const char* info;
        int code;
        bool found;
        int64_t end;
    };
    // BLOCKEND=150 shows that END must be a whole key and not a suffix. END=99 is below the POS of
    // 100 that is passed in, so it gives EINVAL with found still true. After any error, end is
    // expected to stay at -1.
    const Case cases[] = {
        {"DP=3;END=150", 0, true, 150},     {"END=100", 0, true, 100},
        {"END=120;DP=3", 0, true, 120},     {"BLOCKEND=150", 0, false, -1},
        {"DP=3", 0, false, -1},             {".", 0, false, -1},
        {"END=abc", EINVAL, true, -1},      {"END=150x", EINVAL, true, -1},
        {"END=99", EINVAL, true, -1},       {"END=3000000000", ERANGE, true, -1},
        {"END=", EINVAL, true, -1},
    };
    for (const Case& c : cases) {
        bool found = false;
        int64_t end = -1;
        EXPECT_EQ(findVcfInfoEnd(c.info, 100, found, end), c.code) << c.info;
        EXPECT_EQ(found, c.found) << c.info;
        EXPECT_EQ(end, c.end) << c.info;
    }
}

TEST(VcfCoordinatesTest, TheMessageNamesFieldValueFileAndPlace) {
    try {
        throwBadVcfValue("POS", "abc", "calls.vcf", 12);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid VCF POS 'abc' in calls.vcf at line 12"),
                  std::string::npos)
            << e.what();
    }
    try {
        // The trailing true changes the place from a line number to a byte offset.
        throwBadVcfValue("END", "5", "calls.vcf.gz", 70000, true);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("at byte offset 70000"), std::string::npos);
    }
}

}  // namespace
