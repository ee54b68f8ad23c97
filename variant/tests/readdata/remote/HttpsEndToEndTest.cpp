#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "RemoteTestServers.h"
#include "base/HttpClient.h"
#include "readdata/remote/HTTPFile.h"
#include "support/TestSupport.h"

namespace {

using hxtest::BackgroundServer;
using hxtest::shellQuote;

// nginx over TLS with a certificate of a CA made for the suite, serving a random object,
// the simulated BAM with its index and the reference with its .fai.
class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new hxtest::TempDir;
        certs_ = new hxtest::TestCertificates(dir_->path());
        std::string www = dir_->file("www");
        hxtest::run("mkdir -p " + shellQuote(www) + " " + shellQuote(dir_->file("logs")));
        std::string bytes(HTTPFile::kBufferSize * 5 / 2 + 123, '\0');
        std::mt19937 rng(5);
        for (char& c : bytes) c = char(rng());
        hxtest::writeFile(www + "/obj", bytes);
        for (const char* name : {"SIM001.bam", "SIM001.bam.bai", "ref.fa", "ref.fa.fai"})
            hxtest::run("cp " + shellQuote(hxtest::dataPath(std::string("sim/") + name)) + " " +
                        shellQuote(www));
        hxtest::writeFile(www + "/region.bed", "chr20_30M\t1000\t120000\n");
        hxtest::run("cp " + shellQuote(hxtest::dataPath("sim/SIM001.bam")) + " " +
                    shellQuote(www + "/noindex.bam"));
        port_ = hxtest::freePort();
        nginx_ = new BackgroundServer(
            hxtest::nginxCommand(dir_->file("logs"), www, port_, certs_->file("server.pem"),
                                 certs_->file("server.key")),
            port_);
    }
    static void TearDownTestSuite() {
        delete nginx_;
        delete certs_;
        delete dir_;
    }
    static std::string url(const std::string& name) {
        return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    static std::string curl(const std::string& args) {
        hxtest::CommandResult r =
            hxtest::run("curl -sS --cacert " + shellQuote(certs_->file("ca.pem")) + " " + args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return r.out;
    }

    static hxtest::TempDir* dir_;
    static hxtest::TestCertificates* certs_;
    static BackgroundServer* nginx_;
    static int port_;
};

hxtest::TempDir* Https::dir_ = nullptr;
hxtest::TestCertificates* Https::certs_ = nullptr;
BackgroundServer* Https::nginx_ = nullptr;
int Https::port_ = 0;

// Bytes after each seek equal curl's byte range of the same span.
TEST_F(Https, SeekAndReadMatchCurlRanges) {
    HTTPClient client;
    client.caCert = certs_->caDer();
    client.initOpener();
    HTTPFile h(url("obj"), "r", client);
    ASSERT_EQ(h.errorCode(), 0);
    const int64_t size = h.length();
    ASSERT_EQ(size, int64_t(HTTPFile::kBufferSize * 5 / 2 + 123));
    struct {
        int64_t offset;
        int whence;
        size_t count;
    } steps[] = {{0, SEEK_SET, 10},           {1048570, SEEK_SET, 20}, {-5, SEEK_CUR, 3000000},
                 {-100, SEEK_END, 1000},      {5, SEEK_SET, 1},        {2097150, SEEK_SET, 4},
                 {1048576, SEEK_SET, 1048576}};
    for (const auto& s : steps) {
        int64_t at = h.seek(s.offset, s.whence);
        ASSERT_GE(at, 0);
        std::string got(s.count, '\0');
        int64_t n = h.read(&got[0], s.count);
        ASSERT_GE(n, 0);
        got.resize(size_t(n));
        int64_t last = std::min<int64_t>(at + int64_t(s.count), size) - 1;
        std::string want = curl("-r " + std::to_string(at) + "-" + std::to_string(last) + " " +
                                shellQuote(url("obj")));
        EXPECT_TRUE(got == want) << at << "+" << s.count << ": " << got.size() << " vs "
                                 << want.size();
    }
}

// Where curl refuses the peer, so do we, naming the cause.
TEST_F(Https, RefusesPeersCurlRefuses) {
    struct {
        const char* what;
        std::string serverArgs;
        const char* cause;
    } cases[] = {
        {"certificate for another name", "-cert wrong.pem -key wrong.key", "IP address mismatch"},
        {"unknown CA", "-cert self.pem -key self.key", "self-signed certificate"},
        {"TLS 1.0 only", "-tls1 -cipher DEFAULT@SECLEVEL=0 -cert server.pem -key server.key",
         "TLS handshake"},
    };
    for (const auto& c : cases) {
        int port = hxtest::freePort();
        BackgroundServer server("cd " + shellQuote(dir_->path()) +
                                    " && exec openssl s_server -quiet -www -accept " +
                                    std::to_string(port) + " " + c.serverArgs + " </dev/null",
                                port);
        std::string target = "https://127.0.0.1:" + std::to_string(port) + "/x";
        hxtest::CommandResult r = hxtest::run("curl -sS -o /dev/null --cacert " +
                                              shellQuote(certs_->file("ca.pem")) + " " + target);
        EXPECT_NE(r.status, 0) << c.what << ": curl accepted the peer";
        HTTPClient client;
        client.caCert = certs_->caDer();
        client.initOpener();
        HTTPFile h(target, "r", client);
        EXPECT_EQ(h.errorCode(), EIO) << c.what;
        std::string text = IOHandle::openErrorText(target, EIO);
        EXPECT_NE(text.find(c.cause), std::string::npos) << c.what << ": " << text;
    }
    // A CA that does not parse fails https requests with that reason.
    HTTPClient broken;
    broken.caCert = "not DER";
    broken.initOpener();
    HTTPFile h(url("obj"), "r", broken);
    EXPECT_EQ(h.errorCode(), EIO);
    EXPECT_NE(std::string(IOHandle::openErrorText(url("obj"), EIO)).find("CA certificate"),
              std::string::npos);
}

// python3's http.server under TLS speaks HTTP/1.0 and ignores ranges: an object within one
// buffer reads whole, a larger one fails clearly.
TEST_F(Https, PlainHttpServerWithoutRanges) {
    int port = hxtest::freePort();
    std::string script = dir_->file("tls_http_server.py");
    hxtest::writeFile(
        script,
        "import http.server, ssl, sys, functools\n"
        "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
        "s = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[2])), h)\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "c.load_cert_chain(sys.argv[3], sys.argv[4])\n"
        "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
        "s.serve_forever()\n");
    BackgroundServer server("exec /usr/bin/python3 " + shellQuote(script) + " " +
                                shellQuote(dir_->file("www")) + " " + std::to_string(port) + " " +
                                shellQuote(certs_->file("server.pem")) + " " +
                                shellQuote(certs_->file("server.key")) + " 2>/dev/null",
                            port);
    HTTPClient client;
    client.caCert = certs_->caDer();
    client.initOpener();
    std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";
    HTTPFile small(base + "ref.fa", "r", client);
    ASSERT_EQ(small.errorCode(), 0);
    std::string got(size_t(small.length()) + 10, '\0');
    EXPECT_EQ(small.read(&got[0], got.size()), small.length());
    got.resize(size_t(small.length()));
    EXPECT_TRUE(got == hxtest::readFile(hxtest::dataPath("sim/ref.fa")));
    HTTPFile large(base + "obj", "r", client);
    ASSERT_EQ(large.errorCode(), 0);
    char b[16];
    EXPECT_EQ(large.read(b, sizeof b), -1);
    EXPECT_EQ(large.errorCode(), EIO);
}

// The driver reads a remote BAM (and FASTA) into the same records as the local files, for
// every thread count and shard size, and with an interval (remote index).
TEST_F(Https, DriverOutputEqualsLocalRun) {
    ASSERT_TRUE(hxtest::haveTool("samtools"));
    hxtest::TempDir out;
    const std::string env = "SSL_CERT_FILE=" + shellQuote(certs_->file("ca.pem")) + " ";
    auto records = [&](const std::string& args, const std::string& name) {
        std::string bam = out.file(name + ".bam");
        hxtest::CommandResult r = hxtest::run(env + shellQuote(hxtest::driverPath()) + " " + args +
                                              " --algo ReadWriter " + shellQuote(bam));
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return hxtest::run("samtools view " + shellQuote(bam)).out;
    };
    const std::string ref = hxtest::dataPath("sim/ref.fa");
    const std::string bam = hxtest::dataPath("sim/SIM001.bam");
    const std::string local = records("-t 8 -r " + ref + " -i " + bam, "local");
    ASSERT_GT(local.size(), 1000u);
    struct {
        const char* name;
        std::string args;
    } runs[] = {
        {"t8", "-t 8 -r " + ref + " -i " + url("SIM001.bam")},
        {"t1", "-t 1 -r " + ref + " -i " + url("SIM001.bam")},
        {"shards", "-t 8 --traverse_param 50000/700 -r " + ref + " -i " + url("SIM001.bam")},
        {"fasta", "-t 8 -r " + url("ref.fa") + " -i " + url("SIM001.bam")},
    };
    for (const auto& run : runs) EXPECT_TRUE(records(run.args, run.name) == local) << run.name;

    const std::string localRegion =
        records("-t 8 -r " + ref + " -i " + bam + " --interval chr20_30M:1001-120000", "lregion");
    ASSERT_GT(localRegion.size(), 100u);
    EXPECT_LT(localRegion.size(), local.size());
    EXPECT_TRUE(
        records("-t 8 -r " + ref + " -i " + url("SIM001.bam") + " --interval chr20_30M:1001-120000",
                "rregion") == localRegion);
    EXPECT_TRUE(
        records("-t 8 -r " + ref + " -i " + url("SIM001.bam") + " --interval " + url("region.bed"),
                "rbed") == localRegion);
}

// A missing remote input or index: non-zero exit, a message naming the URL without its
// password, and no output.
TEST_F(Https, DriverFailsClearlyOnMissingInput) {
    hxtest::TempDir out;
    std::string secretUrl =
        "https://reader:s3cr3t@127.0.0.1:" + std::to_string(port_) + "/none.bam";
    hxtest::CommandResult r = hxtest::run(
        "SSL_CERT_FILE=" + shellQuote(certs_->file("ca.pem")) + " " +
        shellQuote(hxtest::driverPath()) + " -r " + hxtest::dataPath("sim/ref.fa") + " -i " +
        shellQuote(secretUrl) + " --algo ReadWriter " + shellQuote(out.file("o.bam")));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("reader:***@127.0.0.1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("404"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
    EXPECT_NE(hxtest::run("test -e " + shellQuote(out.file("o.bam"))).status, 0);

    r = hxtest::run("SSL_CERT_FILE=" + shellQuote(certs_->file("ca.pem")) + " " +
                    shellQuote(hxtest::driverPath()) + " -r " + hxtest::dataPath("sim/ref.fa") +
                    " -i " + url("noindex.bam") + " --interval chr20_30M:1-1000 --algo ReadWriter " +
                    shellQuote(out.file("o.bam")));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(url("noindex")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("404"), std::string::npos) << r.err;
    EXPECT_NE(hxtest::run("test -e " + shellQuote(out.file("o.bam"))).status, 0);
}

}  // namespace
