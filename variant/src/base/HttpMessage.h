// The records of one HTTP exchange, the request signer interface with its redirect step,
// and a redacted dump of an exchange for diagnostics.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct HTTPRequest {
    std::string method;
    std::string scheme;  // "http" or "https"
    std::string host;
    std::string port;  // decimal; empty means the scheme's own port
    std::string user;
    std::string password;
    std::string path;   // the request target, normally beginning with '/'
    std::string query;  // without the '?'
    int version = 11;
    int direct = 0;  // never sent through a proxy
    int close = 0;   // "Connection: close", the connection is not kept
    // One value per name, written in map order.
    std::map<std::string, std::string> headers;
    std::string body;
    // A response body longer than this fails the exchange before it is read; -1: no limit.
    int64_t maxContent = -1;

    // Fills scheme, host, port, user, password, path and query from the URL (parseURL) and
    // sets the method "GET". Always true.
    bool initGet(const std::string& url);

    // "scheme://host[:port]": requests of one origin share connections and credentials.
    std::string origin() const;
    // The URL the request goes to, with the password hidden, for messages.
    std::string displayUrl() const;
};

struct HTTPResponse {
    int version = 0;  // 11, 10 or 9
    int status = 0;   // 0 until a status line is read; 400 for a local failure
    std::string reason;
    // Names lower-cased; a repeated name keeps one entry, values joined by ",".
    std::map<std::string, std::string> headers;
    std::string content;
    // Why the last attempt failed locally (connect, TLS, malformed response...); empty when
    // a whole response was read.
    std::string error;

    // The header's value, or null.
    const std::string* header(const std::string& lowerName) const;
};

// Signs each attempt of a request; the base adds nothing.
class HTTPAuth {
public:
    virtual ~HTTPAuth() = default;
    virtual void sign(HTTPRequest& request);
    // Moves the request to the response's "location". False when the move is refused
    // (https to http); the reason is then in the response's error.
    virtual bool redirect(HTTPRequest& request, HTTPResponse& response);
};

// Basic authentication from the request's user and password.
class BasicAuth : public HTTPAuth {
public:
    explicit BasicAuth(bool proxy) : proxy_(proxy) {}
    void sign(HTTPRequest& request) override;

private:
    bool proxy_;
};

// True for header names whose values are secrets (credentials, security tokens).
bool isSecretHeader(const std::string& name);

// The request and the response as text: method, URL (password hidden), headers (secret
// values hidden), status, response headers and at most 4 KiB of the content.
std::string formatExchange(const HTTPRequest& request, const HTTPResponse& response);

// Logs formatExchange, one log line per text line.
void dumpExchange(const HTTPRequest& request, const HTTPResponse& response);
