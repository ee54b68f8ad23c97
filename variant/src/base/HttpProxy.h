// Openers that reach the target through a proxy: an HTTP proxy by CONNECT (answering a
// Basic proxy challenge) or a SOCKS5 proxy (RFC 1928, user/password by RFC 1929). Tunnels
// are pooled under the target's key; TLS inside a tunnel checks the target's name.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/HttpOpener.h"

// What both proxy kinds share: the proxy's address and login, the route around the proxy
// (direct flag, no_proxy), the pool of tunnels under the target's key, and TLS to the
// target inside a new tunnel.
class ProxyOpener : public HTTPOpener {
public:
    ProxyOpener(const HTTPClient& client, const std::string& host, const std::string& port,
                const std::string& user, const std::string& password)
        : HTTPOpener(client), host_(host), port_(port), user_(user), password_(password) {}
    std::unique_ptr<HTTPConnection> open(const HTTPRequest& request, HTTPResponse& response,
                                         bool& reused) override;

protected:
    // A new plain connection through the proxy to the target's port; null with the failure
    // recorded in the response.
    virtual std::unique_ptr<HTTPConnection> tunnel(const HTTPRequest& request, int port,
                                                   HTTPResponse& response) = 0;
    // "<scheme>[user[:***]@]host[:port]": the password never shows.
    std::string route(const char* scheme) const;

    std::string host_, port_, user_, password_;
};

class HTTPProxyOpener : public ProxyOpener {
public:
    using ProxyOpener::ProxyOpener;
    std::string describe() const override { return route("http://"); }

private:
    std::unique_ptr<HTTPConnection> tunnel(const HTTPRequest& request, int port,
                                           HTTPResponse& response) override;
    // Sends the CONNECT on a new connection to the proxy; null with the failure recorded.
    std::unique_ptr<HTTPConnection> sendConnect(HTTPRequest& connect, HTTPResponse& response);
    HTTPAuth* proxySigner();

    // Installed once, when the proxy first asks for credentials, and kept while the opener
    // lives: a thread may be signing with it at any time.
    std::unique_ptr<HTTPAuth> signer_;
    std::mutex signerLock_;
};

class SOCKS5Opener : public ProxyOpener {
public:
    using ProxyOpener::ProxyOpener;
    std::string describe() const override { return route("socks5://"); }

private:
    std::unique_ptr<HTTPConnection> tunnel(const HTTPRequest& request, int port,
                                           HTTPResponse& response) override;
};

// One challenge of a Proxy-Authenticate value: the scheme in lower case and its parameters
// (names in lower case; the first value of a repeated name).
struct AuthChallenge {
    std::string scheme;
    std::map<std::string, std::string> params;
};

// Parses a challenge list (RFC 9110 section 11); false when it is malformed or empty.
bool parseAuthChallenges(const std::string& text, std::vector<AuthChallenge>& challenges);

// True when a no_proxy list (comma-separated; blanks around entries and empty entries are
// ignored) sends the host directly: the entry "*", or an entry the host ends with, letters
// compared without case.
bool noProxyListMatches(const std::string& list, const std::string& host);

// noProxyListMatches with no_proxy, else NO_PROXY, read once per process.
bool isNoProxyHost(const std::string& host);

// The opener the proxy environment asks for: http_proxy (else HTTP_PROXY) of scheme
// "http" gives an HTTP proxy, "socks" or "socks5" a SOCKS5 proxy; no value, or another
// scheme, a direct opener.
std::unique_ptr<HTTPOpener> makeOpener(const HTTPClient& client);
