/*
 * Exercises the HTTP layer over a local socket pair. readResponse parses a status line, headers
 * and a body framed by length, chunks or connection close, and writeRequest puts a request on the
 * wire. HTTPClient, HTTPAuth and BasicAuth apply the scheme, Host, redirect and credential rules.
 * readFrom and sent each wrap one end of a socket pair in an HTTPConnection while the other end
 * plays the peer. formatExchange is checked for hiding credentials and capping content.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/HttpClient.h"
#include "base/HttpWire.h"

namespace {

// Reads a response from the given bytes, which a peer sends and then closes.
struct WireResult {
    // The value readResponse returned; the tests expect it to be true exactly when response.error
    // is empty.
    bool ok;
    HTTPResponse response;
    // Whether the connection reports itself spent after the read. The table expects true after
    // every failure, after close-delimited bodies and after Connection: Close, among other cases.
    bool spent;
};

WireResult readFrom(const std::string& bytes, bool head = false, int64_t maxContent = -1) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The peer writes every byte and then closes its end, so the reader sees end of file right
    // after the last byte. bytes and fds are captured by reference, which holds because the thread
    // is joined before the function returns.
    std::thread peer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fds[1]);
    });
    WireResult r;
    {
        HTTPConnection connection(fds[0], nullptr);
        r.ok = readResponse(connection, r.response, head, maxContent);
        r.spent = connection.spent();
        // Drain what the reader left so the peer never blocks.
        char sink[4096];
        // A reader can stop early, for example on an over-long header line. Without this drain the
        // peer would stay blocked in write on a full socket buffer, and join would never return.
        while (connection.read(sink, sizeof sink) > 0) {
        }
    }
    peer.join();
    return r;
}

TEST(ReadResponse, TableOfResponses) {
    const std::string big(70000, 'b');
    // "X: " adds three characters, so this header line is exactly kMaxHeaderLine long and must
    // still be accepted.
    const std::string fits(kMaxHeaderLine - 3, 'f');
    struct Case {
        const char* what;
        std::string bytes;
        bool head;
        int64_t maxContent;
        bool ok;
        int status;
        std::string content;
        bool spent;
    } cases[] = {
        {"version 2", "HTTP/2 200 OK\r\n\r\n", false, -1, false, 0, "", true},
        {"no reason", "HTTP/1.1 200\r\n\r\n", false, -1, false, 0, "", true},
        {"status not three digits", "HTTP/1.1 20x OK\r\n\r\n", false, -1, false, 0, "", true},
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcdNEXT", false, -1, true, 200,
         "abcd", false},
        {"HEAD reads no body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true, -1, true,
         200, "", false},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, -1, false, 200,
         "", true},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nabc", false, -1, false, 200,
         "", true},
        {"two lengths differ",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, -1, false,
         200, "", true},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, -1, true, 200, "",
         false},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false, -1, false, 200,
         "", true},
        {"one chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwxyz\r\n0\r\n\r\n",
         false, -1, true, 200, "wxyz", false},
        {"chunks, extension, trailer",
         "HTTP/1.1 206 P\r\nTransfer-Encoding: Chunked\r\n\r\n2;x=y\r\nab\r\n1\r\nc\r\n0\r\n"
         "X-Sum: 1\r\nX-More: 2\r\n\r\n",
         false, -1, true, 206, "abc", false},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n"
         "3\r\nxyz\r\n0\r\n\r\n",
         false, -1, true, 200, "xyz", true},
        {"chunked cut before the last chunk",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n", false, -1, false, 200,
         "xyz", true},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, -1,
         false, 200, "", true},
        {"read to close (1.1)", "HTTP/1.1 200 OK\r\n\r\nall of it", false, -1, true, 200,
         "all of it", true},
        {"read to close (1.0)", "HTTP/1.0 200 OK\r\n\r\nold", false, -1, true, 200, "old", true},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", false, -1, true, 204, "", false},
        {"declared body too long", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", false,
         4, false, 200, "", true},
        {"close-delimited body too long", "HTTP/1.0 200 OK\r\n\r\n0123456789", false, 4, false, 200,
         "0123456789", true},
        {"header line of 64 KiB",
         "HTTP/1.1 200 OK\r\nX: " + fits + "\r\nContent-Length: 1\r\n\r\nz", false, -1, true, 200,
         "z", false},
        {"header line over 64 KiB", "HTTP/1.1 200 OK\r\nX: " + big + "\r\n\r\n", false, -1, false,
         200, "", true},
        {"continuation first", "HTTP/1.1 200 OK\r\n\tfolded\r\n\r\n", false, -1, false, 200, "",
         true},
        {"connection close", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 0\r\n\r\n",
         false, -1, true, 200, "", true},
    };
    // Status stays 0 when the status line itself is rejected. On other failures the body is mostly
    // empty, but the cut chunked case and the over-long close-delimited case keep what was read.
    for (const Case& c : cases) {
        WireResult r = readFrom(c.bytes, c.head, c.maxContent);
        EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.response.error;
        EXPECT_EQ(r.response.status, c.status) << c.what;
        EXPECT_EQ(r.response.content, c.content) << c.what;
        EXPECT_EQ(r.spent, c.spent) << c.what;
        EXPECT_EQ(r.ok, r.response.error.empty()) << c.what;
    }
}

TEST(ReadResponse, HeadersAreJoinedAndFolded) {
    WireResult r = readFrom(
        "HTTP/1.1 200 Fine Thanks\r\nA: a\r\nB:   first \r\n\tsecond\r\nA: b\r\nContent-Length: "
        "0\r\n\r\n");
    ASSERT_TRUE(r.ok) << r.response.error;
    // HTTP/1.1 is stored as 11.
    EXPECT_EQ(r.response.version, 11);
    EXPECT_EQ(r.response.reason, "Fine Thanks");
    // Header names are lower-cased, and a repeated header is joined with a comma in arrival order.
    EXPECT_EQ(r.response.headers["a"], "a,b");
    // Leading blanks of a value are dropped but trailing ones kept, and a folded line is appended
    // with its leading tab.
    EXPECT_EQ(r.response.headers["b"], "first \tsecond");
}

// What goes on the wire, read back from the socket.
std::string sent(const HTTPRequest& request, bool& ok, std::string& error) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    HTTPResponse response;
    {
        // The connection lives only in this scope, and the read loop below reaches end of file
        // only once it has ended. All writing happens before any read, so the request must fit in
        // the socket buffer.
        HTTPConnection connection(fds[0], nullptr);
        ok = writeRequest(connection, request, response);
    }
    error = response.error;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[1]);
    return out;
}

TEST(WriteRequest, WireFormatAndInjectedLineBreaks) {
    HTTPRequest r;
    // initGet parses the URL into its parts; changing the method afterwards is enough to change
    // the request line.
    r.initGet("http://h:8080/dir/file?a=1");
    r.method = "HEAD";
    r.headers["Host"] = "h:8080";
    r.headers["Connection"] = "keep-alive";
    bool ok;
    std::string error;
    // The request line joins path and query with '?'. Here Connection precedes Host, and an empty
    // line ends the headers.
    EXPECT_EQ(sent(r, ok, error),
              "HEAD /dir/file?a=1 HTTP/1.1\r\nConnection: keep-alive\r\nHost: h:8080\r\n\r\n");
    EXPECT_TRUE(ok);
    struct {
        const char* what;
        void (*spoil)(HTTPRequest&);
        const char* named;
    } bad[] = {
        {"path", [](HTTPRequest& q) { q.path += "\r\nX: y"; }, "path"},
        {"query", [](HTTPRequest& q) { q.query += "\n"; }, "query"},
        {"host", [](HTTPRequest& q) { q.host += std::string(1, '\0'); }, "host"},
        {"header value", [](HTTPRequest& q) { q.headers["Range"] = "bytes=0-1\r\nEvil: 1"; },
         "Range"},
    };
    // Each spoiled copy puts a line break or NUL into one field. Nothing reaches the wire,
    // writeRequest returns false, and the error names the field, or the header name for a header
    // value.
    for (const auto& b : bad) {
        HTTPRequest q = r;
        b.spoil(q);
        EXPECT_EQ(sent(q, ok, error), "") << b.what;
        EXPECT_FALSE(ok) << b.what;
        EXPECT_NE(error.find(b.named), std::string::npos) << b.what << ": " << error;
    }
}

TEST(HTTPClient, UnknownSchemeAndRedirectRules) {
    HTTPClient client;
    HTTPRequest r;
    r.initGet("ftp://h/x");
    HTTPResponse response;
    HTTPAuth signer;
    // An unknown scheme fails with status 400 and the scheme named in the reason.
    EXPECT_FALSE(client.perform(r, response, signer));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.reason, "Unknown scheme ftp");

    // "Host" names a port other than the scheme's own; a refused connection is a failure.
    struct {
        const char* url;
        const char* host;
    } hosts[] = {{"http://127.0.0.1:1/x", "127.0.0.1:1"}, {"https://127.0.0.1:443/x", "127.0.0.1"}};
    for (const auto& h : hosts) {
        HTTPRequest q;
        q.initGet(h.url);
        q.headers["Host"] = "stale";
        HTTPResponse res;
        // The result is ignored; only the rewritten Host matters. The stale value is always
        // replaced: port 1 is kept because it differs from the scheme default, while 443 on https
        // is dropped.
        client.perform(q, res, signer);
        EXPECT_EQ(q.headers["Host"], h.host) << h.url;
    }
    HTTPRequest refused;
    refused.initGet("http://127.0.0.1:1/x");
    // This relies on nothing listening on port 1 of the loopback address. A failed connect is
    // reported as status 400 with the system message in error.
    EXPECT_FALSE(client.perform(refused, response, signer));
    EXPECT_EQ(response.status, 400);
    EXPECT_NE(response.error.find("Connection refused"), std::string::npos) << response.error;

    struct {
        const char* from;
        const char* location;
        bool allowed;
        const char* url;  // the request's display URL after the move
        bool keepsAuthorization;
    } moves[] = {
        {"https://h/a/b?q=1", "/c?z=2", true, "https://h/c?z=2", true},
        {"https://h/a/b", "c", true, "https://h/a/c", true},
        {"https://h/a", "https://h:443/x", true, "https://h:443/x", true},
        {"https://h/a", "https://g:8443/y?k=v", true, "https://g:8443/y?k=v", false},
        {"https://h/a", "http://h/a", false, "https://h/a", true},
        {"http://h/a", "https://h/a", true, "https://h/a", false},
    };
    // A path-only location keeps scheme and host, and a bare name replaces the last path segment.
    // Authorization survives only when scheme, host and effective port stay the same. A move from
    // https to http is refused and leaves the request as it was.
    for (const auto& m : moves) {
        HTTPRequest q;
        q.initGet(m.from);
        q.headers["Authorization"] = "Basic x";
        HTTPResponse res;
        res.headers["location"] = m.location;
        EXPECT_EQ(signer.redirect(q, res), m.allowed) << m.location;
        EXPECT_EQ(q.displayUrl(), m.url) << m.location;
        EXPECT_EQ(q.headers.count("Authorization") == 1, m.keepsAuthorization) << m.location;
    }
}

TEST(DumpExchange, HidesSecretsAndCapsContent) {
    HTTPRequest r;
    r.initGet("https://user:hunter2@h/x");
    r.headers["Authorization"] = "Basic c2VjcmV0";
    r.headers["x-amz-security-token"] = "tok123";
    HTTPResponse res;
    res.status = 500;
    res.headers["set-cookie"] = "session=abc";
    res.content = std::string(10000, 'c');
    // The URL password becomes "***" while the user name stays. The Authorization, security-token
    // and set-cookie values must not appear, and the 10000-byte body must be cut so the whole text
    // stays under 4496 bytes.
    std::string text = formatExchange(r, res);
    for (const char* secret : {"hunter2", "c2VjcmV0", "tok123", "session=abc"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("https://user:***@h/x"), std::string::npos) << text.substr(0, 200);
    EXPECT_LT(text.size(), 4096u + 400u);
}

TEST(BasicAuth, KeepsAnExistingHeader) {
    HTTPRequest r;
    r.user = "u";
    // With true the header written is Proxy-Authorization, built from the user and an empty
    // password.
    BasicAuth(true).sign(r);
    EXPECT_EQ(r.headers["Proxy-Authorization"], "Basic dTo=");  // "u:"
    r.headers["Proxy-Authorization"] = "kept";
    // A second sign leaves a header that is already set untouched.
    BasicAuth(true).sign(r);
    EXPECT_EQ(r.headers["Proxy-Authorization"], "kept");
}

}  // namespace
