/*
 * Checks how the error catalog pairs numbered error registrations with the printf formats seen at
 * call sites. buildErrorCatalog fills a catalog from two inputs: a nullptr-ended list of
 * registrations, each split at its ')' into a code part and a format key, and a list of call-site
 * formats whose repeats are counted. dumpErrorFormats prints coded formats first and the others
 * after with code -1. matchErrorFormat ranks registered keys by edit distance to a query. The last
 * test runs against the process-wide instance, which formatMessage and lookupErrorFormat feed.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/ErrorCatalog.h"
#include "base/Exception.h"

namespace {

// Captures what dumpErrorFormats writes so a whole dump can be compared as one string; topN is
// passed straight through.
std::string dump(const ErrorCatalog& catalog, int topN) {
    std::ostringstream out;
    dumpErrorFormats(out, catalog, topN);
    return out.str();
}

}  // namespace

TEST(ErrorCatalog, BuildKeysRegistrationsByFormatAndCountsCallSites) {
    // The nullptr ends the list. "no parenthesis" has no ')' and is dropped, and two entries share
    // the key "Failed to open %s\n", which leaves two keys.
    const char* const registered[] = {"E12) Failed to open %s\n", "no parenthesis",
                                      "E99) Failed to open %s\n", "E3)", nullptr};
    ErrorCatalog catalog;
    buildErrorCatalog(catalog, registered, {"x\n", "y\n", "x\n"});

    ASSERT_NE(catalog.registrations.find("Failed to open %s\n"), nullptr);
    // With a repeated key, the later registration, E99, is the one kept.
    EXPECT_STREQ(catalog.registrations.find("Failed to open %s\n")->value,
                 "E99) Failed to open %s\n");
    ASSERT_NE(catalog.registrations.find(""), nullptr);  // "E3)" has nothing after ')'
    EXPECT_EQ(catalog.registrations.size(), 2u);
    // Each repeat of a call-site format adds one, so "x\n" given twice counts 2.
    EXPECT_EQ(catalog.callSiteCounts.find("x\n")->value, 2);
    EXPECT_EQ(catalog.callSiteCounts.find("y\n")->value, 1);
}

TEST(ErrorCatalog, DumpListsCodesThenUnregisteredFormatsCaseInsensitively) {
    // Codes are read from the digits before ')', past a letter prefix such as ERR. "Unnumbered"
    // yields no code, so its format is printed with -1 among the call-site formats.
    const char* const registered[] = {"E7) Bad value %d\n", "ERR12) Failed to open %s\n",
                                      "Unnumbered) Lost %s\n", nullptr};
    ErrorCatalog catalog;
    // "B Second" is used more often than "b second", so it is the spelling listed.
    buildErrorCatalog(catalog, registered,
                      {"zeta\n", "b second\n", "B Second\n", "B Second\n", "a first\n",
                       "Failed to open %s\n", "Failed to open %s\n", "no line end"});
    // "Failed to open %s\n" is used at call sites but already has code 12, so it is not listed
    // again. The -1 lines are sorted ignoring case. "no line end" is printed as is with no newline
    // added, which is why the next line runs on.
    EXPECT_EQ(dump(catalog, 0),
              "7\tBad value %d\n"
              "12\tFailed to open %s\n"
              "-1\ta first\n"
              "-1\tB Second\n"
              "-1\tLost %s\n"
              "-1\tno line end"
              "-1\tzeta\n");
}

TEST(ErrorCatalog, DumpPrintsCandidatesOnStandardError) {
    const char* const registered[] = {"1) Failed to open file %s\n", nullptr};
    ErrorCatalog catalog;
    // Both call-site formats are unregistered, so with topN 1 each gets its single nearest
    // registration printed on standard error.
    buildErrorCatalog(catalog, registered, {"Failed to open files %s\n", "Other\n"});
    testing::internal::CaptureStderr();
    std::string out = dump(catalog, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "1\tFailed to open file %s\n-1\tFailed to open files %s\n-1\tOther\n");
    EXPECT_EQ(err, "???\tFailed to open file %s\n???\tFailed to open file %s\n");
}

TEST(ErrorCatalog, MatchKeepsTheNearestFormatsInDistanceOrder) {
    const char* const registered[] = {"1) Failed to close file %s\n", "2) Bad option %s\n",
                                      "3) Failed to open file %s\n", nullptr};
    ErrorCatalog catalog;
    buildErrorCatalog(catalog, registered, {});
    struct Case {
        int topN;
        std::vector<std::string> expected;
    } cases[] = {
        {0, {}},
        {-2, {}},
        {1, {"Failed to open file %s\n"}},
        {2, {"Failed to open file %s\n", "Failed to close file %s\n"}},
        {5, {"Failed to open file %s\n", "Failed to close file %s\n", "Bad option %s\n"}},
    };
    for (const auto& c : cases) {
        // The seed entry shows that matches are appended to found, never replacing what it already
        // holds.
        std::vector<const char*> found{"kept"};
        // The query differs from "Failed to open file %s\n" by one extra 's', so that key ranks
        // first. A topN of zero or below yields nothing, and a topN above three is cut to the
        // three keys.
        int n = matchErrorFormat(catalog, "Failed to open files %s\n", found, c.topN);
        ASSERT_EQ(n, static_cast<int>(c.expected.size())) << "topN " << c.topN;
        ASSERT_EQ(found.size(), c.expected.size() + 1);
        EXPECT_STREQ(found[0], "kept");
        // found holds the keys, the text after ')', not the whole registration strings.
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(found[i + 1], c.expected[i]);
    }
}

TEST(ErrorCatalog, EditDistanceCountsInsertionsDeletionsAndSubstitutions) {
    // Each registration sits at a known distance from "kitten"; topN 1 picks the nearest.
    struct Case {
        const char* query;
        const char* nearest;
    } cases[] = {
        {"sitting", "kitten"},  // 3: two substitutions and an insertion
        {"", "ab"},             // 2 beats "kitten" (6)
        {"abc", "ab"},          // 1 deletion
        {"xab", "ab"},          // 1 insertion at the front
    };
    // The space after ')' is not part of the key, so the keys are "kitten" and "ab".
    const char* const registered[] = {"1) kitten", "2) ab", nullptr};
    ErrorCatalog catalog;
    buildErrorCatalog(catalog, registered, {});
    for (const auto& c : cases) {
        std::vector<const char*> found;
        ASSERT_EQ(matchErrorFormat(catalog, c.query, found, 1), 1);
        EXPECT_STREQ(found[0], c.nearest) << c.query;
    }
}

TEST(ErrorCatalog, ProcessCatalogListsEachCallSiteFormatOnceWithoutCandidates) {
    (void)formatMessage("Dump-only format %s\n", "a");
    (void)formatMessage("Dump-only format %s\n", "b");
    (void)lookupErrorFormat("DUMP-ONLY FORMAT %s\n");

    // The test expects no registrations in this program, so the process-wide catalog is empty and
    // any match returns 0.
    const ErrorCatalog& catalog = ErrorCatalog::instance();
    EXPECT_EQ(catalog.registrations.size(), 0u);
    EXPECT_EQ(ErrorCatalog::registeredEntry("Dump-only format %s\n"), nullptr);
    std::vector<const char*> found;
    EXPECT_EQ(matchErrorFormat(catalog, "Dump-only format %s\n", found, 3), 0);

    testing::internal::CaptureStderr();
    std::ostringstream out;
    // With default arguments the dump prints no candidates, so standard error stays empty.
    dumpErrorFormats(out);
    std::string err = testing::internal::GetCapturedStderr();
    std::string text = out.str();
    EXPECT_EQ(text.rfind("-1\t", 0), 0u);
    EXPECT_EQ(err, "");
    // lookupErrorFormat was given the upper-case spelling. The dump lists the format once under
    // one of the two spellings, and neither may appear again after it.
    size_t first = text.find("-1\tDump-only format %s\n");
    if (first == std::string::npos) first = text.find("-1\tDUMP-ONLY FORMAT %s\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("-1\tDump-only format %s\n", first + 1), std::string::npos);
    EXPECT_EQ(text.find("-1\tDUMP-ONLY FORMAT %s\n", first + 1), std::string::npos);
}
