/*
 * Drives HTTP exchanges. perform repeats signing and exchange across redirects and 429 replies.
 * exchange checks the request, then runs exchangeOnce, which takes a connection from the opener,
 * writes the request, reads the response and hands a good connection back to the opener. One
 * client with its opener is shared process-wide through remoteHTTPClient.
 */
#include "base/HttpClient.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/HttpProxy.h"
#include "base/HttpWire.h"

namespace {

constexpr int kAttempts = 5;

// "Host" names the port unless it is the scheme's own.
std::string hostHeader(const HTTPRequest& request) {
    // For example, http with port "8080" gives "host:8080", while https with "443" or an empty
    // port gives just the host.
    bool defaultPort = request.port.empty() || (request.scheme == "http" && request.port == "80") ||
                       (request.scheme == "https" && request.port == "443");
    return defaultPort ? request.host : request.host + ":" + request.port;
}

}  // namespace

HTTPClient::HTTPClient() { initOpener(); }

HTTPClient::~HTTPClient() = default;

void HTTPClient::initOpener() { opener_ = makeOpener(*this); }

bool HTTPClient::perform(HTTPRequest& request, HTTPResponse& response, HTTPAuth& signer) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Refreshed every attempt: a redirect may have moved the request to another host.
        request.headers["Host"] = hostHeader(request);
        request.headers["Connection"] = request.close ? "close" : "keep-alive";
        // Cleared so the headers and body of a redirect or 429 reply do not carry into the next
        // attempt's response.
        response.headers.clear();
        response.content.clear();
        response.error.clear();
        // Signing comes after Host and Connection are set, so the signer sees their final values
        // for this attempt.
        signer.sign(request);
        if (!exchange(request, response)) return false;
        int status = response.status;
        if (status == 301 || status == 302 || status == 303 || status == 307) {
            if (!signer.redirect(request, response)) return false;
        } else if (status == 429) {
            // One pause per process: spreads the retries of many processes apart.
            std::this_thread::sleep_for(std::chrono::milliseconds((getpid() % 100) * 10));
        } else {
            return true;
        }
    }
    // After five redirects or throttles, the last response is returned as read, with its 3xx or
    // 429 status left for the caller to judge.
    return true;
}

bool HTTPClient::exchange(HTTPRequest& request, HTTPResponse& response) {
    if (request.scheme != "http" && request.scheme != "https") {
        response.status = 400;
        response.reason = "Unknown scheme " + request.scheme;
        response.error = response.reason;
        return false;
    }
    std::string error;
    if (!checkRequestFields(request, error)) {
        response.status = 400;
        response.reason = "Bad request";
        response.error = error;
        return false;
    }
    bool retryable = false;
    // Scheme and field checks come first, so a bad request fails with status 400 before any
    // connection is opened.
    if (exchangeOnce(request, response, retryable)) return true;
    if (!retryable) return false;
    // The server closed the kept-alive connection before answering: once more on a new one.
    return exchangeOnce(request, response, retryable);
}

bool HTTPClient::exchangeOnce(HTTPRequest& request, HTTPResponse& response, bool& retryable) {
    response.status = 0;
    response.headers.clear();
    response.content.clear();
    response.error.clear();
    retryable = false;
    bool reused = false;
    std::unique_ptr<HTTPConnection> connection = opener_->open(request, response, reused);
    if (!connection) return false;
    bool head = request.method == "HEAD";
    if (writeRequest(*connection, request, response) &&
        readResponse(*connection, response, head, request.maxContent)) {
        opener_->release(std::move(connection), request, response);
        return true;
    }
    // The retry is allowed only for a reused connection that failed before a status line and not
    // by time-out. A fresh connection, a partly read response and a time-out are not retried.
    retryable = reused && response.status == 0 && !connection->timedOut();
    return false;
}

HTTPClient& remoteHTTPClient() {
    // A function-local static, so it is built on the first call, with initialisation the language
    // makes thread-safe.
    static HTTPClient client;
    return client;
}
