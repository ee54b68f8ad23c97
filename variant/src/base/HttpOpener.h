// Gives the HTTP client a connection for a request and takes it back: a direct TCP
// connection, with verified TLS for "https", and a pool of idle kept-alive connections.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/HttpConnection.h"
#include "base/HttpMessage.h"

class HTTPClient;
typedef struct ssl_ctx_st SSL_CTX;

class HTTPOpener {
public:
    // Builds the TLS context from the client's certificates. A context that cannot be set up
    // makes every https request fail with the reason.
    explicit HTTPOpener(const HTTPClient& client);
    virtual ~HTTPOpener();
    HTTPOpener(const HTTPOpener&) = delete;
    HTTPOpener& operator=(const HTTPOpener&) = delete;

    // A connection for the request (an idle one of its key when there is one), or null with
    // status 400, reason "Failed to open connection" and the cause in the response's
    // content and error. reused tells whether it came from the pool.
    virtual std::unique_ptr<HTTPConnection> open(const HTTPRequest& request, HTTPResponse& response,
                                                 bool& reused);

    // Keeps a connection that finished an exchange cleanly for the next request to the same
    // key, or closes it.
    void release(std::unique_ptr<HTTPConnection> connection, const HTTPRequest& request,
                 const HTTPResponse& response);

    virtual std::string describe() const { return "DIRECT"; }

    // Why the TLS context could not be made; empty when it was.
    const std::string& tlsSetupError() const { return tlsError_; }

    // Host ":" port, or the scheme when the port is empty.
    static std::string poolKey(const HTTPRequest& request);

protected:
    std::unique_ptr<HTTPConnection> openDirect(const HTTPRequest& request, HTTPResponse& response);
    std::unique_ptr<HTTPConnection> takeIdle(const std::string& key);
    void putIdle(const std::string& key, std::unique_ptr<HTTPConnection> connection);

    // A connected socket (service: a decimal port), or -1 with the failure in the response.
    int openSocket(const std::string& host, const std::string& service, HTTPResponse& response);
    // TLS over the socket, checking the certificate against host; null on failure.
    std::unique_ptr<HTTPConnection> startTLS(int fd, const std::string& host,
                                             HTTPResponse& response);

private:
    void initTLS(const HTTPClient& client);

    SSL_CTX* tls_ = nullptr;
    std::string tlsError_;
    int connectTimeoutMs_;
    int ioTimeoutMs_;
    std::multimap<std::string, std::unique_ptr<HTTPConnection>> idle_;
    std::mutex lock_;
};

// Sets a failure into a response: status 400, reason "Failed to open connection", the
// cause as content and error.
void setOpenFailure(HTTPResponse& response, const std::string& cause);
