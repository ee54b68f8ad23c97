/*
 * Helpers shared by the store signers: a locked key set with its metadata refresh schedule, an
 * INI-section reader gated by the file's modification time, expiry parsing, home-directory lookup,
 * short-limit metadata queries and the redirect check for signed requests. CredentialRecord keeps
 * its keys under keyLock_, so readers copy all three parts at once. refreshFromMetadata decides
 * from stamp_ and nextFetch_ whether to call the fetch, which writes stamp_ itself.
 */
#include "base/StoreCredentials.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "base/HttpClient.h"
#include "base/HttpConnection.h"
#include "base/TextFields.h"
#include "base/TextParse.h"
#include "base/Url.h"

namespace {

const char kWhite[] = " \t\n\v\f\r";

std::string trimWhite(const std::string& text) {
    size_t begin = text.find_first_not_of(kWhite);
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(kWhite) - begin + 1);
}

// Reads "YYYY MM DD hh mm ss" as UTC from digits at the given offsets.
int64_t utcSeconds(const std::string& t, const size_t (&at)[6]) {
    static const int kLen[6] = {4, 2, 2, 2, 2, 2};
    int v[6];
    for (int i = 0; i < 6; ++i) {
        if (parseInteger(std::string_view(t).substr(at[i], size_t(kLen[i])), v[i]) != 0) return -1;
    }
    tm parts{};
    parts.tm_year = v[0] - 1900;
    parts.tm_mon = v[1] - 1;
    parts.tm_mday = v[2];
    parts.tm_hour = v[3];
    parts.tm_min = v[4];
    parts.tm_sec = v[5];
    // The ranges are checked because timegm would otherwise normalise, turning month 13 into
    // January of the next year; seconds up to 60 allow a leap second.
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60)
        return -1;
    return int64_t(timegm(&parts));
}

}  // namespace

StoreKeys CredentialRecord::keys() const {
    std::lock_guard<std::mutex> guard(keyLock_);
    // The keys are returned by value under the lock, so a signer never pairs an id from one
    // refresh with a secret from another.
    return keys_;
}

void CredentialRecord::setKeys(StoreKeys keys) {
    std::lock_guard<std::mutex> guard(keyLock_);
    keys_ = std::move(keys);
}

bool CredentialRecord::refreshFromMetadata(const std::function<int(int64_t*)>& fetch) {
    const int64_t now = int64_t(time(nullptr));
    // With now = 1000, a stamp_ of 1400 is at least 1300, so the keys are fresh and nothing is
    // fetched; a stamp_ of 1200 falls through to the pause check.
    if (stamp_ >= now + kCredentialRefreshSeconds) return true;
    // Inside a pause, the result only says whether the held keys have not yet expired.
    if (now < nextFetch_) return stamp_ > now;
    int rc = fetch(&stamp_);
    // A failure, or keys that expire within 300 s, sets a 10 s pause (now 1000 gives 1010); good
    // keys clear it to 0.
    nextFetch_ = rc < 0 || stamp_ < now + kCredentialRefreshSeconds ? now + kMetadataRetrySeconds : 0;
    return rc >= 0;
}

int64_t fileModificationTime(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtime);
}

int readIniSection(const std::string& path, const std::string& section,
                   std::map<std::string, std::string>& map, int64_t* stamp, std::string* error) {
    if (stamp) {
        // Example: a stamp of 5000 skips every call up to time 5300 without touching the file.
        if (int64_t(time(nullptr)) <= *stamp + kCredentialRefreshSeconds) return 1;
        int64_t modified = fileModificationTime(path);
        if (modified < 0) {
            if (error) *error = path + ": cannot read the file's status";
            return -1;
        }
        // The stamp advances to the file's time only when the file is newer, so the same contents
        // are not parsed twice.
        if (modified <= *stamp) return 1;
        *stamp = modified;
    }
    std::ifstream in(path);
    if (!in) {
        if (error) *error = path + ": cannot open the file";
        return -1;
    }
    bool inSection = false;
    std::string current;
    size_t indent = 0;
    size_t lineNumber = 0;
    // Whole lines: a session token may run to kilobytes.
    for (std::string raw; std::getline(in, raw);) {
        ++lineNumber;
        std::string line = trimWhite(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        // A new header ends any open key, so a continuation never crosses sections; an empty name
        // matches no section.
        if (line.front() == '[' && line.back() == ']') {
            std::string name = trimWhite(line.substr(1, line.size() - 2));
            inSection = !name.empty() && name == section;
            current.clear();
            continue;
        }
        // Lines outside the wanted section are skipped unchecked, so a malformed line elsewhere
        // does not fail the read.
        if (!inSection) continue;
        size_t lineIndent = raw.find_first_not_of(kWhite);
        // A line indented deeper than its key's line continues that key's value, joined with a
        // newline.
        if (!current.empty() && lineIndent > indent) {
            map[current] += "\n" + line;
            continue;
        }
        // The first ':' or '=' splits the line: "a = b=c" gives key "a" and value "b=c". A
        // repeated key keeps its last value.
        size_t sep = line.find_first_of(":=");
        if (sep == std::string::npos) {
            if (error)
                *error = path + ":" + std::to_string(lineNumber) +
                         ": a line of the section [" + section +
                         "] is neither a key with '=' or ':' nor a comment";
            return -1;
        }
        current = trimWhite(line.substr(0, sep));
        map[current] = trimWhite(line.substr(sep + 1));
        indent = lineIndent;
    }
    return 0;
}

int64_t parseExpiration(const std::string& text) {
    // 20240501T120000Z
    if (text.size() == 16 && text[8] == 'T' && text[15] == 'Z')
        return utcSeconds(text, {0, 4, 6, 9, 11, 13});
    // 2024-05-01T12:00:00Z, 2024-05-01T12:00:00.000Z, 2024-05-01T12:00:00+00:00
    if (text.size() >= 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
        text[13] == ':' && text[16] == ':') {
        int64_t t = utcSeconds(text, {0, 5, 8, 11, 14, 17});
        if (t < 0) return -1;
        size_t at = 19;
        if (text[at] == '.') {
            ++at;
            while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) ++at;
        }
        std::string zone = text.substr(at);
        if (zone == "Z") return t;
        if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
            int h, m;
            if (parseInteger(std::string_view(zone).substr(1, 2), h) != 0 ||
                parseInteger(std::string_view(zone).substr(4, 2), m) != 0)
                return -1;
            // The offset is local time minus UTC, so it is subtracted: 12:00:00+02:00 is 10:00
            // UTC, which is t - 7200.
            int64_t offset = int64_t(h) * 3600 + m * 60;
            return zone[0] == '+' ? t - offset : t + offset;
        }
    }
    return -1;
}

std::string homeDirectory(int sources) {
    if (sources & FromEnvironment) {
        if (const char* home = getenv("HOME")) return home;
    }
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    // Uses the reentrant lookup with a 4096-byte buffer; a failed call or a missing entry gives an
    // empty string.
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return std::string();
}

bool metadataRequest(const std::string& host, const std::string& method, const std::string& path,
                     const std::map<std::string, std::string>& headers, std::string& body,
                     int* status) {
    HTTPClient client;
    // Off the cloud nothing answers: an open must not wait minutes for that.
    client.connectTimeoutMs = 1000;
    client.ioTimeoutMs = 3000;
    client.initOpener();
    HTTPRequest request;
    request.method = method;
    request.scheme = "http";
    size_t colon = host.find(':');
    request.host = host.substr(0, colon);
    // "h:8080" gives host "h" and port "8080"; without a colon the port is left unset on the
    // request.
    if (colon != std::string::npos) request.port = host.substr(colon + 1);
    request.path = path;
    request.direct = 1;
    request.close = 1;
    request.headers = headers;
    request.maxContent = 1 << 20;
    HTTPResponse response;
    HTTPAuth plain;
    bool sent = client.perform(request, response, plain);
    // A status of 0 marks that nothing answered, so callers can tell an absent service from a
    // refusal.
    if (status) *status = sent ? response.status : 0;
    if (!sent || response.status != 200) return false;
    body = response.content;
    return true;
}

bool isHostText(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
    return true;
}

bool storeRedirect(HTTPRequest& request, HTTPResponse& response, const std::string& domainSuffix) {
    const std::string* location = response.header("location");
    // Only absolute locations are checked; a relative one stays on the current host and goes to
    // the plain redirect below.
    if (location && location->find("://") != std::string::npos) {
        UrlParts target = parseURL(*location);
        bool inStore = asciiLower(target.scheme) == "https" && isHostText(target.host) &&
                       endsWith(asciiLower(target.host), domainSuffix) && target.user.empty() &&
                       target.password.empty();
        if (!inStore) {
            response.error = "refused a redirect of a signed request to " + redactUrl(*location) +
                             " (only https hosts ending in " + domainSuffix + " are followed)";
            return false;
        }
    }
    HTTPAuth plain;
    return plain.redirect(request, response);
}
