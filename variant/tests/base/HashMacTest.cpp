/*
 * Checks the hashing helpers: HMAC-SHA256 as raw bytes, HMAC-SHA1 and MD5 as base64 text, plain
 * SHA-256, and the variants that join lines before hashing. One test compares fixed vectors. The
 * other writes random keys and data as hex to a file and runs a python3 script that computes the
 * same four values with the standard hmac, hashlib and base64 modules. It then checks each line of
 * the script's output against the C++ results in case order.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "base/Base64.h"
#include "base/HashMac.h"
#include "support/TestSupport.h"

namespace {

std::string hexOfBase64(const std::string& text) {
    std::vector<unsigned char> bytes;
    // base64Decode reports the decoded length, which may be shorter than the vector. A negative
    // result is taken as no bytes, so a failed decode compares as an empty hex string.
    int n = base64Decode(text, bytes);
    return toHexLower(std::string(bytes.begin(), bytes.begin() + std::max(n, 0)));
}

// Published test vectors: RFC 4231 (HMAC-SHA256) and RFC 2202 (HMAC-SHA1), keys longer
// than the block size included.
TEST(HashMac, MatchesRfcVectors) {
    const std::string aa131(131, '\xaa'), aa80(80, '\xaa'), b20(20, '\x0b');
    struct {
        std::string key, data, sha256, sha1;
    } cases[] = {
        {b20, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {aa131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", ""},
        {aa131,
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2", ""},
        {aa80, "Test Using Larger Than Block-Size Key - Hash Key First", "",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    // An empty expected string marks a hash that the case does not cover.
    for (const auto& c : cases) {
        if (!c.sha256.empty()) EXPECT_EQ(toHexLower(hmacSha256(c.key, c.data)), c.sha256) << c.data;
        if (!c.sha1.empty()) EXPECT_EQ(hexOfBase64(hmacSha1Base64(c.key, c.data)), c.sha1) << c.data;
    }
    EXPECT_EQ(toHexLower(sha256Digest("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
    // The Lines forms join with "\n" and add none after the last line, so an empty list hashes
    // like the empty string.
    EXPECT_EQ(sha256DigestLines({"a", "b"}), sha256Digest("a\nb"));
    EXPECT_EQ(sha256DigestLines({"abc"}), sha256Digest("abc"));
    EXPECT_EQ(sha256DigestLines({}), sha256Digest(""));
    // An empty line still contributes its separator, giving two newlines in a row.
    EXPECT_EQ(hmacSha256Lines("k", {"x", "", "y"}), hmacSha256("k", "x\n\ny"));
    EXPECT_EQ(trimBlanks(" \t a b \t"), "a b");
    // Only spaces and tabs are trimmed; carriage returns and newlines stay.
    EXPECT_EQ(trimBlanks("\r a \n"), "\r a \n");
    EXPECT_EQ(trimBlanks(" \t "), "");
}

// Random keys and data of every length around the block sizes against python's hmac and
// hashlib.
TEST(HashMac, MatchesPythonHmacAndHashlib) {
    // A fixed seed keeps the cases the same on every run.
    std::mt19937 rng(17);
    std::ostringstream input, expected;
    std::vector<std::pair<std::string, std::string>> cases;
    // Key lengths sit around 64 and 128 bytes, so keys both within and beyond the 64-byte HMAC
    // block of SHA-1 and SHA-256 are covered; data lengths run from 0 to 699.
    for (size_t keyLength : {0, 1, 31, 63, 64, 65, 127, 128, 129, 300}) {
        std::string key(keyLength, '\0'), data(rng() % 700, '\0');
        for (char& c : key) c = char(rng());
        for (char& c : data) c = char(rng());
        cases.emplace_back(key, data);
        // Each line is the hex key, a comma and the hex data, so any byte value survives the text
        // file.
        input << toHexLower(key) << "," << toHexLower(data) << "\n";
    }
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("in.txt"), input.str());
    hxtest::writeFile(dir.file("ref.py"),
                      "import sys, hmac, hashlib, base64\n"
                      "for line in open(sys.argv[1]):\n"
                      "    k, d = (bytes.fromhex(x) for x in line.strip().split(','))\n"
                      "    print(hmac.new(k, d, hashlib.sha256).hexdigest(),\n"
                      "          base64.b64encode(hmac.new(k, d, hashlib.sha1).digest()).decode(),\n"
                      "          hashlib.sha256(d).hexdigest(), base64.b64encode(hashlib.md5(d).digest()).decode())\n");
    // This needs python3 at that path; a non-zero exit fails the test and shows the script's
    // standard error.
    hxtest::CommandResult r = hxtest::run("/usr/bin/python3 " + hxtest::shellQuote(dir.file("ref.py")) +
                                          " " + hxtest::shellQuote(dir.file("in.txt")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (const auto& [key, data] : cases) {
        std::string h256, h1, s256, md5;
        // The script prints four space-separated fields per case, in the order the cases were
        // written. Base64 text has no spaces, so stream extraction splits the fields.
        lines >> h256 >> h1 >> s256 >> md5;
        EXPECT_EQ(toHexLower(hmacSha256(key, data)), h256) << key.size();
        EXPECT_EQ(hmacSha1Base64(key, data), h1) << key.size();
        EXPECT_EQ(toHexLower(sha256Digest(data)), s256);
        EXPECT_EQ(md5Base64(data), md5);
    }
}

}  // namespace
