/*
 * Wraps OpenSSL's one-shot digest and HMAC calls for SHA-256, SHA-1 and MD5. Line lists are joined
 * before hashing, and the raw bytes can be turned into hex or Base64 text; a blank trimmer sits
 * alongside for the signers.
 */
#include "base/HashMac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/Base64.h"

namespace {

// Separators go only between lines, so {"a", "b", ""} gives "a\nb\n". An empty list gives the
// empty string.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += '\n';
        joined += lines[i];
    }
    return joined;
}

std::string digest(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Hashes the whole string in one call, and n receives the digest length: 32 bytes for SHA-256,
    // 20 for SHA-1 and 16 for MD5.
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<const char*>(out), n);
}

std::string hmac(const EVP_MD* md, const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // The key length is passed as an int because that is the type HMAC takes.
    HMAC(md, key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &n);
    return std::string(reinterpret_cast<const char*>(out), n);
}

}  // namespace

std::string sha256Digest(const std::string& data) { return digest(EVP_sha256(), data); }

std::string sha256DigestLines(const std::vector<std::string>& lines) {
    return sha256Digest(joinLines(lines));
}

std::string hmacSha256(const std::string& key, const std::string& data) {
    return hmac(EVP_sha256(), key, data);
}

std::string hmacSha256Lines(const std::string& key, const std::vector<std::string>& lines) {
    return hmacSha256(key, joinLines(lines));
}

std::string hmacSha1Base64(const std::string& key, const std::string& data) {
    std::string mac = hmac(EVP_sha1(), key, data);
    return base64Encode(mac.data(), mac.size(), true);
}

std::string md5Base64(const std::string& data) {
    std::string sum = digest(EVP_md5(), data);
    return base64Encode(sum.data(), sum.size(), true);
}

std::string toHexLower(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // The high nibble comes first, so byte 0xA7 gives "a7" and the text is always twice as
        // long as the input.
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::string trimBlanks(const std::string& text) {
    // " \tab c\t" gives "ab c", and an empty or all-blank string gives "". Newlines and other
    // whitespace stay.
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}
