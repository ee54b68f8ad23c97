/*
 * Checks how parseURL cuts a URL into its seven parts and how redactUrlsIn masks passwords inside
 * free text. It also checks that base64Encode and base64Decode agree with the base64 command-line
 * tool. The random byte strings have lengths around 48, the number of bytes that fills one
 * 64-character line.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/Base64.h"
#include "base/Url.h"
#include "support/TestSupport.h"

namespace {

TEST(ParseURL, SplitsEveryPart) {
    struct Case {
        const char* url;
        UrlParts want;
    } cases[] = {
        {"s3://B/dir/obj.bam", {"s3", "B", "", "", "", "/dir/obj.bam", ""}},
        {"http://h.org:8080/a/b?x=1&y=2", {"http", "h.org", "8080", "", "", "/a/b", "x=1&y=2"}},
        {"https://u:p:w@host/x", {"https", "host", "", "u", "p:w", "/x", ""}},
        {"https://u@host:1/x", {"https", "host", "1", "u", "", "/x", ""}},
        // The query is looked for in the path only.
        {"http://host?q=1", {"http", "host?q=1", "", "", "", "", ""}},
        {"http://[::1]:80/x", {"http", "[", ":1]:80", "", "", "/x", ""}},
        {"host/x", {"", "host", "", "", "", "/x", ""}},
        {"https://h/a@b:c", {"https", "h", "", "", "", "/a@b:c", ""}},
    };
    // User info is looked for only before the first slash, and it splits at its first colon, so
    // u:p:w gives password p:w. The host ends at the first colon even inside brackets, which is
    // why [::1] yields host "[" with the rest as port. Without a scheme, everything before the
    // slash is the host.
    for (const Case& c : cases) {
        UrlParts p = parseURL(c.url);
        EXPECT_EQ(p.scheme, c.want.scheme) << c.url;
        EXPECT_EQ(p.host, c.want.host) << c.url;
        EXPECT_EQ(p.port, c.want.port) << c.url;
        EXPECT_EQ(p.user, c.want.user) << c.url;
        EXPECT_EQ(p.password, c.want.password) << c.url;
        EXPECT_EQ(p.path, c.want.path) << c.url;
        EXPECT_EQ(p.query, c.want.query) << c.url;
    }
}

TEST(RedactUrl, HidesPasswordsOnly) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"https://u:secret@h:1/x", "https://u:***@h:1/x"},
        {"Failed to open http://a:b@h/x and https://c:d@g/y: gone",
         "Failed to open http://a:***@h/x and https://c:***@g/y: gone"},
        {"https://u@h/x", "https://u@h/x"},
        {"https://h/a:b@c", "https://h/a:b@c"},
        {"no url", "no url"},
    };
    // Only the text between the user's colon and the @ is replaced. A URL with no password, or
    // with a colon and @ only in its path, is left as written.
    for (const auto& c : cases) EXPECT_EQ(redactUrlsIn(c.text), c.want) << c.text;
}

// Encoding against coreutils' base64; decoding gives the bytes back.
TEST(Base64, MatchesTheBase64Tool) {
    hxtest::TempDir dir;
    // A fixed seed makes the byte strings the same on every run.
    std::mt19937 rng(7);
    for (size_t length : {0, 1, 2, 3, 47, 48, 49, 100, 1000}) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = char(rng());
        hxtest::writeFile(dir.file("in"), bytes);
        std::string one = hxtest::run("base64 -w 0 " + dir.file("in")).out;
        std::string lines = hxtest::run("base64 -w 64 " + dir.file("in")).out;
        // An empty output for nonempty input means the tool could not run.
        ASSERT_FALSE(length && one.empty()) << "base64 missing";
        // true asks for one unbroken line, like -w 0. false asks for 64-character lines, each
        // ending in a newline, like -w 64.
        EXPECT_EQ(base64Encode(bytes.data(), length, true), one) << length;
        EXPECT_EQ(base64Encode(bytes.data(), length, false), lines) << length;
        for (const std::string& text : {one, lines}) {
            std::vector<unsigned char> out;
            int n = base64Decode(text, out);
            // The decoder sizes its output to the text length and returns the number of real
            // bytes, so only the first n entries are compared.
            EXPECT_EQ(out.size(), text.size());
            ASSERT_EQ(n, int(length)) << length;
            EXPECT_EQ(std::string(out.begin(), out.begin() + n), bytes);
        }
    }
    // A short text with line breaks still ends with one.
    EXPECT_EQ(base64Encode("ab", 2, false), "YWI=\n");
}

}  // namespace
