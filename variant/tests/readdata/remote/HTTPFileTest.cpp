#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "RemoteTestServers.h"
#include "base/HttpClient.h"
#include "readdata/remote/HTTPFile.h"
#include "readdata/remote/HttpDate.h"
#include "support/TestSupport.h"

namespace {

using hxtest::BackgroundServer;
using hxtest::TempDir;

// Two and a half buffers of random bytes.
std::string objectBytes() {
    std::string bytes(HTTPFile::kBufferSize * 5 / 2, '\0');
    std::mt19937 rng(11);
    for (char& c : bytes) c = char(rng());
    return bytes;
}

std::string readAll(IOHandle& h, int64_t& status) {
    std::string out;
    char buf[100000];
    for (;;) {
        int64_t n = h.read(buf, sizeof buf);
        status = n;
        if (n <= 0) return out;
        out.append(buf, size_t(n));
    }
}

size_t countLines(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

class FaultServer : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = objectBytes();
        hxtest::writeFile(dir_.file("data"), data_);
        port_ = hxtest::freePort();
        server_ = std::make_unique<BackgroundServer>(
            hxtest::faultServerCommand(dir_.path(), dir_.file("data"), port_, dir_.file("log")),
            port_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> log() const { return hxtest::readLines(dir_.file("log")); }

    TempDir dir_;
    std::string data_;
    int port_ = 0;
    std::unique_ptr<BackgroundServer> server_;
};

TEST_F(FaultServer, ResponsesGoodAndBad) {
    struct Case {
        std::string path;
        int openErrno;      // 0: opens
        bool reads;         // reads the whole object (else the first read fails)
        const char* cause;  // in the open failure's text
    } cases[] = {
        {"/ok/x", 0, true, ""},
        {"/nolength/x", 0, true, ""},
        {"/trailer/x", 0, true, ""},
        {"/closedelimited/x", 0, true, ""},
        {"/redirect/3/x", 0, true, ""},
        {"/flaky/500/2/x", 0, true, ""},
        {"/flaky/429/1/x", 0, true, ""},
        {"/badrange/x", 0, false, ""},
        {"/long/x", 0, false, ""},
        {"/whole/x", 0, false, ""},
        {"/get416/x", 0, false, ""},
        {"/status/404/x", ENOENT, false, "404"},
        {"/status/403/x", EACCES, false, "403"},
        {"/status/500/x", EIO, false, "500"},
        {"/flaky/500/3/x", EIO, false, "500"},
        {"/redirect/99/x", EIO, false, "302"},
        {"/bigheader/x", EIO, false, "longer than 65536"},
    };
    for (const Case& c : cases) {
        errno = 0;
        auto h = IOHandle::open(url(c.path), "r");
        if (c.openErrno) {
            EXPECT_FALSE(h) << c.path;
            EXPECT_EQ(errno, c.openErrno) << c.path;
            EXPECT_NE(std::string(IOHandle::openErrorText(url(c.path))).find(c.cause),
                      std::string::npos)
                << c.path << ": " << IOHandle::openErrorText(url(c.path));
            continue;
        }
        ASSERT_TRUE(h) << c.path << ": " << IOHandle::openErrorText(url(c.path));
        EXPECT_EQ(h->length(), int64_t(data_.size())) << c.path;
        EXPECT_EQ(h->modifiedTime(), 784111777) << c.path;
        int64_t status;
        std::string got = readAll(*h, status);
        if (c.reads) {
            EXPECT_EQ(status, 0) << c.path;
            EXPECT_TRUE(got == data_) << c.path;
        } else {
            EXPECT_EQ(status, -1) << c.path;
            EXPECT_EQ(h->errorCode(), EIO) << c.path;
        }
    }
}

TEST_F(FaultServer, RequestCountsRedirectsAndClones) {
    auto q = IOHandle::open(url("/ok/q"), "q");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->length(), int64_t(data_.size()));
    EXPECT_EQ(log(), std::vector<std::string>{"HEAD /ok/q "});

    auto h = IOHandle::open(url("/redirect/2/x"), "r");
    ASSERT_TRUE(h);
    const std::string& path = static_cast<HTTPFile&>(*h).request().path;
    EXPECT_EQ(path, "/redirect/0/x");
    size_t before = log().size();
    auto c = h->clone();
    EXPECT_EQ(log().size(), before);  // a clone sends nothing
    int64_t status;
    EXPECT_TRUE(readAll(*c, status) == data_);
    char byte;
    EXPECT_EQ(c->read(&byte, 1), 0);
    std::vector<std::string> lines = log();
    std::vector<std::string> gets(lines.begin() + long(before), lines.end());
    EXPECT_EQ(gets, (std::vector<std::string>{"GET /redirect/0/x bytes=0-1048575",
                                              "GET /redirect/0/x bytes=1048576-2097151",
                                              "GET /redirect/0/x bytes=2097152-2621439"}));
    EXPECT_EQ(countLines(lines, "HEAD /redirect/"), 3u);
}

TEST_F(FaultServer, SeeksAndWriteMode) {
    auto h = IOHandle::open(url("/ok/x"), "r");
    ASSERT_TRUE(h);
    int64_t size = int64_t(data_.size());
    EXPECT_EQ(h->seek(size, SEEK_SET), size);
    char b[8];
    EXPECT_EQ(h->read(b, 8), 0);
    EXPECT_EQ(h->seek(size + 1, SEEK_SET), -1);
    EXPECT_EQ(h->errorCode(), EINVAL);
    EXPECT_EQ(h->seek(-1, SEEK_SET), -1);
    EXPECT_EQ(h->seek(-3, SEEK_END), size - 3);
    EXPECT_EQ(h->read(b, 8), 3);
    EXPECT_EQ(std::string(b, 3), data_.substr(data_.size() - 3));
    EXPECT_EQ(h->flush(), -1);
    EXPECT_EQ(h->write("x", 1), -1);

    size_t before = log().size();
    for (const char* mode : {"w", "wb"}) {
        errno = 0;
        EXPECT_FALSE(IOHandle::open(url("/ok/w"), mode));
        EXPECT_EQ(errno, EROFS);
    }
    EXPECT_EQ(log().size(), before);
}

TEST_F(FaultServer, StalledServerEndsTheAttempt) {
    HTTPClient client;
    client.ioTimeoutMs = 200;
    client.initOpener();
    HTTPFile h(url("/stall/x"), "r", client);
    ASSERT_EQ(h.errorCode(), 0);
    char b[4];
    EXPECT_EQ(h.read(b, 4), -1);
    EXPECT_EQ(h.errorCode(), EIO);
    EXPECT_EQ(countLines(log(), "GET /stall/x"), 3u);
}

// Failures never reached by a server, and messages that hide the URL's password.
TEST(HTTPFile, UnreachableAndMalformedUrls) {
    int closed = hxtest::freePort();
    struct {
        std::string url;
        int err;
        const char* cause;
    } cases[] = {
        {"http://no-such-host.invalid/x", EIO, "Failed to resolve hostname no-such-host.invalid"},
        {"http://u:pw0rd@127.0.0.1:" + std::to_string(closed) + "/x", EIO, "Connection refused"},
        {"https://127.0.0.1:99999/x", EINVAL, "bad port"},
        {"https://127.0.0.1:8a/x", EINVAL, "bad port"},
        {"http:///x", EINVAL, "no host"},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_FALSE(IOHandle::open(c.url, "r")) << c.url;
        EXPECT_EQ(errno, c.err) << c.url;
        std::string text = IOHandle::openErrorText(c.url, c.err);
        EXPECT_NE(text.find(c.cause), std::string::npos) << c.url << ": " << text;
        EXPECT_EQ(text.find("pw0rd"), std::string::npos) << text;
    }
}

// The three HTTP date forms of one instant give python's reading of it.
TEST(HttpDate, ThreeFormsOneSecond) {
    hxtest::CommandResult r = hxtest::run(
        "/usr/bin/python3 -c \"import calendar, email.utils, time\n"
        "for t in (784111777, 1700000000, 951782400):\n"
        "    g = time.gmtime(t)\n"
        "    for s in (email.utils.formatdate(t, usegmt=True),\n"
        "              time.strftime('%A, %d-%b-%y %H:%M:%S GMT', g),\n"
        "              time.strftime('%A, %d-%b-%Y %H:%M:%S GMT', g), time.asctime(g)):\n"
        "        print(calendar.timegm(email.utils.parsedate(s)), s, sep='|')\"");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t p = 0, e; (e = r.out.find('\n', p)) != std::string::npos; p = e + 1)
        lines.push_back(r.out.substr(p, e - p));
    ASSERT_EQ(lines.size(), 12u);
    for (const std::string& line : lines) {
        size_t bar = line.find('|');
        EXPECT_EQ(parseHttpDate(line.substr(bar + 1)), std::stoll(line.substr(0, bar))) << line;
    }
    EXPECT_EQ(parseHttpDate("yesterday"), -1);
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing"), -1);
}

}  // namespace
