/*
 * Wraps OpenSSL's base64 BIO filter around a memory BIO: encoding writes through the filter into a
 * memory sink, and decoding reads a memory source through it. Until BIO_push joins the two, each
 * BIO is freed on its own; after that, BioChain frees the whole chain.
 */
#include "base/Base64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
using BioChain = std::unique_ptr<BIO, BioFree>;

}  // namespace

std::string base64Encode(const void* bytes, size_t length, bool noLineBreaks) {
    BIO* sink = BIO_new(BIO_s_mem());
    BIO* filter = BIO_new(BIO_f_base64());
    if (!sink || !filter) {
        BIO_free(sink);
        BIO_free(filter);
        return std::string();
    }
    if (noLineBreaks) BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BioChain chain(BIO_push(filter, sink));
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        // BIO_write takes an int length, so larger input goes in chunks of at most INT_MAX bytes.
        int n = int(length > size_t(INT_MAX) ? INT_MAX : length);
        if (BIO_write(chain.get(), p, n) != n) return std::string();
        p += n;
        length -= size_t(n);
    }
    // The flush emits the final group and its padding; without it the last bytes would be lost.
    if (BIO_flush(chain.get()) != 1) return std::string();
    char* data = nullptr;
    long size = BIO_get_mem_data(sink, &data);
    return std::string(data, size_t(size));
}

int base64Decode(const std::string& text, std::vector<unsigned char>& out) {
    // Decoded bytes never outnumber text characters, so text.size() bytes always suffice.
    out.assign(text.size(), 0);
    if (text.empty()) return 0;
    BIO* source = BIO_new_mem_buf(text.data(), int(text.size()));
    BIO* filter = BIO_new(BIO_f_base64());
    if (!source || !filter) {
        BIO_free(source);
        BIO_free(filter);
        return -1;
    }
    // Text without a newline is decoded as one line; otherwise the filter expects newline-ended
    // lines.
    if (text.find('\n') == std::string::npos) BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BioChain chain(BIO_push(filter, source));
    int total = 0;
    while (size_t(total) < out.size()) {
        int n = BIO_read(chain.get(), out.data() + total, int(out.size()) - total);
        if (n <= 0) break;
        total += n;
    }
    return total;
}
