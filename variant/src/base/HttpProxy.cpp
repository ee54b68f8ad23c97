/*
 * Picks and implements proxy routes. makeOpener reads http_proxy and builds a direct, HTTP-proxy
 * or SOCKS5 opener. ProxyOpener::open sends direct and no_proxy requests to the base opener. For
 * other requests it tries the pool under the target's key, then asks the subclass's tunnel for a
 * connection through the proxy. It then takes the tunnel's socket and starts a fresh plain or TLS
 * connection on it. HTTPProxyOpener tunnels with CONNECT and retries once with Basic credentials
 * after a 407. SOCKS5Opener runs the greeting, an optional login and a CONNECT.
 * parseAuthChallenges and noProxyListMatches are pure text helpers.
 */
#include "base/HttpProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include "base/HttpClient.h"
#include "base/HttpWire.h"
#include "base/TextParse.h"
#include "base/TextUtil.h"

namespace {

// A port text as a decimal number: digits, or a service name; -1 when unknown.
int portNumber(const std::string& text) {
    unsigned value = 0;
    // Digits are taken as a number: "8080" gives 8080. Anything else is looked up as a TCP service
    // name in the system's services database.
    if (!text.empty() && parseInteger(std::string_view(text), value) == 0) return int(value % 65536);
    servent entry;
    servent* found = nullptr;
    char buffer[1024];
    if (!text.empty() && getservbyname_r(text.c_str(), "tcp", &entry, buffer, sizeof buffer,
                                         &found) == 0 &&
        found)
        return ntohs(uint16_t(found->s_port));
    return -1;
}

int targetPort(const HTTPRequest& request) {
    if (!request.port.empty()) return portNumber(request.port);
    return request.scheme == "https" ? 443 : 80;
}

// The proxy's port as digits; a scheme name stands for the scheme's usual port.
std::string proxyService(const std::string& port, int fallback) {
    // Zero or an unknown name falls back, so a port text the services database lacks becomes
    // "1080" for SOCKS5 or "80" for HTTP.
    int number = portNumber(port);
    return std::to_string(number > 0 ? number : fallback);
}

// Characters that end a token: the delimiters, space, tab and NUL.
bool isSeparator(char c) { return strchr("\"(),/:;<=>?@[\\]{} \t", c) != nullptr || c == 0; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string asciiLowerCopy(const std::string& text) { return asciiLower(text); }

}  // namespace

// For example, `Basic realm="x", Digest nonce=1` yields "basic" with realm "x". Reading "digest",
// the parser finds no "=" after it, rewinds to that name and starts a second challenge, "digest"
// with nonce "1". `Basic, Negotiate` yields two challenges with no parameters.
bool parseAuthChallenges(const std::string& text, std::vector<AuthChallenge>& challenges) {
    challenges.clear();
    size_t i = 0, n = text.size();
    auto skipBlanks = [&] {
        while (i < n && isBlank(text[i])) ++i;
    };
    auto token = [&](std::string& out) {
        size_t start = i;
        while (i < n && !isSeparator(text[i])) ++i;
        // A token has 1 to 1023 characters and is lower-cased. Parameter values are not.
        if (i == start || i - start > 1023) return false;
        out = asciiLowerCopy(text.substr(start, i - start));
        return true;
    };
    skipBlanks();
    if (i == n) return false;
    while (true) {
        AuthChallenge challenge;
        if (!token(challenge.scheme)) return false;
        // A scheme followed by a comma or the end is a challenge with no parameters.
        if (i == n || text[i] == ',') {
            if (i < n) {
                ++i;
                skipBlanks();
            }
            challenges.push_back(challenge);
            if (i == n) return true;
            continue;
        }
        // Between a scheme and its parameters only blanks are allowed.
        if (!isBlank(text[i])) return false;
        skipBlanks();
        // Parameters, until a name without "=" starts the next challenge.
        while (true) {
            size_t nameStart = i;
            std::string name, value;
            if (!token(name)) return false;
            skipBlanks();
            // A name not followed by "=" fails at the end of the text. Otherwise it is the next
            // scheme, so the current challenge is stored and i goes back to that name.
            if (i == n || text[i] != '=') {
                if (i == n) return false;
                challenges.push_back(challenge);
                i = nameStart;
                break;
            }
            ++i;
            skipBlanks();
            // Quoted value: a backslash takes the next character literally. More than 1023
            // characters, or a missing closing quote, fails.
            if (i < n && text[i] == '"') {
                ++i;
                bool closed = false;
                while (i < n) {
                    char c = text[i++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    if (c == '\\' && i < n) c = text[i++];
                    value += c;
                    if (value.size() > 1023) return false;
                }
                if (!closed) return false;
            } else {
                size_t start = i;
                while (i < n && !isSeparator(text[i])) ++i;
                if (i == start) return false;
                value = text.substr(start, i - start);
            }
            // emplace leaves an existing name alone, so a repeated parameter keeps its first
            // value.
            challenge.params.emplace(name, value);
            skipBlanks();
            // After a value only a comma or the end may follow.
            if (i < n && text[i] != ',') return false;
            if (i < n) ++i;
            skipBlanks();
            if (i == n) {
                challenges.push_back(challenge);
                return true;
            }
        }
    }
}

bool noProxyListMatches(const std::string& list, const std::string& host) {
    const std::string lowerHost = asciiLower(host);
    // The entry "example.com" matches both "example.com" and "api.example.com".
    for (const std::string& piece : splitAtChar(list, ',')) {
        size_t begin = piece.find_first_not_of(" \t");
        // An empty entry would match every host.
        if (begin == std::string::npos) continue;
        // Blanks are trimmed from both ends before comparing.
        std::string entry = asciiLower(piece.substr(begin, piece.find_last_not_of(" \t") + 1 - begin));
        if (entry == "*" || endsWith(lowerHost, entry)) return true;
    }
    return false;
}

bool isNoProxyHost(const std::string& host) {
    // Read once per process, so later changes to the environment are not seen.
    static const std::string list = [] {
        const char* value = getenv("no_proxy");
        if (!value) value = getenv("NO_PROXY");
        return std::string(value ? value : "");
    }();
    return noProxyListMatches(list, host);
}

std::unique_ptr<HTTPOpener> makeOpener(const HTTPClient& client) {
    const char* value = getenv("http_proxy");
    if (!value) value = getenv("HTTP_PROXY");
    if (!value || !*value) return std::make_unique<HTTPOpener>(client);
    std::string text = value, scheme = "http", rest = text;
    size_t sep = text.find("://");
    if (sep != std::string::npos) {
        scheme = text.substr(0, sep);
        rest = text.substr(sep + 3);
    }
    // Anything from the first "/" on is dropped.
    rest = rest.substr(0, rest.find('/'));
    std::string user, password;
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        std::string info = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t colon = info.find(':');
        user = info.substr(0, colon);
        if (colon != std::string::npos) password = info.substr(colon + 1);
    }
    std::string host = rest, port = scheme;
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (scheme == "http") return std::make_unique<HTTPProxyOpener>(client, host, port, user, password);
    if (scheme == "socks" || scheme == "socks5")
        return std::make_unique<SOCKS5Opener>(client, host, port, user, password);
    return std::make_unique<HTTPOpener>(client);
}

std::string ProxyOpener::route(const char* scheme) const {
    std::string text = scheme;
    if (!user_.empty() || !password_.empty())
        text += user_ + (password_.empty() ? "" : ":***") + "@";
    text += host_;
    if (!port_.empty()) text += ":" + port_;
    return text;
}

std::unique_ptr<HTTPConnection> ProxyOpener::open(const HTTPRequest& request,
                                                  HTTPResponse& response, bool& reused) {
    // Direct and no_proxy requests use the base opener, including its pool.
    if (request.direct || isNoProxyHost(request.host))
        return HTTPOpener::open(request, response, reused);
    reused = false;
    // The port is checked before the pool, so a bad port fails even when an idle tunnel exists.
    int port = targetPort(request);
    if (port < 0) {
        setOpenFailure(response, "Unknown port " + request.port);
        return nullptr;
    }
    // Tunnels are pooled under the target's key, so the next request to the same target can reuse
    // one.
    if (auto idle = takeIdle(poolKey(request))) {
        reused = true;
        return idle;
    }
    std::unique_ptr<HTTPConnection> through = tunnel(request, port, response);
    if (!through) return nullptr;
    // Clears the proxy's answer, so the response carries nothing from the CONNECT or SOCKS
    // exchange into the target's exchange.
    response.headers.clear();
    response.content.clear();
    response.status = 0;
    // A fresh connection on the tunnel's socket: the proxy's own answer (often HTTP/1.0)
    // says nothing about whether the target keeps the connection.
    int fd = through->releaseSocket();
    // A negative socket is reported as the proxy having sent bytes ahead of the tunnel.
    if (fd < 0) {
        setOpenFailure(response, "the proxy " + describe() + " sent bytes before the tunnel");
        return nullptr;
    }
    if (request.scheme != "https") return std::make_unique<HTTPConnection>(fd, nullptr);
    return startTLS(fd, request.host, response);
}

HTTPAuth* HTTPProxyOpener::proxySigner() {
    // signer_ may be installed by another thread's tunnel, so it is read under the lock.
    std::lock_guard<std::mutex> guard(signerLock_);
    return signer_.get();
}

std::unique_ptr<HTTPConnection> HTTPProxyOpener::sendConnect(HTTPRequest& connect,
                                                             HTTPResponse& response) {
    // Each CONNECT opens a new connection to the proxy, whose port defaults to 80.
    int fd = openSocket(host_, proxyService(port_, 80), response);
    if (fd < 0) return nullptr;
    auto connection = std::make_unique<HTTPConnection>(fd, nullptr);
    // Until the proxy first answers 407 there is no signer, and the CONNECT goes unsigned.
    if (HTTPAuth* signer = proxySigner()) signer->sign(connect);
    // The answer to CONNECT has no body that matters: a tunnel starts after its headers.
    if (!writeRequest(*connection, connect, response) || !readResponse(*connection, response, true))
        return nullptr;
    return connection;
}

std::unique_ptr<HTTPConnection> HTTPProxyOpener::tunnel(const HTTPRequest& request, int port,
                                                        HTTPResponse& response) {
    HTTPRequest connect;
    connect.method = "CONNECT";
    connect.scheme = "http";
    connect.host = host_;
    connect.port = port_;
    connect.user = user_;
    connect.password = password_;
    // A target of example.org on port 443 sends "CONNECT example.org:443" with the same Host
    // header.
    connect.path = request.host + ":" + std::to_string(port);
    connect.headers["Host"] = connect.path;
    auto connection = sendConnect(connect, response);
    if (!connection) return nullptr;
    // On 407 the first connection is dropped, the challenge is checked, and one signed CONNECT
    // follows on a new connection.
    if (response.status == 407) {
        connection.reset();
        // refuse sets content and error but keeps the proxy's 407 status and reason.
        auto refuse = [&](const std::string& text) -> std::unique_ptr<HTTPConnection> {
            response.content = text + "\n";
            response.error = "the proxy " + describe() + " answered 407: " + text;
            return nullptr;
        };
        const std::string* challenge = response.header("proxy-authenticate");
        if (!challenge) return refuse("no Proxy-Authenticate challenge");
        std::vector<AuthChallenge> challenges;
        if (!parseAuthChallenges(*challenge, challenges))
            return refuse("Failed to parse authentiation challenge: " + *challenge);
        // A signer that already exists means credentials were already sent and refused, so no
        // retry is made.
        if (proxySigner()) return refuse("Proxy authentiation failed");
        std::string unsupported;
        bool basic = false;
        // The first "basic" challenge wins. Schemes listed before it are collected into the
        // refusal text.
        for (const AuthChallenge& c : challenges) {
            if (c.scheme == "basic") {
                basic = true;
                break;
            }
            unsupported += "Unsupported authentication scheme: " + c.scheme;
        }
        if (!basic) return refuse(unsupported);
        {
            std::lock_guard<std::mutex> guard(signerLock_);
            // Installed only once. Another thread may have installed it first, and that one is
            // kept.
            if (!signer_) signer_ = std::make_unique<BasicAuth>(true);
        }
        response.headers.clear();
        response.content.clear();
        connection = sendConnect(connect, response);
        if (!connection) return nullptr;
        if (response.status == 407) {
            connection.reset();
            return refuse("Proxy authentiation failed");
        }
    }
    // Any status other than 200 is a refusal, and the response keeps the proxy's status and
    // reason.
    if (response.status != 200) {
        response.error = "the proxy " + describe() + " refused the tunnel to " + connect.path +
                         ": " + std::to_string(response.status) + " " + response.reason;
        return nullptr;
    }
    return connection;
}

// Talks SOCKS5 over a new connection to the proxy (default port 1080): greeting, then a login if
// the proxy picks it, then CONNECT. It reads the whole reply, so the connection returns positioned
// at the tunnel's first byte.
std::unique_ptr<HTTPConnection> SOCKS5Opener::tunnel(const HTTPRequest& request, int port,
                                                     HTTPResponse& response) {
    // Each length travels in one byte (RFC 1928, RFC 1929).
    if (user_.size() > 255 || password_.size() > 255) {
        setOpenFailure(response, "SOCKS5 user name and password may have at most 255 bytes each");
        return nullptr;
    }
    unsigned char address[sizeof(in6_addr)];
    std::string target;
    // IPv4 and IPv6 literals are sent as 4 or 16 raw bytes. Any other host is sent as a name with
    // a one-byte length, for the proxy to resolve.
    if (inet_pton(AF_INET, request.host.c_str(), address) == 1) {
        target = std::string("\x01", 1) + std::string(reinterpret_cast<char*>(address), 4);
    } else if (inet_pton(AF_INET6, request.host.c_str(), address) == 1) {
        target = std::string("\x04", 1) + std::string(reinterpret_cast<char*>(address), 16);
    } else {
        if (request.host.size() > 255) {
            setOpenFailure(response, "SOCKS5 host names may have at most 255 bytes: " +
                                         request.host.substr(0, 64) + "...");
            return nullptr;
        }
        target = std::string("\x03", 1) + char(request.host.size()) + request.host;
    }
    int fd = openSocket(host_, proxyService(port_, 1080), response);
    if (fd < 0) return nullptr;
    auto connection = std::make_unique<HTTPConnection>(fd, nullptr);
    auto fail = [&](const std::string& text) -> std::unique_ptr<HTTPConnection> {
        setOpenFailure(response, text + " (SOCKS5 proxy " + describe() + ")");
        return nullptr;
    };
    // Writes, flushes, then reads exactly in bytes into answer. False on any failure.
    auto exchange = [&](const std::string& out, size_t in, std::string& answer) {
        answer.clear();
        return connection->write(out) && connection->flush() && connection->readExact(answer, in);
    };
    std::string answer;
    // Without a user, the greeting offers one method; with a user, two. answer[1] holds the method
    // the proxy picked.
    std::string greeting = user_.empty() ? std::string("\x05\x01\x00", 3)
                                         : std::string("\x05\x02\x00\x02", 4);
    if (!exchange(greeting, 2, answer)) return fail("no answer to the greeting: " + connection->error());
    if (answer[0] != 5) return fail("Unknown SOCKS version " + std::to_string(uint8_t(answer[0])));
    // Method 2 needs the login: version byte 1, then each length in one byte, which the 255-byte
    // check above ensures.
    if (answer[1] == 2) {
        std::string login = std::string("\x01", 1) + char(user_.size()) + user_ +
                            char(password_.size()) + password_;
        if (!exchange(login, 2, answer)) return fail("no answer to the login: " + connection->error());
        if (answer[0] != 1)
            return fail("Unknown basic auth version " + std::to_string(uint8_t(answer[0])));
        if (answer[1] != 0) return fail("Basic auth failed");
    } else if (answer[1] != 0) {
        return fail("Auth methods not supported");
    }
    // The port goes as two bytes, high byte first: 443 becomes 1 and 187.
    std::string connect = std::string("\x05\x01\x00", 3) + target + char(port >> 8) + char(port & 255);
    if (!exchange(connect, 4, answer)) return fail("no answer to CONNECT: " + connection->error());
    static const char* const kReplies[] = {"General SOCKS server failure",
                                           "Connection not allowed by ruleset",
                                           "Network unreachable",
                                           "Host unreachable",
                                           "Connection refused",
                                           "TTL expired",
                                           "Command not supported",
                                           "Address type not supported"};
    if (answer[0] != 5) return fail("Unknown SOCKS version " + std::to_string(uint8_t(answer[0])));
    uint8_t code = uint8_t(answer[1]);
    // Codes 1 to 8 index kReplies at code − 1. Any other non-zero code, or a non-zero third byte,
    // is a protocol error.
    if (code >= 1 && code <= 8) return fail(kReplies[code - 1]);
    if (code != 0 || answer[2] != 0) return fail("SOCKS protocol error");
    // The bound address and port are read and thrown away: 6 bytes for IPv4, 18 for IPv6, or the
    // length byte plus 2 for a name, so 13 for an 11-byte name. An unknown address type reads
    // nothing more.
    size_t bound = 0;
    std::string lengthByte;
    if (answer[3] == 1) {
        bound = 6;
    } else if (answer[3] == 4) {
        bound = 18;
    } else if (answer[3] == 3) {
        if (!connection->readExact(lengthByte, 1)) return fail("SOCKS protocol error");
        bound = uint8_t(lengthByte[0]) + 2;
    }
    std::string rest;
    if (bound && !connection->readExact(rest, bound)) return fail("SOCKS protocol error");
    return connection;
}
