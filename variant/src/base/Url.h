// Splitting a URL into the parts an HTTP request is built from, and showing a URL in
// messages without its password.
#pragma once

#include <string>

struct UrlParts {
    std::string scheme, host, port, user, password, path, query;
};

// Cuts "scheme://user:password@host:port/path?query" at its first "://", the first "/"
// after it, the first "@", the first ":" and the first "?" of the path. Any part may be
// missing (empty); nothing is decoded, folded or checked. Always true.
bool parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query);
UrlParts parseURL(const std::string& url);

// The URL with the password of its user information replaced by "***", for messages.
std::string redactUrl(const std::string& url);

// Every URL inside a text with its password hidden (the text after "://" up to "@" that
// holds a ':' before any '/').
std::string redactUrlsIn(const std::string& text);
