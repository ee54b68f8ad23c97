#include "base/Url.h"

bool parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query) {
    scheme.clear();
    host.clear();
    port.clear();
    user.clear();
    password.clear();
    path.clear();
    query.clear();
    std::string rest = url;
    size_t sep = rest.find("://");
    if (sep != std::string::npos) {
        scheme = rest.substr(0, sep);
        rest.erase(0, sep + 3);
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        path = rest.substr(slash);
        rest.erase(slash);
    }
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        user = rest.substr(0, at);
        rest.erase(0, at + 1);
        size_t colon = user.find(':');
        if (colon != std::string::npos) {
            password = user.substr(colon + 1);
            user.erase(colon);
        }
    }
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        port = rest.substr(colon + 1);
        rest.erase(colon);
    }
    host = rest;
    size_t question = path.find('?');
    if (question != std::string::npos) {
        query = path.substr(question + 1);
        path.erase(question);
    }
    return true;
}

UrlParts parseURL(const std::string& url) {
    UrlParts p;
    parseURL(url, p.scheme, p.host, p.port, p.user, p.password, p.path, p.query);
    return p;
}

std::string redactUrl(const std::string& url) { return redactUrlsIn(url); }

std::string redactUrlsIn(const std::string& text) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t sep = text.find("://", pos);
        if (sep == std::string::npos) break;
        size_t authority = sep + 3;
        // The user information ends at the first '@' before any '/', blank or line end.
        size_t end = text.find_first_of("/@ \t\r\n?#", authority);
        if (end == std::string::npos || text[end] != '@') {
            out.append(text, pos, authority - pos);
            pos = authority;
            continue;
        }
        size_t colon = text.find(':', authority);
        if (colon == std::string::npos || colon > end) {
            out.append(text, pos, end - pos);
            pos = end;
            continue;
        }
        out.append(text, pos, colon + 1 - pos);
        out += "***";
        pos = end;
    }
    out.append(text, pos, std::string::npos);
    return out;
}
