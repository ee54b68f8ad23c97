// What the two object-store signers share: a consistent set of keys, the INI reader of the
// AWS files, queries of a cloud's instance-metadata service with short limits, expiry
// times, and the check that keeps signed requests inside the store's domain.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/HttpMessage.h"

// One set of keys, taken together so that a signer never mixes old and new parts.
struct StoreKeys {
    std::string id;
    std::string secret;
    std::string token;
};

// The keys of a credentials record, replaced as one while signers read them, and the
// bookkeeping of their refresh (one refresh at a time, under refreshLock_).
class CredentialRecord {
public:
    // The current keys, taken as one.
    StoreKeys keys() const;

protected:
    void setKeys(StoreKeys keys);
    // For keys of a metadata service, with refreshLock_ held: runs fetch (given the stamp;
    // 0 read, 1 nothing due, -1 failed) when the keys are within 300 s of their expiry, and
    // after a failure, or after keys that came already near their end, not again for a
    // pause. True while the keys held are usable.
    bool refreshFromMetadata(const std::function<int(int64_t*)>& fetch);

    mutable std::mutex keyLock_;
    std::mutex refreshLock_;
    StoreKeys keys_;
    // Modification time of the credentials file read, or expiry of metadata keys.
    int64_t stamp_ = 0;
    int64_t nextFetch_ = 0;
};

// The process-wide record of a kind, built with every source on first use; a build that
// throws publishes nothing, so the next call tries again.
template <class Record>
Record& processRecord() {
    static std::mutex lock;
    static std::unique_ptr<Record> published;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (published) return *published;
    }
    auto made = std::make_unique<Record>(-1);
    std::lock_guard<std::mutex> guard(lock);
    if (!published) published = std::move(made);
    return *published;
}

// Sources a credentials record may use.
enum CredentialSource { FromMetadata = 1, FromFiles = 2, FromEnvironment = 4 };

// Seconds before expiry from which metadata keys are fetched again, and the least age of a
// credentials file's modification before the file is looked at again.
constexpr int64_t kCredentialRefreshSeconds = 300;
// After a failed metadata query the service is left alone for this long.
constexpr int64_t kMetadataRetrySeconds = 10;

// Reads one section of an INI-style file (AWS config and credentials) into map. With a
// stamp, nothing is read while now <= *stamp + 300 or while the file's modification time
// is not later than *stamp (result 1); else the stamp takes the modification time. 0 = read
// (also when the section is absent), -1 = the file cannot be read or a key line has no
// separator; error then names the file and line.
int readIniSection(const std::string& path, const std::string& section,
                   std::map<std::string, std::string>& map, int64_t* stamp = nullptr,
                   std::string* error = nullptr);

// An expiry time "2024-05-01T12:00:00Z" (fractions of a second and an offset allowed) or
// "20240501T120000Z" in seconds since the epoch; -1 for any other text.
int64_t parseExpiration(const std::string& text);

// The home directory: HOME when the environment is a source and it is set, else the
// effective user's from the password database; empty when neither is known.
std::string homeDirectory(int sources);

// The modification time of a file in seconds, or -1.
int64_t fileModificationTime(const std::string& path);

// A GET or PUT to a metadata service at host ("host" or "host:port"; port 80 by default; never through a proxy), with a 1 s
// connect and 3 s total limit. True with the body on status 200; false otherwise, with the
// status (0 when nothing answered) in *status.
bool metadataRequest(const std::string& host, const std::string& method, const std::string& path,
                     const std::map<std::string, std::string>& headers, std::string& body,
                     int* status = nullptr);

// True for a text made only of letters, digits, '-' and '.' (no blank, no line break): the
// only text a response may put into a signed request's host or region.
bool isHostText(const std::string& text);

// Lets a signed request follow a redirect only to an https host inside the store's domain
// (the suffix, e.g. ".amazonaws.com"); a redirect elsewhere would hand the keys to another
// party. False with the refused target named in response.error.
bool storeRedirect(HTTPRequest& request, HTTPResponse& response, const std::string& domainSuffix);
