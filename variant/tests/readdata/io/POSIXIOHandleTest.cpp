// Local files: descriptors, pipes, writers, the factory's schemes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "readdata/io/IOHandle.h"
#include "readdata/io/MemmapIOHandle.h"
#include "readdata/io/POSIXIOHandle.h"
#include "readdata/io/UrlScheme.h"
#include "support/TestSupport.h"

namespace {

// Each character is its offset modulo 10, so a read at 30001 starts with '1' and one at 49990 with
// '0'.
std::string digits(size_t n) {
    std::string s(n, '0');
    for (size_t i = 0; i < n; ++i) s[i] = char('0' + i % 10);
    return s;
}

TEST(POSIXIOHandle, SeekInsideTheBufferLeavesTheDescriptorAlone) {
    hxtest::TempDir dir;
    std::string text = digits(50000);
    hxtest::writeFile(dir.file("d"), text);
    int fd = open(dir.file("d").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    POSIXIOHandle h(fd, false);
    char buf[8];
    // An eight-byte read fills a whole buffer, leaving the descriptor kBufferSize bytes in; this
    // needs the file to be at least that long.
    ASSERT_EQ(h.read(buf, 8), 8);
    const off_t afterFill = lseek(fd, 0, SEEK_CUR);
    EXPECT_EQ(afterFill, off_t(POSIXIOHandle::kBufferSize));

    EXPECT_EQ(h.seek(3, SEEK_SET), 3);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), afterFill);
    ASSERT_EQ(h.read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "3456");

    // Outside the buffer the descriptor follows.
    EXPECT_EQ(h.seek(30001, SEEK_SET), 30001);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 30001);
    ASSERT_EQ(h.read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "123");

    // A clone reads by position and never moves the shared descriptor.
    auto c = h.clone();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->seek(49990, SEEK_SET), 49990);
    ASSERT_EQ(c->read(buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    // The three-byte read at 30001 refilled a full buffer from there; the equality holds only
    // while 30001 plus kBufferSize stays within the 50000-byte file.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 30001 + off_t(POSIXIOHandle::kBufferSize));
    // The original handle resumes from its own buffer at 30004, unaffected by the clone.
    ASSERT_EQ(h.read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "45");
}

TEST(POSIXIOHandle, PipeReaderTellsButDoesNotSeek) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "hello", 5), 5);
    // Closing the write end lets the later read return the last three bytes at end of input
    // instead of blocking.
    close(p[1]);
    POSIXIOHandle h(p[0], false);
    EXPECT_EQ(h.length(), -1);
    char buf[8];
    ASSERT_EQ(h.read(buf, 2), 2);
    EXPECT_EQ(h.seek(0, SEEK_CUR), 2);
    EXPECT_EQ(h.seek(0, SEEK_SET), -1);
    EXPECT_EQ(h.errorCode(), EBADF);
    // The refused seek loses nothing: the three remaining bytes still arrive.
    EXPECT_EQ(h.read(buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "llo");
}

TEST(POSIXIOHandle, WriterRules) {
    hxtest::TempDir dir;
    std::string path = dir.file("out");
    // The longer old content shows that "w" truncates, since the file must equal the new text
    // exactly.
    hxtest::writeFile(path, "old content that must be truncated away");
    auto w = IOHandle::open(path, "w");
    ASSERT_TRUE(w);
    // Several buffers' worth in uneven pieces.
    std::string text = digits(100000);
    // Pieces of 7001 bytes give 14 full writes, 98014 bytes, and a last one of 1986.
    for (size_t at = 0; at < text.size(); at += 7001) {
        size_t n = std::min<size_t>(7001, text.size() - at);
        ASSERT_EQ(w->write(text.data() + at, n), int64_t(n));
    }
    // Position and length include every byte written so far, before any close.
    EXPECT_EQ(w->seek(0, SEEK_CUR), int64_t(text.size()));
    EXPECT_EQ(w->length(), int64_t(text.size()));
    char c;
    struct Refused {
        const char* what;
        bool failed;
    } refused[] = {
        {"seek", w->seek(0, SEEK_SET) == -1},
        {"read", w->read(&c, 1) == -1},
        {"clone", w->clone() == nullptr},
    };
    for (const auto& r : refused) {
        EXPECT_TRUE(r.failed) << r.what;
    }
    EXPECT_EQ(w->errorCode(), EBADF);

    // The refusals above stay recorded, so close reports them; the data is complete anyway.
    w->close();
    EXPECT_EQ(hxtest::readFile(path), text);
    // After close, writes and even a position query fail.
    EXPECT_EQ(w->write("x", 1), -1);
    EXPECT_EQ(w->seek(0, SEEK_CUR), -1);

    auto r = IOHandle::open(path, "r");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->write("x", 1), -1);
    EXPECT_EQ(r->errorCode(), EBADF);
    EXPECT_EQ(r->flush(), -1);
}

TEST(POSIXIOHandle, CleanWriterClosesWithZeroTwice) {
    hxtest::TempDir dir;
    auto w = IOHandle::open(dir.file("f"), "w");
    ASSERT_TRUE(w);
    ASSERT_EQ(w->printf("%s=%d\n", "n", 42), 5);
    EXPECT_EQ(w->close(), 0);
    // A second close of a writer with no recorded error returns 0 again.
    EXPECT_EQ(w->close(), 0);
    EXPECT_EQ(hxtest::readFile(dir.file("f")), "n=42\n");
}

TEST(IOHandleOpen, FileSizeAndMissingFiles) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("five"), "12345");
    EXPECT_EQ(IOHandle::fileSize(dir.file("five")), 5);
    EXPECT_EQ(IOHandle::fileSize("mmap://" + dir.file("five")), 5);
    EXPECT_EQ(IOHandle::fileSize(dir.file("missing")), -1);
    for (std::string prefix : {"", "mmap://"}) {
        // errno is cleared first so the check sees the value left by this failed open.
        errno = 0;
        EXPECT_FALSE(IOHandle::open(prefix + dir.file("missing"), "r"));
        EXPECT_EQ(errno, ENOENT) << prefix;
    }
    auto q = IOHandle::open(dir.file("five"), "q");
    ASSERT_TRUE(q);
    EXPECT_GT(q->modifiedTime(), 1000000000);
}

// The remote library linked here serves the object-store schemes.
TEST(IOHandleOpen, ObjectStoreUrlsAreServedByTheRemoteHandles) {
    for (const char* url : {"s3://bucket/key.bam", "oss://b/k"}) {
        const UrlScheme& scheme = findUrlScheme(url);
        EXPECT_TRUE(scheme.remote) << url;
        EXPECT_NE(scheme.open, nullptr) << url;
    }
    // Without a noted reason openErrorText falls back to strerror of the code.
    EXPECT_STREQ(IOHandle::openErrorText("/no/such", ENOENT), strerror(ENOENT));
}

// Each URL goes to its scheme's handle, which carries the URL as its name.
TEST(IOHandleOpen, SchemeTablePicksTheHandle) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("five"), "12345");
    struct {
        std::string url;
        const char* mode;
        bool mapped;
    } cases[] = {{dir.file("five"), "r", false},
                 {"mmap://" + dir.file("five"), "r", true},
                 {"mmap://" + dir.file("five"), "q", true},
                 {"mmap://" + dir.file("written"), "w", false},
                 {dir.file("mmap://five"), "r", false}};
    ASSERT_EQ(hxtest::run("mkdir " + hxtest::shellQuote(dir.file("mmap:"))).status, 0);
    hxtest::writeFile(dir.file("mmap://five"), "12345");
    for (const auto& c : cases) {
        auto h = IOHandle::open(c.url, c.mode);
        ASSERT_TRUE(h) << c.url << " " << c.mode;
        EXPECT_EQ(dynamic_cast<MemmapIOHandle*>(h.get()) != nullptr, c.mapped) << c.url;
        // name() keeps the URL exactly as given, prefix included.
        EXPECT_EQ(h->name(), c.url);
        EXPECT_FALSE(IOHandle::isRemoteUrl(c.url));
        // Only modes that isWriteMode rejects are checked for the 5 bytes; a writer's file has
        // just been created.
        if (!isWriteMode(c.mode)) { EXPECT_EQ(h->length(), 5) << c.url; }
    }
    for (const char* url : {"s3://b/k", "oss://b/k", "http://h/x", "https://h/x"}) {
        EXPECT_TRUE(IOHandle::isRemoteUrl(url)) << url;
    }
    // Not a scheme: a local path that does not exist.
    errno = 0;
    // ftp is not in the scheme table, so the URL is opened as a local path and fails with ENOENT.
    EXPECT_FALSE(IOHandle::open("ftp://h/x", "r"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(IOHandle::openErrorText("ftp://h/x", ENOENT), strerror(ENOENT));
}

// An opener that knows more than an errno value leaves its reason for that URL and code.
TEST(IOHandleOpen, OpenErrorTextGivesANotedReason) {
    // noteOpenFailure is protected; the local subclass re-exports it with a using declaration so
    // the test can call it.
    struct Opener : IOHandle {
        using IOHandle::noteOpenFailure;
    };
    Opener::noteOpenFailure("/d/x.gz", EINVAL, "zlib error (the zlib codec could not start)");
    EXPECT_STREQ(IOHandle::openErrorText("/d/x.gz", EINVAL),
                 "zlib error (the zlib codec could not start)");
    // The noted text comes back only for the same URL and the same code; any other pair gets
    // strerror.
    EXPECT_STREQ(IOHandle::openErrorText("/d/x.gz", ENOENT), strerror(ENOENT));
    EXPECT_STREQ(IOHandle::openErrorText("/d/y.gz", EINVAL), strerror(EINVAL));
    EXPECT_STREQ(IOHandle::openErrorText("s3://h/x.gz", EINVAL), strerror(EINVAL));
}

TEST(MemmapIOHandle, EmptyFileAndWriteMode) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("empty"), "");
    auto e = IOHandle::open("mmap://" + dir.file("empty"), "r");
    ASSERT_TRUE(e);
    char c;
    EXPECT_EQ(e->length(), 0);
    // An empty mapped file has length 0 and a read returns 0, end of input, not an error.
    EXPECT_EQ(e->read(&c, 1), 0);

    // Writers through the scheme get a plain buffered file.
    auto w = IOHandle::open("mmap://" + dir.file("w"), "w");
    ASSERT_TRUE(w);
    ASSERT_EQ(w->write("abc", 3), 3);
    EXPECT_EQ(w->close(), 0);
    EXPECT_EQ(hxtest::readFile(dir.file("w")), "abc");
}

}  // namespace
