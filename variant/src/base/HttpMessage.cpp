/*
 * Helpers for the request and response records: URLs for messages, the base signer's redirect
 * step, Basic authentication, and a redacted dump of an exchange to the log. redirect rewrites the
 * request in place so the client's attempt loop can sign and send it again. It drops credentials
 * when the target's origin differs.
 */
#include "base/HttpMessage.h"

#include <cctype>
#include <cstdio>

#include "base/Base64.h"
#include "base/HttpConnection.h"
#include "base/Logger.h"
#include "base/Url.h"

namespace {

constexpr size_t kDumpContentLimit = 4096;

// The port a URL means: its own, or the scheme's.
std::string effectivePort(const std::string& scheme, const std::string& port) {
    if (!port.empty()) return port;
    // The scheme is compared case-insensitively, so "HTTPS" with no port gives "443".
    return asciiLower(scheme) == "https" ? "443" : "80";
}

bool sameOrigin(const HTTPRequest& a, const std::string& scheme, const std::string& host,
                const std::string& port) {
    // For example, "HTTPS", "Host.test" and "" match "https", "host.test" and "443".
    return asciiLower(a.scheme) == asciiLower(scheme) && asciiLower(a.host) == asciiLower(host) &&
           effectivePort(a.scheme, a.port) == effectivePort(scheme, port);
}

}  // namespace

bool HTTPRequest::initGet(const std::string& url) {
    parseURL(url, scheme, host, port, user, password, path, query);
    method = "GET";
    return true;
}

std::string HTTPRequest::origin() const {
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::string HTTPRequest::displayUrl() const {
    std::string url = scheme + "://";
    // A user with a password gives "user:***@", and a password alone gives ":***@".
    if (!user.empty() || !password.empty()) url += user + (password.empty() ? "" : ":***") + "@";
    url += host + (port.empty() ? "" : ":" + port) + path;
    if (!query.empty()) url += "?" + query;
    return url;
}

const std::string* HTTPResponse::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? nullptr : &it->second;
}

void HTTPAuth::sign(HTTPRequest&) {}

bool HTTPAuth::redirect(HTTPRequest& request, HTTPResponse& response) {
    const std::string* location = response.header("location");
    // Without a location header, the request is left unchanged and true is returned.
    if (!location) return true;
    std::string target = *location;
    std::string scheme = request.scheme, host = request.host, port = request.port, path;
    // Handles three forms of target: an absolute URL, an absolute path, or a path relative to the
    // current path's directory.
    size_t sep = target.find("://");
    if (sep != std::string::npos) {
        scheme = target.substr(0, sep);
        std::string rest = target.substr(sep + 3);
        size_t slash = rest.find('/');
        std::string authority = rest.substr(0, slash);
        path = slash == std::string::npos ? "/" : rest.substr(slash);
        // User information in a location is dropped: credentials never follow a redirect.
        size_t at = authority.rfind('@');
        if (at != std::string::npos) authority.erase(0, at + 1);
        size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        port = colon == std::string::npos ? "" : authority.substr(colon + 1);
    } else if (!target.empty() && target[0] == '/') {
        path = target;
    } else {
        // Relative to the directory of the current path.
        size_t lastSlash = request.path.rfind('/');
        // For example, path "/a/b/c" with target "d?x=1" gives "/a/b/d?x=1". This is later split
        // into path "/a/b/d" and query "x=1".
        path =
            (lastSlash == std::string::npos ? "/" : request.path.substr(0, lastSlash + 1)) + target;
    }
    // Checked before any field changes, so a refused redirect leaves the request as it was.
    if (asciiLower(request.scheme) == "https" && asciiLower(scheme) != "https") {
        response.error = "refused a redirect from https to " + redactUrl(target);
        return false;
    }
    // Compares against the request's current origin. Authorization headers and user info survive
    // only a redirect within one scheme, host and port.
    if (!sameOrigin(request, scheme, host, port)) {
        request.headers.erase("Authorization");
        request.headers.erase("Proxy-Authorization");
        request.user.clear();
        request.password.clear();
    }
    request.scheme = scheme;
    request.host = host;
    request.port = port;
    // The target's own query replaces the old one.
    size_t question = path.find('?');
    request.query = question == std::string::npos ? "" : path.substr(question + 1);
    request.path = question == std::string::npos ? path : path.substr(0, question);
    return true;
}

void BasicAuth::sign(HTTPRequest& request) {
    const char* name = proxy_ ? "Proxy-Authorization" : "Authorization";
    // A header that is already set, by the caller or by an earlier attempt, is kept.
    if (request.headers.count(name)) return;
    std::string credentials = request.user + ":" + request.password;
    request.headers[name] = "Basic " + base64Encode(credentials.data(), credentials.size(), true);
}

bool isSecretHeader(const std::string& name) {
    std::string n = asciiLower(name);
    // Any name containing "token", such as "x-security-token", counts as secret.
    return n == "authorization" || n == "proxy-authorization" || n == "cookie" ||
           n == "set-cookie" || n.find("token") != std::string::npos;
}

std::string formatExchange(const HTTPRequest& request, const HTTPResponse& response) {
    std::string out = "Request " + request.method + " " + request.displayUrl() + "\n";
    for (const auto& [name, value] : request.headers)
        out += name + ": " + (isSecretHeader(name) ? "***" : value) + "\n";
    out += "Response " + std::to_string(response.status) + " " + response.reason + "\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + (isSecretHeader(name) ? "***" : value) + "\n";
    // URLs in the failure text pass through redactUrlsIn before they reach the log.
    if (!response.error.empty()) out += "Failure: " + redactUrlsIn(response.error) + "\n";
    if (!response.content.empty()) {
        out += "\n" + response.content.substr(0, kDumpContentLimit);
        // For example, 5000 bytes of content show the first 4096 followed by "[904 more bytes]".
        if (response.content.size() > kDumpContentLimit)
            out += "\n[" + std::to_string(response.content.size() - kDumpContentLimit) +
                   " more bytes]";
        out += "\n";
    }
    return out;
}

void dumpExchange(const HTTPRequest& request, const HTTPResponse& response) {
    static const Logger logger("HTTP");
    std::string text = formatExchange(request, response);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // The logger cuts lines at 1 KiB: long lines go out in pieces.
        for (size_t p = pos; p < end || p == pos; p += 900) {
            logger.log(Logger::kWarn, "%.*s", int(std::min<size_t>(900, end - p)),
                       text.c_str() + p);
            if (end - p <= 900) break;
        }
        // Steps past the '\n'. After the last line, pos moves beyond the end and the loop stops.
        pos = end + 1;
    }
}
