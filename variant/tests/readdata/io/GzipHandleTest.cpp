// Gzip streams, checked against Debian's gzip in both directions.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

// Text that compresses, followed by random bytes that do not: both deflate paths.
std::string payload(size_t textBytes, size_t randomBytes) {
    std::string s;
    for (int i = 0; s.size() < textBytes; ++i) s += "chr1\t" + std::to_string(i * 37) + "\tA\tG\n";
    std::mt19937 rng(3);
    // Seed 3 gives the same random bytes on every run, so a failure repeats; char(rng()) keeps the
    // low byte of each draw.
    for (size_t i = 0; i < randomBytes; ++i) s += char(rng());
    return s;
}

// Wraps the plain handle for path in a GzipHandle whose level comes from the mode's digits or u;
// returns null when the file cannot be opened.
std::unique_ptr<GzipHandle> openGzip(const std::string& path, const char* mode) {
    auto inner = IOHandle::open(path, mode);
    if (!inner) return nullptr;
    return std::make_unique<GzipHandle>(std::move(inner), gzipLevelFromMode(mode));
}

// Reads everything; -1 as the last chunk's result is kept in `status`.
std::string readAll(IOHandle& h, int64_t* status) {
    std::string out;
    char buf[10000];
    int64_t n;
    while ((n = h.read(buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    *status = n;
    return out;
}

class GzipHandleTest : public testing::Test {
protected:
    void SetUp() override {
        // Every case shells out to gzip or zcat, so without the tool the test fails before its
        // body runs.
        ASSERT_TRUE(hxtest::haveTool("gzip")) << "gzip not installed";
    }
    hxtest::TempDir dir_;
};

TEST_F(GzipHandleTest, WrittenStreamsReadWithZcat) {
    struct Case {
        const char* mode;
        std::string data;
    } cases[] = {
        {"w", payload(300000, 200000)},
        {"wu", payload(1000, 300000)},  // stored: the finishing output exceeds one transfer
        {"w9", payload(100, 0)},        // less than one buffer
        {"w1", ""},
    };
    for (const auto& c : cases) {
        std::string path = dir_.file("out.gz");
        auto gz = openGzip(path, c.mode);
        ASSERT_TRUE(gz);
        // Writing in 9999-byte pieces puts chunk borders at uneven places inside the handle's
        // buffers.
        for (size_t at = 0; at < c.data.size(); at += 9999) {
            size_t n = std::min<size_t>(9999, c.data.size() - at);
            ASSERT_EQ(gz->write(c.data.data() + at, n), int64_t(n));
        }
        // close must flush the pending deflate output and the trailer; zcat then checks the whole
        // stream.
        ASSERT_EQ(gz->close(), 0) << c.mode;
        auto r = hxtest::run("zcat " + shellQuote(path));
        EXPECT_EQ(r.status, 0) << c.mode << r.err;
        // EXPECT_TRUE on == avoids printing hundreds of kilobytes of data when the check fails.
        EXPECT_TRUE(r.out == c.data) << c.mode;
    }
}

TEST_F(GzipHandleTest, ReadsGzipOutputIncludingTwoMembers) {
    std::string a = payload(200000, 50000), b = payload(3000, 0);
    hxtest::writeFile(dir_.file("a"), a);
    hxtest::writeFile(dir_.file("b"), b);
    // one.gz holds two gzip members back to back, which must read as a followed by b. empty.gz is
    // a zero-byte file and is expected to read as nothing with status 0.
    auto r = hxtest::run("cd " + shellQuote(dir_.path()) +
                         " && gzip -c a > one.gz && gzip -c b >> one.gz && gzip -c -1 a > two.gz"
                         " && : > empty.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    struct Case {
        const char* file;
        std::string expect;
    } cases[] = {{"one.gz", a + b}, {"two.gz", a}, {"empty.gz", ""}};
    for (const auto& c : cases) {
        auto gz = openGzip(dir_.file(c.file), "r");
        ASSERT_TRUE(gz);
        int64_t status;
        std::string got = readAll(*gz, &status);
        EXPECT_EQ(status, 0) << c.file << ": " << gz->errorText();
        EXPECT_TRUE(got == c.expect) << c.file << " read " << got.size() << " bytes";
        EXPECT_EQ(gz->close(), 0);
    }
}

TEST_F(GzipHandleTest, TruncatedOrCorruptStreamIsAnError) {
    std::string data = payload(100000, 0);
    hxtest::writeFile(dir_.file("a"), data);
    ASSERT_EQ(
        hxtest::run("gzip -c " + shellQuote(dir_.file("a")) + " > " + shellQuote(dir_.file("a.gz")))
            .status,
        0);
    const std::string whole = hxtest::readFile(dir_.file("a.gz"));
    struct Case {
        const char* name;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"cut inside the data", whole.substr(0, whole.size() / 2), "truncated gzip stream"},
        {"cut inside the trailer", whole.substr(0, whole.size() - 3), "truncated gzip stream"},
        {"cut inside the header", whole.substr(0, 5), "truncated gzip stream"},
        {"second member cut", whole + whole.substr(0, 20), "truncated gzip stream"},
        {"not gzip", "plain text, not compressed\n", "corrupt gzip data"},
    };
    for (const auto& c : cases) {
        // MemoryIOHandle serves the damaged bytes directly; -1 is the level that gzipLevelFromMode
        // gives for a mode without digits.
        auto gz = std::make_unique<GzipHandle>(
            std::make_unique<MemoryIOHandle>(c.bytes.data(), c.bytes.size()), -1);
        int64_t status;
        std::string got = readAll(*gz, &status);
        EXPECT_EQ(status, -1) << c.name;
        EXPECT_EQ(gz->errorCode(), EIO) << c.name;
        EXPECT_EQ(std::string(gz->errorText()).rfind(c.text, 0), 0u)
            << c.name << ": " << gz->errorText();
        // Data decoded before the error may be returned, but no more than the bytes encode. The
        // second-member case holds one whole member, which allows up to twice data.size().
        EXPECT_LE(got.size(), c.bytes.size() > whole.size() ? 2 * data.size() : data.size());
        // The error sticks.
        char ch;
        EXPECT_EQ(gz->read(&ch, 1), -1) << c.name;
        EXPECT_EQ(gz->close(), -1) << c.name;
    }
}

TEST_F(GzipHandleTest, RefusesSeekAndCloneButStaysUsable) {
    auto gz = openGzip(dir_.file("s.gz"), "w");
    ASSERT_TRUE(gz);
    ASSERT_EQ(gz->write("abc\n", 4), 4);
    // Seek and clone both fail with EINVAL, yet the stream keeps working: the later write still
    // lands, and zcat sees both lines.
    EXPECT_EQ(gz->seek(0, SEEK_SET), -1);
    EXPECT_FALSE(gz->clone());
    EXPECT_EQ(gz->errorCode(), EINVAL);
    ASSERT_EQ(gz->write("def\n", 4), 4);
    EXPECT_EQ(gz->close(), 0);
    EXPECT_EQ(hxtest::run("zcat " + shellQuote(dir_.file("s.gz"))).out, "abc\ndef\n");
}

TEST(GzipLevelFromMode, ReadsDigitsAndU) {
    struct {
        const char* mode;
        int level;
    } cases[] = {{"w", -1}, {"r", -1}, {"w9", 9}, {"wb1", 1}, {"w12", 12}, {"wu", 0}, {"w6u", 0},
                 {"w99999999999", -1}};
    for (const auto& c : cases) EXPECT_EQ(gzipLevelFromMode(c.mode), c.level) << c.mode;
}

}  // namespace
