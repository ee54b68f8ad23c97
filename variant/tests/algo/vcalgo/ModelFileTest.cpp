// Sealed model files against the openssl command-line tool: what we seal opens with openssl
// and python's zlib, what openssl seals loads here; `--model` through the driver, with the
// words a model may not set and the keys it may not use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "algo/vcalgo/ModelFile.h"
#include "driver/Driver.h"
#include "support/TestSupport.h"
#include "InProcessDriver.h"

namespace {

using hxtest::shellQuote;

// The model content: algo_name must match the algorithm being run, model_ID ends up in the VCF
// header, and algo_param supplies option words. Here those words switch the output to GVCF.
const char kJson[] = R"({"algo_name":"VariantCallProbe","model_ID":"probe-model-7","algo_param":"--emit_mode gvcf"})";

// Seals content with the openssl tool: zlib, AES-128-CBC under a random key, the key
// encrypted to the certificate (PKCS #1 v1.5), Base64.
const char kSealScript[] = R"PY(
import os, subprocess, sys, zlib, base64, struct
cert, content, out = sys.argv[1], sys.argv[2], sys.argv[3]
key, iv = os.urandom(16), os.urandom(16)
cipher = subprocess.run(['openssl', 'enc', '-aes-128-cbc', '-K', key.hex(), '-iv', iv.hex()],
                        input=zlib.compress(content.encode()), capture_output=True, check=True).stdout
sealed = subprocess.run(['openssl', 'pkeyutl', '-encrypt', '-certin', '-inkey', cert],
                        input=key, capture_output=True, check=True).stdout
body = struct.pack('<i', len(sealed)) + sealed + iv + cipher
open(out, 'w').write('# sealed by openssl\n' + base64.encodebytes(body).decode())
)PY";

// Opens a model file with the openssl tool and prints its JSON text.
const char kOpenScript[] = R"PY(
import subprocess, sys, zlib, struct
key, path = sys.argv[1], sys.argv[2]
text = ''.join(l for l in open(path) if not l.startswith('#'))
body = subprocess.run(['base64', '-d'], input=text.encode(), capture_output=True, check=True).stdout
n = struct.unpack('<i', body[:4])[0]
aes = subprocess.run(['openssl', 'pkeyutl', '-decrypt', '-inkey', key], input=body[4:4 + n],
                     capture_output=True, check=True).stdout
iv = body[4 + n:20 + n]
plain = subprocess.run(['openssl', 'enc', '-d', '-aes-128-cbc', '-K', aes.hex(), '-iv', iv.hex()],
                       input=body[20 + n:], capture_output=True, check=True).stdout
sys.stdout.write(zlib.decompress(plain).decode())
)PY";

// Each test gets two self-signed RSA key and certificate pairs, "a" and "b", in its own temporary
// directory, plus the sealing and opening scripts. The environment variables point at pair a
// unless a test switches them.
class ModelFileTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a", "b"}) {
            const std::string key = dir_.file(std::string(name) + ".key"),
                              cert = dir_.file(std::string(name) + ".crt");
            // -nodes writes the key unencrypted so no passphrase is needed later. 2>&1 puts any
            // openssl failure into r.out for the assertion message.
            const hxtest::CommandResult r = hxtest::run(
                "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=model -days 2 -keyout " +
                shellQuote(key) + " -out " + shellQuote(cert) + " 2>&1");
            ASSERT_EQ(r.status, 0) << r.out;
        }
        // sealWithOpenssl always encrypts to a.crt, so sealed files only open while pair a's key
        // is selected.
        useKeys("a");
        hxtest::writeFile(dir_.file("seal.py"), kSealScript);
        hxtest::writeFile(dir_.file("open.py"), kOpenScript);
    }
    void TearDown() override {
        // setenv changes the whole test process, so both variables are cleared to keep them from
        // leaking into later tests.
        unsetenv("HALVORIX_MODEL_KEY");
        unsetenv("HALVORIX_MODEL_CERT");
    }
    void useKeys(const std::string& pair) {
        // The overwrite flag of 1 lets a later useKeys call replace the pair already set.
        setenv("HALVORIX_MODEL_KEY", dir_.file(pair + ".key").c_str(), 1);
        setenv("HALVORIX_MODEL_CERT", dir_.file(pair + ".crt").c_str(), 1);
    }
    // The script writes a "# sealed by openssl" comment line and then the Base64 body. The content
    // is passed as one quoted argument. EXPECT rather than ASSERT lets the path still be returned,
    // so a failed seal shows up as a failed load.
    std::string sealWithOpenssl(const std::string& content, const std::string& name) {
        const std::string out = dir_.file(name);
        const hxtest::CommandResult r =
            hxtest::run("/usr/bin/python3 " + shellQuote(dir_.file("seal.py")) + " " +
                        shellQuote(dir_.file("a.crt")) + " " + shellQuote(content) + " " +
                        shellQuote(out));
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    // Runs the driver in this process over the first 3000 bases of the simulated test data with
    // the probe algorithm. The last word is the positional output path.
    hxtest::CommandResult runProbe(const std::string& model, const std::string& out) {
        return hxtest::runDriverInProcess({"-r", hxtest::dataPath("sim30/ref.fa"), "-i",
                                           hxtest::dataPath("sim30/SIM001.bam"), "--interval",
                                           "chr20_30M:1-3000", "--algo", "VariantCallProbe",
                                           "--model", model, out});
    }
    // Per-test directory holding the keys, scripts, models and outputs.
    hxtest::TempDir dir_;
};

TEST_F(ModelFileTest, OursOpensWithOpensslAndOpensslsLoadsHere) {
    const std::string ours = dir_.file("ours.model");
    // The open script drops '#' lines, so the header passed here never reaches the compared text.
    ASSERT_TRUE(saveModelFile(ours, "# header", kJson));
    const hxtest::CommandResult opened =
        hxtest::run("/usr/bin/python3 " + shellQuote(dir_.file("open.py")) + " " +
                    shellQuote(dir_.file("a.key")) + " " + shellQuote(ours));
    // Exact equality shows that compression and encryption round-trip the JSON byte for byte.
    EXPECT_EQ(opened.out, kJson) << opened.err;

    std::string header, content;
    // The header comes back with its newline, as the comment line was written by the script.
    ASSERT_TRUE(loadModelFile(sealWithOpenssl(kJson, "cli.model"), header, content));
    EXPECT_EQ(header, "# sealed by openssl\n");
    EXPECT_EQ(content, kJson);

    // Another pair's key cannot open it; without the setting nothing is tried.
    useKeys("b");
    // Capture spans both failing loads, so one string must hold both messages checked below.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadModelFile(ours, header, content));
    unsetenv("HALVORIX_MODEL_KEY");
    // Only the key variable is unset here; the certificate variable still names pair b.
    EXPECT_FALSE(loadModelFile(ours, header, content));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to decode model data"), std::string::npos) << err;
    EXPECT_NE(err.find("HALVORIX_MODEL_KEY"), std::string::npos) << err;

    // A body whose key length runs past its end.
    const std::string shortBody = dir_.file("short.model");
    hxtest::writeFile(shortBody, "/////wAAAAAAAAAAAAAAAAAAAAAAAAA=\n");
    testing::internal::CaptureStderr();
    // Pair a is selected again, so this failure can only come from the body's layout, not from a
    // key mismatch.
    useKeys("a");
    EXPECT_FALSE(loadModelFile(shortBody, header, content));
    // The captured text is discarded; only the false return is checked.
    testing::internal::GetCapturedStderr();
}

TEST_F(ModelFileTest, ModelWordsReplaceTheOptionAndOnlyOptionsAreAccepted) {
    const std::string out = dir_.file("out.g.vcf.gz");
    const hxtest::CommandResult good = runProbe(sealWithOpenssl(kJson, "gvcf.model"), out);
    // Status 0 shows the model opened with pair a, and that its algo_name matched the probe.
    ASSERT_EQ(good.status, 0) << good.err;
    const std::string header = hxtest::run("bcftools view -h " + shellQuote(out)).out;
    EXPECT_NE(header.find("##HalvorixModelID=probe-model-7\n"), std::string::npos) << header;
    // The recorded command line keeps `--model` and its path, not the words the model supplied.
    EXPECT_NE(header.find("--model " + dir_.file("gvcf.model")), std::string::npos) << header;
    // The command line has no emit mode, so a NON_REF ALT line proves that the model's
    // `--emit_mode gvcf` took effect.
    EXPECT_NE(header.find("##ALT=<ID=NON_REF"), std::string::npos) << header;

    // Each pair is a model's JSON and the text its refusal must print. The cases are: an extra
    // positional word, `--merge`, a nested `--model`, a non-string model_ID, text that is not
    // JSON, and a different algo_name.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"algo_param":"--emit_mode gvcf extra.vcf"})", "extra.vcf"},
        {R"({"algo_param":"--merge x.vcf"})", "--merge"},
        {R"({"algo_param":"--model other"})", "--model"},
        {R"({"model_ID":7})", "Error loading model file"},
        {"not json", "Error loading model file"},
        {R"({"algo_name":"Other"})", "Incompatible model file"},
    };
    // The counter gives each refused model its own file name.
    int i = 0;
    for (const auto& [json, named] : refused) {
        const std::string model = sealWithOpenssl(json, "bad" + std::to_string(i++) + ".model");
        const std::string badOut = dir_.file("bad.vcf.gz");
        const hxtest::CommandResult r = runProbe(model, badOut);
        EXPECT_EQ(r.status, 1) << json;
        EXPECT_NE(r.err.find(named), std::string::npos) << json << r.err;
        // A nonzero status from `test -e` means no output file exists, so the refusal comes before
        // any output is written. badOut is the same path in every case, so a file left by an
        // earlier case would fail every later one.
        EXPECT_NE(hxtest::run("test -e " + shellQuote(badOut)).status, 0) << json;
    }
}

}  // namespace
