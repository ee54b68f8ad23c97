/*
 * Signs OSS requests and finds the credentials to sign them with. signOss fills the Date,
 * Content-MD5 and token headers, settles the bucket and host, and then signs the text from
 * ossStringToSign with HMAC-SHA1. AliyunCredentials chooses at construction between keys from a
 * JSON profile file and role keys fetched from the instance metadata service, and records the
 * source in configPath_. refresh later rereads that source under refreshLock_, and AliyunAuth
 * refreshes before each signature.
 */
#include "base/OssSigner.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/Exception.h"
#include "base/HashMac.h"
#include "base/HttpConnection.h"
#include "base/PercentEncoding.h"
#include "base/TextFields.h"
#include "base/TextParse.h"
#include "base/TextUtil.h"

const char kOssDomainSuffix[] = ".aliyuncs.com";
const char kOssMetadataEndpoint[] = "100.100.100.200";

namespace {

std::string valueOf(const std::map<std::string, std::string>& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

// The HTTP date in English whatever the process locale.
std::string httpDate(time_t t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm p{};
    gmtime_r(&t, &p);
    char text[64];
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[p.tm_wday], p.tm_mday,
             kMonths[p.tm_mon], p.tm_year + 1900, p.tm_hour, p.tm_min, p.tm_sec);
    return text;
}

}  // namespace

// Builds lines for the method, Content-MD5, Content-Type and Date (each empty when absent), then
// one line per header whose lower-cased name starts with "x-oss-", then the resource.
std::string ossStringToSign(const HTTPRequest& request, const std::string& bucket) {
    auto header = [&](const char* name) {
        auto it = request.headers.find(name);
        return it == request.headers.end() ? std::string() : it->second;
    };
    std::string text = request.method + "\n" + header("Content-MD5") + "\n" +
                       header("Content-Type") + "\n" + header("Date") + "\n";
    for (const auto& [name, value] : request.headers) {
        std::string lower = asciiLower(name);
        if (startsWith(lower, "x-oss-")) text += lower + ":" + value + "\n";
    }
    // The resource names the object by its key, not by the encoded request target.
    text += "/" + bucket + percentDecode(request.path);
    if (!request.query.empty()) {
        std::map<std::string, std::string> pairs;
        // Query pairs are written out again in key order through the map, so "b=2&a=1" is signed
        // as "?a=1&b=2".
        parseKeyValuePairs(request.query, pairs, '&', '=');
        char sep = '?';
        for (const auto& [k, v] : pairs) {
            text += sep + k + "=" + v;
            sep = '&';
        }
    }
    return text;
}

void signOss(HTTPRequest& request, const std::string& service, const std::string& region,
             const StoreKeys& keys, time_t now) {
    // Date enters the signed text, so it must be set before signing. httpDate keeps it in English
    // whatever the process locale.
    request.headers["Date"] = httpDate(now);
    if (!request.body.empty()) {
        request.headers["Content-MD5"] = md5Base64(request.body);
    } else {
        // With no body, both headers are removed so that their signed lines are empty and match
        // what is sent.
        request.headers.erase("Content-MD5");
        request.headers.erase("Content-Type");
    }
    if (!keys.token.empty())
        request.headers["X-OSS-Security-Token"] = keys.token;
    else
        request.headers.erase("X-OSS-Security-Token");
    // The method is upper-cased here because it is both sent and signed, and the two must match.
    for (char& c : request.method) c = char(toupper(static_cast<unsigned char>(c)));
    std::string bucket;
    // A host already ending in the OSS suffix names the bucket in its first label. Otherwise host
    // is taken as the bucket and extended: "bk" with service "oss" and region "r1" becomes
    // "bk.oss-r1" followed by the suffix.
    if (endsWith(request.host, kOssDomainSuffix)) {
        bucket = request.host.substr(0, request.host.find('.'));
    } else {
        bucket = request.host;
        request.host += "." + service + "-" + region + kOssDomainSuffix;
    }
    // An empty path is sent as "/" and signed as the resource "/bucket/".
    if (request.path.empty()) request.path = "/";
    request.headers["Host"] = request.host;
    request.headers["Authorization"] =
        "OSS " + keys.id + ":" + hmacSha1Base64(keys.secret, ossStringToSign(request, bucket));
}

// Returns 0 with the profile's string fields copied into map, 1 when stamp is given and the file
// need not be read, and -1 with error set on failure. With stamp, nothing is checked until
// kCredentialRefreshSeconds after the stored time, and an unchanged modification time returns 1.
// The stamp moves forward before parsing, so a file that fails to parse is read again only after
// it changes.
int readAliyunProfile(const std::string& path, const std::string& profile,
                      std::map<std::string, std::string>& map, int64_t* stamp,
                      std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return -1;
    };
    if (stamp) {
        if (int64_t(time(nullptr)) <= *stamp + kCredentialRefreshSeconds) return 1;
        int64_t modified = fileModificationTime(path);
        if (modified < 0) return fail("cannot read the file's status");
        if (modified <= *stamp) return 1;
        *stamp = modified;
    }
    std::ifstream in(path);
    if (!in) return fail("cannot open the file");
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return fail("not a JSON object");
    std::string wanted = profile;
    // An empty profile means the one named by the file's "current" key.
    if (wanted.empty()) {
        auto current = json.find("current");
        if (current == json.end() || !current->is_string()) return fail("no \"current\" profile");
        wanted = current->get<std::string>();
    }
    auto profiles = json.find("profiles");
    if (profiles == json.end() || !(profiles->is_array() || profiles->is_object()))
        return fail("no \"profiles\"");
    // profiles may be an array or an object. The first object entry whose "name" matches is used,
    // and its fields that are not strings are skipped.
    for (const auto& entry : *profiles) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string() || name->get<std::string>() != wanted)
            continue;
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            if (it.value().is_string()) map[it.key()] = it.value().get<std::string>();
        }
        return 0;
    }
    return fail("no profile named \"" + wanted + "\"");
}

// Here stamp holds the keys' expiry time. Returns 1 while that expiry is at least
// kCredentialRefreshSeconds away, 0 after fetching new keys, and -1 on any failure. keys changes
// only when every field was read.
int fetchRamRoleCredentials(StoreKeys& keys, const std::string& role, int64_t* stamp,
                            const std::string& endpoint) {
    if (stamp && *stamp >= int64_t(time(nullptr)) + kCredentialRefreshSeconds) return 1;
    std::string path = "/latest/meta-data/ram/security-credentials/";
    std::string name = role, document;
    // With no role given, the reply from the base path names the role, and that reply is trimmed.
    if (name.empty()) {
        if (!metadataRequest(endpoint, "GET", path, {}, name)) return -1;
        name = std::string(trimSpace(name));
    }
    // A name holding '/', '?', '#' or a space would change the requested path, so it is refused.
    if (name.empty() || name.find_first_of("/?# ") != std::string::npos) return -1;
    if (!metadataRequest(endpoint, "GET", path + name, {}, document)) return -1;
    nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return -1;
    auto text = [&](const char* key, std::string& out) {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    std::string code, expiration;
    if (!text("Code", code) || code != "Success") return -1;
    // Expiration may be absent, but when present it must be a string. The stamp moves only when it
    // parses to a non-negative time.
    if (json.contains("Expiration") && !text("Expiration", expiration)) return -1;
    StoreKeys read;
    if (!text("AccessKeyId", read.id) || !text("AccessKeySecret", read.secret) ||
        !text("SecurityToken", read.token))
        return -1;
    if (stamp && !expiration.empty()) {
        int64_t expiry = parseExpiration(expiration);
        if (expiry >= 0) *stamp = expiry;
    }
    keys = std::move(read);
    return 0;
}

// The profile name comes from the argument, or else from ALI_PROFILE when environment use is
// allowed. A profile file is read when file use is allowed, and the metadata service is used in
// role mode. Throws when the result has no key id or secret.
AliyunCredentials::AliyunCredentials(int sources, const std::string* profile,
                                     const std::string& metadataEndpoint)
    : metadataEndpoint_(metadataEndpoint), sources_(sources) {
    if (profile) {
        profile_ = *profile;
    } else if ((sources & FromEnvironment) && getenv("ALI_PROFILE")) {
        profile_ = getenv("ALI_PROFILE");
    }
    std::map<std::string, std::string> map;
    const std::string home = homeDirectory(sources);
    if ((sources & FromFiles) && !home.empty()) {
        configPath_ = home + "/.aliyun/config.json";
        if (readAliyunProfile(configPath_, profile_, map) != 0)
            configPath_.clear();
        else
            stamp_ = fileModificationTime(configPath_);
    }
    // When no profile could be read, role mode is assumed.
    const std::string mode = map.empty() ? "EcsRamRole" : valueOf(map, "mode");
    if (mode == "AK" || mode == "StsToken") {
        keys_ = StoreKeys{valueOf(map, "access_key_id"), valueOf(map, "access_key_secret"),
                          valueOf(map, "sts_token")};
        region_ = valueOf(map, "region_id");
    } else if (mode == "EcsRamRole") {
        ramRole_ = valueOf(map, "ram_role_name");
        region_ = valueOf(map, "region_id");
        // configPath_ ends up as the profile path for file keys, "." for metadata keys, or empty
        // when nothing can be refreshed. stamp_ means an expiry in the metadata case, so it is
        // reset here from the file's modification time.
        configPath_.clear();
        stamp_ = 0;
        if (sources & FromMetadata) {
            if (fetchRamRoleCredentials(keys_, ramRole_, &stamp_, metadataEndpoint_) == 0)
                configPath_ = ".";
            else
                nextFetch_ = int64_t(time(nullptr)) + kMetadataRetrySeconds;
        }
    } else {
        throw RuntimeError("Unsupported auth mode " + mode);
    }
    if (keys_.id.empty() || keys_.secret.empty())
        throw RuntimeError("No aliyun credential configured");
    // The region is asked of the metadata service only when the keys came from it.
    if (region_.empty() && (sources & FromMetadata) && configPath_ == ".") {
        std::string region;
        if (metadataRequest(metadataEndpoint_, "GET", "/latest/meta-data/region-id", {}, region)) {
            region = std::string(trimSpace(region));
            if (isHostText(region)) region_ = region;
        }
    }
    if (region_.empty()) region_ = "cn-hangzhou";
    // The suffix is added in role mode wherever the region came from. "r1" becomes "r1-internal",
    // which signOss then puts into the host.
    if (mode == "EcsRamRole") region_ += "-internal";
}

bool AliyunCredentials::refresh() {
    // An empty configPath_ means fixed keys, so there is nothing to refresh.
    if (configPath_.empty()) return true;
    // Only one caller at a time rereads the source and updates stamp_.
    std::lock_guard<std::mutex> one(refreshLock_);
    if (configPath_ == ".") {
        return refreshFromMetadata([&](int64_t* stamp) {
            StoreKeys fresh;
            int rc = fetchRamRoleCredentials(fresh, ramRole_, stamp, metadataEndpoint_);
            if (rc == 0) setKeys(std::move(fresh));
            return rc;
        });
    }
    std::map<std::string, std::string> map;
    int rc = readAliyunProfile(configPath_, profile_, map, &stamp_);
    if (rc < 0) return false;
    // 1 means the file is not due or has not changed, so the current keys stay.
    if (rc == 1) return true;
    const std::string mode = valueOf(map, "mode");
    // A profile whose mode changed after start-up counts as a failure, and the old keys are kept.
    if (mode != "AK" && mode != "StsToken") return false;
    setKeys(StoreKeys{valueOf(map, "access_key_id"), valueOf(map, "access_key_secret"),
                      valueOf(map, "sts_token")});
    return true;
}

AliyunCredentials& AliyunCredentials::instance() { return processRecord<AliyunCredentials>(); }

void AliyunAuth::sign(HTTPRequest& request) {
    // The result of refresh is not checked, so signing goes ahead with whatever keys are held.
    credentials_->refresh();
    signOss(request, service_, credentials_->region(), credentials_->keys(), time(nullptr));
}

bool AliyunAuth::redirect(HTTPRequest& request, HTTPResponse& response) {
    return storeRedirect(request, response, kOssDomainSuffix);
}
