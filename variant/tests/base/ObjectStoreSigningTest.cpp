#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/AwsSigner.h"
#include "base/Exception.h"
#include "base/HttpClient.h"
#include "base/HttpProxy.h"
#include "base/OssSigner.h"
#include "base/PercentEncoding.h"
#include "base/TextParse.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using hxtest::ScopedEnv;
using hxtest::shellQuote;

const char kKeys[] = R"({"AKIDPLAIN": {"secret": "plain/secret+key"},
 "AKIDTOKEN": {"secret": "token-secret", "token": "FQoGZXIvYXdzE+session/token=="}})";

std::string oracle() { return "/usr/bin/python3 " + shellQuote(hxtest::dataPath("remote/store_oracle.py")); }

// Every credentials variable cleared and HOME an empty directory.
struct CleanEnvironment {
    hxtest::TempDir home;
    ScopedEnv env{{"HOME", home.path().c_str()},      {"AWS_PROFILE", nullptr},
                  {"AWS_CONFIG_FILE", nullptr},        {"AWS_SHARED_CREDENTIALS_FILE", nullptr},
                  {"AWS_ACCESS_KEY_ID", nullptr},      {"AWS_SECRET_ACCESS_KEY", nullptr},
                  {"AWS_SESSION_TOKEN", nullptr},      {"AWS_DEFAULT_REGION", nullptr},
                  {"ALI_PROFILE", nullptr}};
};

// The oracle's verdict ("ok" or "bad <why>") on each signed request.
std::vector<std::string> verdicts(const std::vector<std::pair<std::string, HTTPRequest>>& requests) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("keys.json"), kKeys);
    std::string lines;
    for (const auto& [kind, r] : requests) {
        nlohmann::json j = {{"kind", kind}, {"method", r.method}, {"host", r.host},
                            {"path", r.path}, {"query", r.query}, {"headers", r.headers},
                            {"body", r.body}};
        lines += j.dump() + "\n";
    }
    hxtest::writeFile(dir.file("requests"), lines);
    hxtest::CommandResult result = hxtest::run(oracle() + " check " + shellQuote(dir.file("keys.json")) +
                                               " < " + shellQuote(dir.file("requests")));
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> out;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// SigV4 signatures over a table of requests equal botocore's, which signs exactly the
// headers the signer lists (host, payload hash, date and the token; never Range).
TEST(ObjectStoreSigning, SigV4MatchesBotocore) {
    const StoreKeys plain{"AKIDPLAIN", "plain/secret+key", ""};
    const StoreKeys token{"AKIDTOKEN", "token-secret", "FQoGZXIvYXdzE+session/token=="};
    struct {
        const char* method;
        std::string host, path, query, body;
        StoreKeys keys;
        std::string region;
    } cases[] = {
        {"GET", "bucket", "/x.bam", "", "", plain, "us-east-1"},
        {"head", "bucket", "/dir/x.bam", "", "", token, "us-east-1"},
        {"GET", "bucket", "/list", "list-type=2&prefix=a%20b", "", plain, "eu-west-1"},
        {"GET", "bucket", percentEncodePath("/dir/a b+c/\xc3\xbc~x.bam"), "", "", plain, "ap-south-1"},
        {"PUT", "bucket.s3.eu-central-1.amazonaws.com", "/obj", "", "payload bytes", token,
         "eu-central-1"},
    };
    std::vector<std::pair<std::string, HTTPRequest>> signedRequests;
    for (const auto& c : cases) {
        HTTPRequest r;
        r.method = c.method;
        r.scheme = "https";
        r.host = c.host;
        r.path = c.path;
        r.query = c.query;
        r.body = c.body;
        r.headers["Range"] = "bytes=0-99";
        r.headers["Connection"] = "keep-alive";
        signSigV4(r, "s3", c.region, c.keys, 1714564800 + time_t(signedRequests.size()) * 86399);
        EXPECT_NE(r.headers["Authorization"].find(
                      c.keys.token.empty()
                          ? "SignedHeaders=host;x-amz-content-sha256;x-amz-date,"
                          : "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
                  std::string::npos)
            << r.headers["Authorization"];
        EXPECT_TRUE(endsWith(r.host, ".s3." + c.region + ".amazonaws.com")) << r.host;
        signedRequests.emplace_back("s3", r);
    }
    // A request changed after signing must fail, or the oracle proves nothing.
    HTTPRequest tampered = signedRequests[0].second;
    tampered.path = "/y.bam";
    signedRequests.emplace_back("s3", tampered);
    std::vector<std::string> got = verdicts(signedRequests);
    ASSERT_EQ(got.size(), signedRequests.size());
    for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], "ok") << i;
    EXPECT_EQ(got.back(), "bad SignatureDoesNotMatch");
}

// OSS signatures equal HMAC-SHA1 over the published string to sign built independently.
TEST(ObjectStoreSigning, OssMatchesReference) {
    const StoreKeys plain{"AKIDPLAIN", "plain/secret+key", ""};
    const StoreKeys token{"AKIDTOKEN", "token-secret", "FQoGZXIvYXdzE+session/token=="};
    struct {
        const char* method;
        std::string path, query, body;
        StoreKeys keys;
    } cases[] = {
        {"GET", "/x.bam", "", "", plain},
        {"HEAD", "/dir/x.bam", "", "", token},
        {"GET", "/obj", "b=2&a=1", "", plain},
        {"GET", percentEncodePath("/dir/a b/\xc3\xbc.bam"), "", "", token},
        {"PUT", "/up", "", "body", plain},
    };
    std::vector<std::pair<std::string, HTTPRequest>> signedRequests;
    for (const auto& c : cases) {
        HTTPRequest r;
        r.method = c.method;
        r.host = "bucket";
        r.path = c.path;
        r.query = c.query;
        r.body = c.body;
        if (!c.body.empty()) r.headers["Content-Type"] = "text/plain";
        r.headers["Range"] = "bytes=0-9";
        signOss(r, "oss", "cn-beijing", c.keys, time(nullptr));
        EXPECT_EQ(r.host, "bucket.oss-cn-beijing.aliyuncs.com");
        signedRequests.emplace_back("oss", r);
    }
    HTTPRequest r;
    r.method = "GET";
    r.host = "bucket";
    r.path = "/x";
    signOss(r, "oss", "cn-beijing", plain, 1714564800);
    EXPECT_EQ(r.headers["Date"], "Wed, 01 May 2024 12:00:00 GMT");
    EXPECT_EQ(ossStringToSign(r, "bucket"), "GET\n\n\nWed, 01 May 2024 12:00:00 GMT\n/bucket/x");
    HTTPRequest tampered = signedRequests[2].second;
    tampered.query = "a=1&b=3";
    signedRequests.emplace_back("oss", tampered);
    std::vector<std::string> got = verdicts(signedRequests);
    ASSERT_EQ(got.size(), signedRequests.size());
    for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], "ok") << i;
    EXPECT_EQ(got.back(), "bad SignatureDoesNotMatch");
}

// A 301 naming the bucket's region moves the next attempt to that region's host; targets
// outside the store's domain, or texts that are no host name, are refused and named.
TEST(ObjectStoreSigning, RedirectsStayInsideTheStore) {
    CleanEnvironment clean;
    ScopedEnv env{{"AWS_ACCESS_KEY_ID", "AKIDPLAIN"}, {"AWS_SECRET_ACCESS_KEY", "s"}};
    AWSCredentials credentials(FromEnvironment);
    AWSAuth auth(credentials, "s3");
    HTTPRequest r;
    r.method = "HEAD";
    r.host = "bucket";
    r.path = "/x";
    auth.sign(r);
    EXPECT_EQ(r.host, "bucket.s3.us-east-1.amazonaws.com");
    HTTPResponse moved;
    moved.status = 301;
    moved.headers["x-amz-bucket-region"] = "eu-west-1";
    ASSERT_TRUE(auth.redirect(r, moved));
    auth.sign(r);
    EXPECT_EQ(r.host, "bucket.s3.eu-west-1.amazonaws.com");
    EXPECT_NE(r.headers["Authorization"].find("/eu-west-1/s3/aws4_request"), std::string::npos);

    struct {
        const char* header;
        std::string value;
        std::string body;
        const char* named;
    } refused[] = {
        {"x-amz-bucket-region", "eu-west-1\r\nX-Evil: 1", "", "not a host label"},
        {"x-amz-bucket-region", "a.b", "", "\"a.b\""},
        {"", "", "<Endpoint>evil.example.com</Endpoint>", "evil.example.com"},
        {"location", "https://evil.example.com/x", "", "https://evil.example.com/x"},
        {"location", "http://bucket.s3.amazonaws.com/x", "", "http://bucket.s3.amazonaws.com/x"},
        {"location", "https://bucket.s3.amazonaws.com.evil.org/x", "", "evil.org"},
    };
    for (const auto& c : refused) {
        HTTPRequest copy = r;
        HTTPResponse response;
        response.status = 301;
        if (*c.header) response.headers[c.header] = c.value;
        response.content = c.body;
        EXPECT_FALSE(auth.redirect(copy, response)) << c.value << c.body;
        EXPECT_NE(response.error.find(c.named), std::string::npos) << response.error;
    }
    HTTPResponse inside;
    inside.headers["location"] = "https://other.s3.eu-west-1.amazonaws.com/y";
    EXPECT_TRUE(auth.redirect(r, inside));
    EXPECT_EQ(r.host, "other.s3.eu-west-1.amazonaws.com");

    hxtest::run("mkdir -p " + shellQuote(clean.home.file(".aliyun")));
    hxtest::writeFile(clean.home.file(".aliyun/config.json"),
                      R"({"current": "p", "profiles": [{"name": "p", "mode": "AK",
                          "access_key_id": "AKIDPLAIN", "access_key_secret": "s"}]})");
    AliyunCredentials ossCredentials(FromFiles | FromEnvironment);
    EXPECT_EQ(ossCredentials.region(), "cn-hangzhou");
    AliyunAuth oss(ossCredentials, "oss");
    HTTPResponse away;
    away.headers["location"] = "https://evil.example.com/";
    EXPECT_FALSE(oss.redirect(r, away));
}

// The INI reader: both separators, blanks, continuation lines, comments, sections, whole
// long lines; a key line without separator names the file and line.
TEST(ObjectStoreSigning, IniSectionsAndExpiryTimes) {
    hxtest::TempDir dir;
    const std::string longToken(5000, 'T');
    hxtest::writeFile(dir.file("credentials"),
                      "top = ignored\n[other]\naws_access_key_id = OTHER\n"
                      "[ default ]\n# comment\n; comment\naws_access_key_id=AKID\n"
                      "aws_secret_access_key :  sec ret  \nempty =\nnested =\n  a = 1\n  b = 2\n"
                      "aws_session_token = " + longToken + "\n[broken]\nno separator here\n");
    std::map<std::string, std::string> map;
    ASSERT_EQ(readIniSection(dir.file("credentials"), "default", map), 0);
    EXPECT_EQ(map["aws_access_key_id"], "AKID");
    EXPECT_EQ(map["aws_secret_access_key"], "sec ret");
    EXPECT_EQ(map["empty"], "");
    EXPECT_EQ(map["nested"], "\na = 1\nb = 2");
    EXPECT_EQ(map["aws_session_token"], longToken);
    EXPECT_EQ(map.count("top"), 0u);
    std::string error;
    map.clear();
    EXPECT_EQ(readIniSection(dir.file("credentials"), "broken", map, nullptr, &error), -1);
    EXPECT_NE(error.find(dir.file("credentials") + ":15:"), std::string::npos) << error;
    EXPECT_EQ(readIniSection(dir.file("none"), "default", map), -1);

    EXPECT_EQ(parseExpiration("2024-05-01T12:00:00Z"), 1714564800);
    EXPECT_EQ(parseExpiration("20240501T120000Z"), 1714564800);
    EXPECT_EQ(parseExpiration("2024-05-01T12:00:00.123Z"), 1714564800);
    EXPECT_EQ(parseExpiration("2024-05-01T14:00:00+02:00"), 1714564800);
    EXPECT_EQ(parseExpiration("May 1 2024"), -1);
    EXPECT_EQ(parseExpiration("2024-13-01T12:00:00Z"), -1);
}

// The credential chain's messages, profile sections and precedence.
TEST(ObjectStoreSigning, CredentialChain) {
    hxtest::TempDir dir;
    hxtest::writeFile(dir.file("config"),
                      "[default]\nregion = us-west-2\n[profile lab]\nregion = eu-north-1\n"
                      "aws_access_key_id = CFGID\naws_secret_access_key = CFGSECRET\n");
    hxtest::writeFile(dir.file("credentials"),
                      "[lab]\naws_access_key_id = FILEID\naws_secret_access_key = FILESECRET\n");
    hxtest::writeFile(dir.file("bad"), "[default]\naws_access_key_id AKID\n");
    const int files = FromFiles | FromEnvironment;
    {
        CleanEnvironment clean;
        try {
            AWSCredentials c(files);
            ADD_FAILURE() << "no keys accepted";
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "No aws credential configured");
        }
        ScopedEnv half{{"AWS_SECRET_ACCESS_KEY", "s3cr3tvalue"}};
        try {
            AWSCredentials c(files);
            ADD_FAILURE() << "half-set keys accepted";
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Both environment variables AWS_ACCESS_KEY_ID and "
                                   "AWS_SECRET_ACCESS_KEY has to be set");
        }
    }
    {
        CleanEnvironment clean;
        ScopedEnv env{{"AWS_SHARED_CREDENTIALS_FILE", dir.file("bad").c_str()}};
        try {
            AWSCredentials c(files);
            ADD_FAILURE() << "malformed file accepted";
        } catch (const RuntimeError& e) {
            EXPECT_NE(std::string(e.what()).find("Failed to load from AWS_SHARED_CREDENTIALS_FILE " +
                                                 dir.file("bad") + ": " + dir.file("bad") + ":2:"),
                      std::string::npos)
                << e.what();
        }
    }
    {
        CleanEnvironment clean;
        ScopedEnv env{{"AWS_CONFIG_FILE", dir.file("config").c_str()},
                      {"AWS_SHARED_CREDENTIALS_FILE", dir.file("credentials").c_str()},
                      {"AWS_PROFILE", "lab"}};
        AWSCredentials c(files);
        EXPECT_EQ(c.keys().id, "FILEID");
        EXPECT_EQ(c.keys().secret, "FILESECRET");
        EXPECT_EQ(c.region(), "eu-north-1");
        ScopedEnv keys{{"AWS_ACCESS_KEY_ID", "ENVID"}, {"AWS_SECRET_ACCESS_KEY", "ENVSECRET"},
                       {"AWS_DEFAULT_REGION", "sa-east-1"}};
        AWSCredentials e(files);
        EXPECT_EQ(e.keys().id, "ENVID");
        EXPECT_EQ(e.region(), "sa-east-1");
        // Keys given in the environment stay for the run.
        EXPECT_TRUE(e.credentialsPath().empty());
        EXPECT_TRUE(e.refresh());
        EXPECT_EQ(e.keys().id, "ENVID");
    }
}

// Eight threads sign while the credentials file is replaced: each signature matches the
// complete key pair its key id names (never a mix), and the last keys are taken.
TEST(ObjectStoreSigning, RotatedCredentialsFileWhileThreadsSign) {
    CleanEnvironment clean;
    hxtest::TempDir dir;
    const std::string path = dir.file("credentials");
    const time_t now = time(nullptr);
    auto rotate = [&](int generation) {
        std::string tmp = path + ".new";
        hxtest::writeFile(tmp, "[default]\naws_access_key_id = ID" + std::to_string(generation) +
                                   "\naws_secret_access_key = SECRET" +
                                   std::to_string(generation) + "\n");
        utimbuf times{now - 3000 + generation, now - 3000 + generation};
        ASSERT_EQ(utime(tmp.c_str(), &times), 0);
        ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
    };
    rotate(0);
    ScopedEnv env{{"AWS_SHARED_CREDENTIALS_FILE", path.c_str()}};
    AWSCredentials credentials(FromFiles | FromEnvironment);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, signatures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            AWSAuth auth(credentials, "s3");
            while (!stop) {
                HTTPRequest r;
                r.method = "GET";
                r.host = "bucket";
                r.path = "/x";
                auth.sign(r);
                const std::string& header = r.headers["Authorization"];
                size_t at = header.find("Credential=ID") + 13;
                std::string generation = header.substr(at, header.find('/', at) - at);
                HTTPRequest check = r;
                signSigV4(check, "s3", "us-east-1",
                          StoreKeys{"ID" + generation, "SECRET" + generation, ""},
                          time_t(parseExpiration(r.headers["X-Amz-Date"])));
                if (check.headers["Authorization"] != header) ++bad;
                ++signatures;
            }
        });
    }
    for (int generation = 1; generation <= 20; ++generation) {
        rotate(generation);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(signatures, 100);
    // The threads may have stopped before signing with the last file.
    credentials.refresh();
    EXPECT_EQ(credentials.keys().id, "ID20");
}

// The proxy environment, no_proxy lists, proxy challenges, and SOCKS5 fields that do not
// fit their length bytes; no route shows a password.
TEST(ObjectStoreSigning, ProxySettings) {
    struct {
        const char* value;
        const char* route;
    } proxies[] = {
        {"http://hxuser:pa55@proxy.lan:3128/", "http://hxuser:***@proxy.lan:3128"},
        {"proxy.lan", "http://proxy.lan:http"},
        {"https://proxy.lan:443", "DIRECT"},
        {"socks5://u:pa55@127.0.0.1:1080", "socks5://u:***@127.0.0.1:1080"},
        {"socks://127.0.0.1", "socks5://127.0.0.1:socks"},
    };
    for (const auto& p : proxies) {
        ScopedEnv env{{"http_proxy", p.value}};
        HTTPClient client;
        EXPECT_EQ(client.opener().describe(), p.route) << p.value;
    }
    HTTPClient client;
    HTTPRequest request;
    request.scheme = "http";
    request.host = "example.org";
    HTTPResponse response;
    bool reused = false;
    SOCKS5Opener longUser(client, "127.0.0.1", "1", std::string(256, 'u'), "p");
    EXPECT_FALSE(longUser.open(request, response, reused));
    EXPECT_NE(response.error.find("at most 255 bytes"), std::string::npos) << response.error;
    SOCKS5Opener opener(client, "127.0.0.1", "1", "u", std::string(300, 'p'));
    EXPECT_FALSE(opener.open(request, response, reused));
    EXPECT_NE(response.error.find("at most 255 bytes"), std::string::npos) << response.error;
    request.host = std::string(300, 'h') + ".org";
    SOCKS5Opener plain(client, "127.0.0.1", "1", "", "");
    response = HTTPResponse();
    EXPECT_FALSE(plain.open(request, response, reused));
    EXPECT_NE(response.error.find("at most 255 bytes"), std::string::npos) << response.error;
}

TEST(ObjectStoreSigning, NoProxyListsAndChallenges) {
    struct {
        const char* list;
        const char* host;
        bool direct;
    } cases[] = {
        {"*", "any.host", true},          {".lan", "box.LAN", true},
        {".lan", "lan", false},           {"box.lan", "mybox.lan", true},
        {"a.com, box.lan", "box.lan", true}, {"", "bucket.s3.amazonaws.com", false},
        {",,", "x.org", false},           {"a.com,", "x.org", false},
        {" , a.com ,", "www.a.com", true}, {"amazonaws.com", "b.s3.us-east-1.amazonaws.com", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(noProxyListMatches(c.list, c.host), c.direct) << "'" << c.list << "' " << c.host;

    std::vector<AuthChallenge> challenges;
    ASSERT_TRUE(parseAuthChallenges("Basic realm=\"proxy \\\"x\\\"\", charset=UTF-8", challenges));
    ASSERT_EQ(challenges.size(), 1u);
    EXPECT_EQ(challenges[0].scheme, "basic");
    EXPECT_EQ(challenges[0].params["realm"], "proxy \"x\"");
    ASSERT_TRUE(parseAuthChallenges("Negotiate, Basic realm=x", challenges));
    ASSERT_EQ(challenges.size(), 2u);
    EXPECT_EQ(challenges[1].scheme, "basic");
    EXPECT_FALSE(parseAuthChallenges("Basic realm=x, Negotiate", challenges));
    EXPECT_FALSE(parseAuthChallenges("", challenges));
    EXPECT_FALSE(parseAuthChallenges("Basic realm=\"open", challenges));
}

}  // namespace
