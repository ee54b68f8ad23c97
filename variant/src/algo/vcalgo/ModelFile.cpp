/*
 * Reads and writes model files whose body is Base64 text holding, in order, a 4-byte little-endian
 * length L, L bytes of an AES key sealed with an RSA public key, a 16-byte IV, and the AES-128-CBC
 * cipher text of the zlib-deflated content. Loading reads the whole file, keeps its leading '#'
 * lines as the header, decodes the rest and opens it with a private key, then inflates it. Saving
 * does the reverse with the certificate's public key, and removes the file if writing fails. Each
 * call reads its key file again from the path its setting names.
 */
#include "algo/vcalgo/ModelFile.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Base64.h"
#include "base/Logger.h"
#include "readdata/io/IOHandle.h"

namespace {

// A function-local static, so the logger is built on first use rather than during static
// initialization.
const Logger& logger() {
    static const Logger instance("ModelFile");
    return instance;
}

const char kKeySetting[] = "HALVORIX_MODEL_KEY";
const char kCertSetting[] = "HALVORIX_MODEL_CERT";

// Deleters for unique_ptr, so every OpenSSL object is freed on each early return.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The bytes of the file a setting names; false (logged, naming the setting) when unset or
// unreadable.
bool readSettingFile(const char* setting, std::string& bytes) {
    const char* path = getenv(setting);
    // An empty value is treated the same as an unset one.
    if (!path || !*path) {
        logger().log(Logger::kError, "%s is not set: it must name the model key file", setting);
        return false;
    }
    std::unique_ptr<IOHandle> in = IOHandle::open(path, "r");
    if (!in) {
        logger().log(Logger::kError, "Cannot read the file %s names: %s", setting,
                     IOHandle::openErrorText(path));
        return false;
    }
    char buffer[4096];
    // Reads until read returns 0 or less; errors are checked afterwards through errorCode. An
    // empty file also counts as a failure.
    for (int64_t n; (n = in->read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
    const bool ok = in->errorCode() == 0;
    in->close();
    if (!ok || bytes.empty())
        logger().log(Logger::kError, "Cannot read the file %s names", setting);
    return ok && !bytes.empty();
}

// Tries PEM first, then DER on the same bytes. d2i advances only the local copy p, and on failure
// the function returns null after logging.
Pkey readPrivateKey() {
    std::string bytes;
    if (!readSettingFile(kKeySetting, bytes)) return nullptr;
    // The BIO reads bytes in place; bytes is declared first, so it outlives bio.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), int(bytes.size())));
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        key.reset(d2i_AutoPrivateKey(nullptr, &p, long(bytes.size())));
    }
    if (!key) logger().log(Logger::kError, "The file %s names holds no private key", kKeySetting);
    return key;
}

Pkey readCertificateKey() {
    std::string bytes;
    if (!readSettingFile(kCertSetting, bytes)) return nullptr;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), int(bytes.size())));
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        cert.reset(d2i_X509(nullptr, &p, long(bytes.size())));
    }
    // X509_get_pubkey hands back its own reference, so the key stays valid after cert is freed.
    Pkey key(cert ? X509_get_pubkey(cert.get()) : nullptr);
    if (!key) logger().log(Logger::kError, "The file %s names holds no certificate", kCertSetting);
    return key;
}

bool inflateText(const unsigned char* data, size_t size, std::string& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = uInt(size);
    unsigned char piece[4096];
    int rc = Z_OK;
    // Each round inflates into a 4096-byte piece and appends what was produced. A Z_BUF_ERROR with
    // no input left means the stream ended early, so the loop breaks.
    while (rc == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(piece), sizeof piece - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    // Only reaching the end of the zlib stream counts as success; partial output may still be in
    // out.
    return rc == Z_STREAM_END;
}

bool deflateText(const std::string& text, std::vector<unsigned char>& out) {
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    z.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    unsigned char piece[4096];
    int rc = Z_OK;
    // With Z_FINISH, deflate returns Z_OK while the piece fills up and Z_STREAM_END once all
    // output is written. Each round appends its bytes.
    while (rc == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        rc = deflate(&z, Z_FINISH);
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Opens a sealed body: L, the sealed key, the IV, the cipher text.
bool openBody(const std::vector<unsigned char>& body, std::string& content) {
    if (body.size() < 4) return false;
    int32_t length = 0;
    // L is little-endian: body bytes 00 01 00 00 give L = 256.
    for (int i = 3; i >= 0; --i) length = int32_t(uint32_t(length) << 8 | body[size_t(i)]);
    // Computed in 64 bits, so a huge L cannot wrap round.
    if (length < 0 || uint64_t(4) + uint64_t(length) + 16 > body.size()) return false;
    // The private key is read only after the layout checks, so a malformed body fails without
    // opening the key file.
    Pkey key = readPrivateKey();
    if (!key) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    const unsigned char* sealedKey = body.data() + 4;
    const unsigned char* iv = sealedKey + length;
    const unsigned char* cipher = iv + 16;
    // The cipher text is whatever follows the 4 + L + 16 header bytes: a 300-byte body with L =
    // 256 leaves 24 bytes.
    const size_t cipherSize = body.size() - 20 - size_t(length);
    // The extra 32 bytes give room for the block that EVP_DecryptUpdate and EVP_OpenFinal may
    // write beyond the cipher size.
    std::vector<unsigned char> plain(cipherSize + 32);
    int n = 0, last = 0;
    // EVP_OpenInit unwraps the AES key with the private key and sets up CBC with the IV.
    // EVP_OpenFinal checks and strips the padding, so a padding mismatch fails there.
    if (!ctx ||
        EVP_OpenInit(ctx.get(), EVP_aes_128_cbc(), sealedKey, length, iv, key.get()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &n, cipher, int(cipherSize)) != 1 ||
        EVP_OpenFinal(ctx.get(), plain.data() + n, &last) != 1)
        return false;
    // Only the n + last bytes written by the decryption are compressed data.
    return inflateText(plain.data(), size_t(n + last), content);
}

}  // namespace

// header is appended to, not cleared; content is cleared before decoding.
bool loadModelFile(const std::string& path, std::string& header, std::string& content) {
    std::unique_ptr<IOHandle> in = IOHandle::open(path, "r");
    if (!in) {
        logger().log(Logger::kError, "Failed to open model file %s: %s", path.c_str(),
                     IOHandle::openErrorText(path));
        return false;
    }
    std::string text;
    char buffer[4096];
    for (int64_t n; (n = in->read(buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    if (in->errorCode() != 0) {
        logger().log(Logger::kError, "Failed to read model file %s: %s", path.c_str(),
                     in->errorText());
        in->close();
        return false;
    }
    in->close();
    // Header: the '#' lines before the first body line.
    size_t at = 0;
    // The header is the run of lines starting with '#' at the top of the file. A last '#' line
    // with no newline runs to the end of the file and leaves the body empty.
    while (at < text.size() && text[at] == '#') {
        const size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        header.append(text, at, next - at);
        at = next;
    }
    const std::string bodyText = text.substr(at);
    std::vector<unsigned char> body;
    const int decoded = base64Decode(bodyText, body);
    // When base64Decode reports a positive count, body is cut to it. Otherwise the body text
    // itself is passed on as raw bytes.
    if (decoded > 0)
        body.resize(size_t(decoded));
    else
        body.assign(bodyText.begin(), bodyText.end());
    // Cleared because inflateText appends.
    content.clear();
    if (!openBody(body, content)) {
        logger().log(Logger::kError, "Failed to decode model data");
        return false;
    }
    return true;
}

bool saveModelFile(const std::string& path, const std::string& header, const std::string& content) {
    std::vector<unsigned char> packed;
    Pkey key;
    // When compression fails, the certificate is never read; key stays null, and the call ends in
    // the same "Failed to encode" error.
    if (deflateText(content, packed)) key = readCertificateKey();
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> body;
    bool sealed = false;
    if (key && ctx) {
        // This is the largest size the sealed key can take; keyLength receives the size actually
        // written.
        const int keySize = EVP_PKEY_get_size(key.get());
        std::vector<unsigned char> sealedKey(static_cast<size_t>(keySize));
        unsigned char* keys[1] = {sealedKey.data()};
        int keyLength = 0;
        unsigned char iv[16];
        EVP_PKEY* pubs[1] = {key.get()};
        std::vector<unsigned char> cipher(packed.size() + 32);
        int n = 0, last = 0;
        // EVP_SealInit creates a random AES key and IV and seals the key to the one public key in
        // pubs.
        sealed = EVP_SealInit(ctx.get(), EVP_aes_128_cbc(), keys, &keyLength, iv, pubs, 1) == 1 &&
                 EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, packed.data(), int(packed.size())) == 1 &&
                 EVP_SealFinal(ctx.get(), cipher.data() + n, &last) == 1;
        if (sealed) {
            // L is written little-endian, in the order openBody reads it.
            for (int i = 0; i < 4; ++i) body.push_back(uint8_t(uint32_t(keyLength) >> (8 * i)));
            body.insert(body.end(), sealedKey.begin(), sealedKey.begin() + keyLength);
            body.insert(body.end(), iv, iv + 16);
            body.insert(body.end(), cipher.begin(), cipher.begin() + n + last);
        }
    }
    if (!sealed) {
        logger().log(Logger::kError, "Failed to encode model data");
        return false;
    }
    std::string text = header;
    // The body must start a fresh line. Otherwise it would be joined to the last '#' line and read
    // back as header.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += base64Encode(body.data(), body.size(), false);
    std::unique_ptr<IOHandle> out = IOHandle::open(path, "w");
    if (!out) {
        logger().log(Logger::kError, "Failed to create model file %s: %s", path.c_str(),
                     IOHandle::openErrorText(path));
        return false;
    }
    // Every byte must be reported written, and the result of close is checked too.
    const bool written = out->write(text.data(), text.size()) == int64_t(text.size());
    const bool closed = out->close() == 0;
    if (!written || !closed) {
        logger().log(Logger::kError, "Failed to write to model file %s: %s", path.c_str(),
                     out->errorText());
        // A partly written file is removed, so a failure leaves no file behind.
        remove(path.c_str());
        return false;
    }
    return true;
}
