#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "RemoteTestServers.h"
#include "base/AwsSigner.h"
#include "base/Exception.h"
#include "base/OssSigner.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using hxtest::shellQuote;

const char kKeys[] = R"({"AKIDPLAIN": {"secret": "plain-s3cr3t-value"},
 "AKIDTOKEN": {"secret": "token-s3cr3t-value", "token": "SESSION-t0ken-value"}})";

const char* const kStoreHosts[] = {
    "bucket.s3.us-east-1.amazonaws.com",   "bucket.s3.eu-west-1.amazonaws.com",
    "eubucket.s3.us-east-1.amazonaws.com",
    "eubucket.s3.eu-west-1.amazonaws.com", "bucket.oss-cn-hangzhou.aliyuncs.com",
    "bucket.oss-cn-beijing.aliyuncs.com",  "bucket.oss-cn-shanghai-internal.aliyuncs.com"};

std::string oracle() {
    return "/usr/bin/python3 " + shellQuote(hxtest::dataPath("remote/store_oracle.py"));
}

// One driver run inside the namespace: its name, extra environment and input URL.
struct DriverRun {
    std::string name;
    std::string env;
    std::string input;
    int threads = 8;
};

struct Outcome {
    int status = -1;
    std::string err;
    std::string records;  // samtools view of the output
};

// Object stores over TLS on 443 (hosts mapped to 127.0.0.1 by a bind-mounted hosts file),
// the metadata services on their link-local addresses, tinyproxy (Basic authentication)
// and two microsocks (without and with a password), each test in a network and mount
// namespace of its own. The proxies bind their outgoing connections to addresses of their
// own, so the store's log shows which route each request took.
class ObjectStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new hxtest::TempDir;
        certs_ = new hxtest::TestCertificates(dir_->path());
        const std::string d = dir_->path();
        std::string san;
        for (const char* host : kStoreHosts) {
            std::string h = host;
            san += (san.empty() ? "DNS:*" : ",DNS:*") + h.substr(h.find('.'));
        }
        hxtest::CommandResult made = hxtest::run(
            "set -e; cd " + shellQuote(d) +
            "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
            "store.key -out store.csr -subj /CN=store 2>/dev/null; printf 'subjectAltName=" + san +
            "\\n' > store.ext; openssl x509 -req -in store.csr -CA ca.pem -CAkey ca.key "
            "-CAcreateserial -days 2 -extfile store.ext -out store.pem 2>/dev/null");
        if (made.status != 0) throw std::runtime_error(made.err);
        const std::string sim = hxtest::dataPath("sim/");
        const std::string bam = shellQuote(sim + "SIM001.bam");
        hxtest::run("set -e; cd " + shellQuote(d) +
                    "; mkdir -p root/bucket/dir root/eubucket home empty; cp " + bam +
                    " root/bucket/; cp " + bam + " root/eubucket/; cp " + bam +
                    " 'root/bucket/dir/x y.bam'; for i in root/bucket/SIM001.bam.bai "
                    "root/eubucket/SIM001.bam.bai 'root/bucket/dir/x y.bam.bai'; do cp " +
                    shellQuote(sim + "SIM001.bam.bai") + " \"$i\"; done");
        hxtest::writeFile(dir_->file("keys.json"), kKeys);
        hxtest::writeFile(dir_->file("regions.json"), R"({"eubucket": "eu-west-1"})");
        std::string hosts = "127.0.0.1 localhost\n";
        for (const char* host : kStoreHosts) hosts += std::string("127.0.0.1 ") + host + "\n";
        hxtest::writeFile(dir_->file("hosts"), hosts);
        hxtest::writeFile(dir_->file("tinyproxy.conf"),
                          "Port 8888\nListen 127.0.0.1\nBind 127.0.0.6\nTimeout 60\nLogFile \"" + d +
                              "/tinyproxy.log\"\nLogLevel Connect\nMaxClients 64\n"
                              "ConnectPort 443\nBasicAuth hxuser pr0xy-pa55word\n");
        ref_ = hxtest::dataPath("sim/ref.fa");
        hxtest::CommandResult local =
            hxtest::run(shellQuote(hxtest::driverPath()) + " -t 8 -r " + shellQuote(ref_) + " -i " +
                        shellQuote(sim + "SIM001.bam") + " --algo ReadWriter " +
                        shellQuote(d + "/local.bam") + " && samtools view " +
                        shellQuote(d + "/local.bam"));
        if (local.status != 0) throw std::runtime_error("local run: " + local.err);
        local_ = local.out;
    }
    static void TearDownTestSuite() {
        delete certs_;
        delete dir_;
    }

    // Runs the driver runs in a fresh namespace with every server up; stops them after.
    static std::map<std::string, Outcome> inNamespace(const std::vector<DriverRun>& runs,
                                                      bool stallMetadata = false) {
        const std::string d = dir_->path();
        hxtest::TempDir out;
        std::string script =
            "set -e; ip link set lo up; ip addr add 169.254.169.254/32 dev lo; "
            "ip addr add 100.100.100.200/32 dev lo; mount --bind " + shellQuote(d + "/hosts") +
            " /etc/hosts; cd " + shellQuote(d) + "; : > store.log; : > meta.log; : > tinyproxy.log; "
            "trap 'kill $(jobs -p) 2>/dev/null; wait' EXIT; " +
            oracle() + " store 443 store.pem store.key root keys.json regions.json store.log & " +
            oracle() + " metadata 80 keys.json 3600 meta.log" + (stallMetadata ? " stall" : "") +
            " & " + oracle() + " proxy407 8889 & "
            "tinyproxy -d -c tinyproxy.conf >/dev/null 2>&1 & "
            "microsocks -i 127.0.0.1 -p 1080 -b 127.0.0.5 >/dev/null 2>&1 & "
            "microsocks -i 127.0.0.1 -p 1081 -b 127.0.0.7 -u hxuser -P s0cks-pa55word >/dev/null 2>&1 & "
            "for p in 443 80 8888 8889 1080 1081; do for i in $(seq 200); do "
            "(exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null && break; sleep 0.05; done; done; set +e; ";
        const std::string base = "env -i PATH=/usr/bin:/bin HOME=" + shellQuote(d + "/empty") +
                                 " SSL_CERT_FILE=" + shellQuote(d + "/ca.pem") + " ";
        for (const DriverRun& r : runs) {
            const std::string o = out.file(r.name);
            script += base + r.env + " " + shellQuote(hxtest::driverPath()) + " -t " +
                      std::to_string(r.threads) + " -r " + shellQuote(ref_) + " -i " +
                      shellQuote(r.input) + " --algo ReadWriter " + shellQuote(o + ".bam") + " 2> " +
                      shellQuote(o + ".err") + "; echo $? > " + shellQuote(o + ".rc") + "; ";
        }
        hxtest::CommandResult r = hxtest::run("unshare -n -m bash -c " + shellQuote(script));
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, Outcome> outcomes;
        for (const DriverRun& run : runs) {
            Outcome& o = outcomes[run.name];
            const std::string base = out.file(run.name);
            o.status = std::atoi(hxtest::readFile(base + ".rc").c_str());
            o.err = hxtest::readFile(base + ".err");
            if (hxtest::run("test -s " + shellQuote(base + ".bam")).status == 0)
                o.records = hxtest::run("samtools view " + shellQuote(base + ".bam")).out;
        }
        return outcomes;
    }

    static std::vector<std::string> storeLog() { return hxtest::readLines(dir_->file("store.log")); }

    // Store log lines whose peer address is the given one.
    static int requestsFrom(const std::string& peer) {
        int n = 0;
        for (const std::string& line : storeLog()) n += line.rfind(peer + " ", 0) == 0;
        return n;
    }

    static void expectLocal(const std::map<std::string, Outcome>& outcomes) {
        for (const auto& [name, o] : outcomes) {
            EXPECT_EQ(o.status, 0) << name << ": " << o.err;
            EXPECT_TRUE(o.records == local_) << name << " differs from the local run";
        }
    }

    static hxtest::TempDir* dir_;
    static hxtest::TestCertificates* certs_;
    static std::string ref_;
    static std::string local_;
};

hxtest::TempDir* ObjectStore::dir_ = nullptr;
hxtest::TestCertificates* ObjectStore::certs_ = nullptr;
std::string ObjectStore::ref_;
std::string ObjectStore::local_;

const char kEnvKeys[] = "AWS_ACCESS_KEY_ID=AKIDPLAIN AWS_SECRET_ACCESS_KEY=plain-s3cr3t-value";

// Keys from the environment, a profile of the shared files and instance metadata; a
// bucket in another region (301 with x-amz-bucket-region); an object key with a blank.
TEST_F(ObjectStore, S3ReadsEqualTheLocalRun) {
    ASSERT_TRUE(hxtest::haveTool("samtools"));
    const std::string d = dir_->path();
    hxtest::writeFile(d + "/aws-credentials",
                      "[default]\naws_access_key_id = WRONG\naws_secret_access_key = WRONG\n"
                      "[lab]\naws_access_key_id = AKIDTOKEN\naws_secret_access_key = "
                      "token-s3cr3t-value\naws_session_token = SESSION-t0ken-value\n");
    hxtest::writeFile(d + "/aws-config", "[profile lab]\nregion = us-east-1\n");
    const std::string files = "AWS_SHARED_CREDENTIALS_FILE=" + shellQuote(d + "/aws-credentials") +
                              " AWS_CONFIG_FILE=" + shellQuote(d + "/aws-config") + " AWS_PROFILE=lab";
    auto outcomes = inNamespace({
        {"env8", kEnvKeys, "s3://bucket/SIM001.bam", 8},
        {"env1", kEnvKeys, "s3://bucket/SIM001.bam", 1},
        {"profile", files, "s3://bucket/SIM001.bam"},
        {"metadata", "", "s3://bucket/SIM001.bam"},
        {"region", kEnvKeys, "s3://eubucket/SIM001.bam"},
        {"blank", kEnvKeys, "s3://bucket/dir/x y.bam"},
    });
    expectLocal(outcomes);
    int redirected = 0, encoded = 0, bad = 0;
    for (const std::string& line : storeLog()) {
        redirected += line.find("eubucket.s3.us-east-1.amazonaws.com") != std::string::npos &&
                      line.find(" 301") != std::string::npos;
        encoded += line.find(" /dir/x%20y.bam ") != std::string::npos;
        bad += line.find(" ok") == std::string::npos && line.find(" 301") == std::string::npos;
    }
    EXPECT_GE(redirected, 1);
    EXPECT_GE(encoded, 2);
    EXPECT_EQ(bad, 0);
    const std::vector<std::string> meta = hxtest::readLines(d + "/meta.log");
    ASSERT_FALSE(meta.empty());
    EXPECT_EQ(meta[0], "PUT /latest/api/token");
}

// OSS in the modes AK, StsToken (profile file) and EcsRamRole (metadata).
TEST_F(ObjectStore, OssReadsEqualTheLocalRun) {
    ASSERT_TRUE(hxtest::haveTool("samtools"));
    const std::string d = dir_->path();
    hxtest::run("mkdir -p " + shellQuote(d + "/home/.aliyun"));
    hxtest::writeFile(d + "/home/.aliyun/config.json",
                      R"({"current": "ak", "profiles": [
  {"name": "ak", "mode": "AK", "access_key_id": "AKIDPLAIN", "access_key_secret": "plain-s3cr3t-value", "region_id": "cn-beijing"},
  {"name": "sts", "mode": "StsToken", "access_key_id": "AKIDTOKEN", "access_key_secret": "token-s3cr3t-value", "sts_token": "SESSION-t0ken-value"}]})");
    const std::string home = "HOME=" + shellQuote(d + "/home");
    auto outcomes = inNamespace({
        {"ak", home, "oss://bucket/SIM001.bam"},
        {"sts", home + " ALI_PROFILE=sts", "oss://bucket/SIM001.bam", 1},
        {"ram", "", "oss://bucket/SIM001.bam"},
    });
    expectLocal(outcomes);
    std::map<std::string, int> hosts;
    for (const std::string& line : storeLog()) {
        EXPECT_NE(line.find(" ok"), std::string::npos) << line;
        std::string host = line.substr(0, line.rfind(" /SIM001"));
        hosts[host.substr(host.rfind(' ') + 1)]++;
    }
    EXPECT_GT(hosts["bucket.oss-cn-beijing.aliyuncs.com"], 0);
    EXPECT_GT(hosts["bucket.oss-cn-hangzhou.aliyuncs.com"], 0);
    EXPECT_GT(hosts["bucket.oss-cn-shanghai-internal.aliyuncs.com"], 0);
}

// Through tinyproxy (407, then Basic) and microsocks with and without a password; a host
// in no_proxy goes direct.
TEST_F(ObjectStore, ProxiedReadsEqualTheLocalRun) {
    ASSERT_TRUE(hxtest::haveTool("samtools"));
    ASSERT_TRUE(hxtest::haveTool("tinyproxy"));
    ASSERT_TRUE(hxtest::haveTool("microsocks"));
    const std::string keys = std::string(kEnvKeys) + " ";
    auto outcomes = inNamespace({
        {"tinyproxy", keys + "http_proxy=http://hxuser:pr0xy-pa55word@127.0.0.1:8888/",
         "s3://bucket/SIM001.bam"},
        {"socks", keys + "http_proxy=socks5://127.0.0.1:1080", "s3://bucket/SIM001.bam", 1},
        {"socksauth", keys + "HTTP_PROXY=socks5://hxuser:s0cks-pa55word@127.0.0.1:1081",
         "s3://bucket/SIM001.bam"},
        {"noproxy", keys + "http_proxy=http://127.0.0.1:1 no_proxy=' example.org, amazonaws.com'",
         "s3://bucket/SIM001.bam"},
    });
    expectLocal(outcomes);
    EXPECT_GT(requestsFrom("127.0.0.5"), 0) << "nothing came through microsocks";
    EXPECT_GT(requestsFrom("127.0.0.6"), 0) << "nothing came through tinyproxy";
    EXPECT_GT(requestsFrom("127.0.0.7"), 0) << "nothing came through microsocks with a password";
    EXPECT_GT(requestsFrom("127.0.0.1"), 0) << "the no_proxy run did not go direct";
    int connects = 0;
    for (const std::string& line : hxtest::readLines(dir_->file("tinyproxy.log")))
        connects += line.find("CONNECT bucket.s3.us-east-1.amazonaws.com:443") != std::string::npos;
    EXPECT_GT(connects, 0);
}

// Failures: no keys (the metadata service never answers), half-set keys, a refused
// signature, a wrong proxy password (tinyproxy answers 401; a proxy answering 407 again),
// a malformed credentials file. Each exits non-zero, leaves no output, names the URL or file,
// and shows no secret, token or password.
TEST_F(ObjectStore, FailuresNameTheCauseAndHideSecrets) {
    const std::string d = dir_->path();
    hxtest::writeFile(d + "/bad-credentials", "[default]\naws_access_key_id AKIDPLAIN\n");
    auto outcomes = inNamespace({
        {"nokeys", "", "s3://bucket/SIM001.bam"},
        {"half", "AWS_SECRET_ACCESS_KEY=plain-s3cr3t-value", "s3://bucket/SIM001.bam"},
        {"wrongsecret",
         "AWS_ACCESS_KEY_ID=AKIDTOKEN AWS_SECRET_ACCESS_KEY=wrong-s3cr3t-value "
         "AWS_SESSION_TOKEN=SESSION-t0ken-value",
         "s3://bucket/SIM001.bam"},
        {"proxypass",
         std::string(kEnvKeys) + " http_proxy=http://hxuser:wrong-pa55word@127.0.0.1:8888",
         "s3://bucket/SIM001.bam"},
        {"badfile", "AWS_SHARED_CREDENTIALS_FILE=" + shellQuote(d + "/bad-credentials"),
         "s3://bucket/SIM001.bam"},
        {"nooss", "", "oss://bucket/none.bam"},
        {"proxy407", std::string(kEnvKeys) + " http_proxy=http://hxuser:wrong-pa55word@127.0.0.1:8889",
         "s3://bucket/SIM001.bam"},
    }, true);
    struct {
        const char* name;
        std::string text;
    } expected[] = {
        {"nokeys", "s3://bucket/SIM001.bam: No aws credential configured"},
        {"half", "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set"},
        {"wrongsecret", "403"},
        {"proxypass", "http://hxuser:***@127.0.0.1:8888 refused the tunnel to "
                      "bucket.s3.us-east-1.amazonaws.com:443: 401"},
        {"proxy407", "Proxy authentiation failed"},
        {"badfile", d + "/bad-credentials:2:"},
        {"nooss", "oss://bucket/none.bam: No aliyun credential configured"},
    };
    for (const auto& e : expected) {
        const Outcome& o = outcomes[e.name];
        EXPECT_NE(o.status, 0) << e.name;
        EXPECT_TRUE(o.records.empty()) << e.name;
        EXPECT_NE(o.err.find(e.text), std::string::npos) << e.name << ": " << o.err;
        for (const char* secret : {"plain-s3cr3t", "token-s3cr3t", "wrong-s3cr3t", "SESSION-t0ken",
                                   "wrong-pa55word", "pr0xy-pa55word"})
            EXPECT_EQ(o.err.find(secret), std::string::npos) << e.name << " shows " << secret;
    }
}

// Metadata keys: IMDSv2 token first, refetched only in their last 300 s; a service that
// accepts but never answers fails the record within the limit.
TEST(ObjectStoreMetadata, KeysAreRefetchedOnlyNearTheirExpiry) {
    hxtest::TempDir home, dir;
    hxtest::ScopedEnv env{{"HOME", home.path().c_str()}, {"AWS_ACCESS_KEY_ID", nullptr},
                          {"AWS_SECRET_ACCESS_KEY", nullptr}, {"ALI_PROFILE", nullptr}};
    hxtest::writeFile(dir.file("keys.json"),
                      R"({"AKIDTOKEN": {"secret": "meta-secret", "token": "meta-token"}})");
    const int port = hxtest::freePort();
    hxtest::BackgroundServer server(oracle() + " metadata " + std::to_string(port) + " " +
                                        shellQuote(dir.file("keys.json")) + " 302 " +
                                        shellQuote(dir.file("log")),
                                    port);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    auto fetches = [&] {
        int n = 0;
        for (const std::string& line : hxtest::readLines(dir.file("log")))
            n += line == "GET /latest/meta-data/iam/security-credentials/hx-role";
        return n;
    };
    AWSCredentials credentials(FromMetadata, nullptr, endpoint);
    EXPECT_EQ(credentials.credentialsPath(), ".");
    EXPECT_EQ(credentials.keys().token, "meta-token");
    EXPECT_EQ(credentials.region(), "eu-west-1");
    const std::vector<std::string> log = hxtest::readLines(dir.file("log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "PUT /latest/api/token");
    for (int i = 0; i < 50; ++i) credentials.refresh();
    EXPECT_EQ(fetches(), 1);
    // The keys expire 302 s after they were handed out: within 300 s after 3 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    for (int i = 0; i < 50; ++i) credentials.refresh();
    EXPECT_EQ(fetches(), 2);

    AliyunCredentials ram(FromMetadata | FromFiles | FromEnvironment, nullptr, endpoint);
    EXPECT_EQ(ram.keys().id, "AKIDTOKEN");
    EXPECT_EQ(ram.keys().token, "meta-token");
    EXPECT_EQ(ram.region(), "cn-shanghai-internal");

    const int stallPort = hxtest::freePort();
    hxtest::BackgroundServer stall(oracle() + " metadata " + std::to_string(stallPort) + " " +
                                       shellQuote(dir.file("keys.json")) + " 302 " +
                                       shellQuote(dir.file("stall.log")) + " stall",
                                   stallPort);
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(AWSCredentials(FromMetadata, nullptr, "127.0.0.1:" + std::to_string(stallPort)),
                 RuntimeError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
