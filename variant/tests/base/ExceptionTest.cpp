/*
 * Checks formatMessage, which puts "Error: " before a printf-style expansion and records its
 * format as a call site, and checks that a thrown InvalidArgument carries that text.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/ErrorCatalog.h"
#include "base/Exception.h"

TEST(FormatMessage, PrefixesAndExpands) {
    std::string m = formatMessage("Failed to close file %s: %s\n", "out.bam", "No space left on device");
    EXPECT_EQ(m, "Error: Failed to close file out.bam: No space left on device\n");
    // With no arguments the format is copied as is after the prefix, and the result also converts
    // to a C string for EXPECT_STREQ.
    EXPECT_STREQ(formatMessage("No conversions"), "Error: No conversions");
}

TEST(FormatMessage, LongArgumentIsCutToTheBuffer) {
    std::string big(10000, 'x');
    std::string m = formatMessage("File %s\n", big.c_str());
    // format text "Error: File %s\n" with its terminator takes 16 bytes of the 4096
    EXPECT_EQ(m.size(), 4096u - 16u - 1u);
    EXPECT_EQ(m.rfind("Error: File xxx", 0), 0u);
}

TEST(FormatMessage, CallSitesAreGathered) {
    (void)formatMessage("A site only this test has %d\n", 1);
    auto table = ErrorCatalog::callSiteFormats();
    bool found = false;
    // The table holds the raw formats, without the "Error: " prefix.
    for (const char* f : table) found |= std::string(f) == "A site only this test has %d\n";
    EXPECT_TRUE(found);
}

TEST(Exceptions, CarryTheirMessage) {
    try {
        throw InvalidArgument(formatMessage("Bad option %s\n", "--x"));
    } catch (const Exception& e) {
        // InvalidArgument is caught through its Exception base, and what() returns the formatted
        // message unchanged.
        EXPECT_STREQ(e.what(), "Error: Bad option --x\n");
    }
}
