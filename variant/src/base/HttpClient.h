// The HTTP/1.1 client: connection settings shared by any number of threads, and the
// attempt loop that follows redirects and waits out throttling.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/HttpMessage.h"
#include "base/HttpOpener.h"

class HTTPClient {
public:
    // The TLS fields are read when the opener is made (initOpener, called by the
    // constructor); change them and call initOpener again to apply others.
    HTTPClient();
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // Certificates in DER: one CA, the client's own and its key, and more CAs to trust. The
    // system store (OpenSSL's default paths, so SSL_CERT_FILE applies) is always trusted.
    std::string caCert;
    std::string clientCert;
    std::string clientKey;
    const std::vector<std::string>* trustedCerts = nullptr;
    // Limits of one attempt: connecting, and any read or write making no progress.
    int connectTimeoutMs = 10000;
    int ioTimeoutMs = 60000;

    void initOpener();
    HTTPOpener& opener() { return *opener_; }

    // Sends the request with up to five attempts, signing each, following 301, 302, 303 and
    // 307 redirects and pausing after 429. True when a response was read (the caller judges
    // its status); false for a failure of the transport or the request (response.error and
    // the status 400 content say why).
    bool perform(HTTPRequest& request, HTTPResponse& response, HTTPAuth& signer);

    // One attempt without signing or retries. A kept-alive connection that turns out closed
    // before any response byte is replaced by a new one once.
    bool exchange(HTTPRequest& request, HTTPResponse& response);

private:
    bool exchangeOnce(HTTPRequest& request, HTTPResponse& response, bool& retryable);

    std::unique_ptr<HTTPOpener> opener_;
};

// The process-wide client of the remote file handles, made on first use.
HTTPClient& remoteHTTPClient();
