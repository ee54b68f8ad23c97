/*
 * Signs S3-style requests with AWS Signature Version 4 and gathers the keys that sign them.
 * signSigV4 builds the canonical request from the method, path, query, the Host, Content-Type and
 * x-amz-* headers and the body hash, derives the day's signing key by chained HMACs, and writes
 * Authorization. AWSCredentials reads the config file, then the credentials file, then instance
 * metadata, then the environment, calling setKeys for each source found, and records in
 * credentialsPath_ where refresh() looks again. AWSAuth::sign refreshes those keys before every
 * signature, and redirect adopts a region or endpoint named by the store before storeRedirect
 * runs.
 */
#include "base/AwsSigner.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "base/HashMac.h"
#include "base/HttpConnection.h"
#include "base/TextFields.h"
#include "base/TextParse.h"

const char kAwsDomainSuffix[] = ".amazonaws.com";
const char kAwsMetadataEndpoint[] = "169.254.169.254";

namespace {

// Reads a variable only when FromEnvironment is among the sources, so a record built without that
// bit ignores AWS_PROFILE, the file overrides and the key variables alike.
const char* env(const char* name, int sources) {
    return (sources & FromEnvironment) ? getenv(name) : nullptr;
}

// A missing key yields empty text, so absent fields read the same as empty ones.
std::string valueOf(const std::map<std::string, std::string>& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

// Formats in UTC as SigV4 requires: with t = 0 and "%Y%m%dT%H%M%SZ" the text is 19700101T000000Z,
// and its first 8 characters are the day.
std::string formatUtc(time_t t, const char* format) {
    tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    strftime(text, sizeof text, format, &parts);
    return text;
}

}  // namespace

void signSigV4(HTTPRequest& request, const std::string& service, const std::string& region,
               const StoreKeys& keys, time_t now) {
    const std::string date = formatUtc(now, "%Y%m%dT%H%M%SZ");
    const std::string day = date.substr(0, 8);
    // The body hash goes into a header and also ends the canonical request, so the two always
    // agree.
    const std::string payloadHash = toHexLower(sha256Digest(request.body));
    request.headers["X-Amz-Date"] = date;
    request.headers["X-Amz-Content-SHA256"] = payloadHash;
    // A token header left from an earlier signature of the same request is dropped when the
    // current keys carry none; otherwise it would still be signed as an x-amz-* header.
    if (!keys.token.empty())
        request.headers["X-Amz-Security-Token"] = keys.token;
    else
        request.headers.erase("X-Amz-Security-Token");
    // Upper-cased in place so the method sent is the one signed.
    for (char& c : request.method) c = char(toupper(static_cast<unsigned char>(c)));
    // A host outside the AWS domain is taken as a bucket name: with service s3 and region
    // eu-west-1, host mybucket becomes mybucket.s3.eu-west-1.amazonaws.com.
    if (!endsWith(request.host, kAwsDomainSuffix))
        request.host += "." + service + "." + region + kAwsDomainSuffix;
    request.headers["Host"] = request.host;

    // std::map keeps the lowercased names sorted, the order the canonical request needs; values
    // lose surrounding blanks.
    std::map<std::string, std::string> signedHeaders;
    for (const auto& [name, value] : request.headers) {
        std::string lower = asciiLower(name);
        if (lower == "host" || lower == "content-type" || startsWith(lower, "x-amz-"))
            signedHeaders[lower] = trimBlanks(value);
    }
    std::string names;
    std::vector<std::string> canonical{request.method, request.path, request.query};
    for (const auto& [name, value] : signedHeaders) {
        canonical.push_back(name + ":" + value);
        // Gives for example content-type;host;x-amz-content-sha256;x-amz-date, with no leading
        // separator.
        names += (names.empty() ? "" : ";") + name;
    }
    canonical.push_back("");
    canonical.push_back(names);
    canonical.push_back(payloadHash);

    // The scope reads <day>/<region>/<service>/aws4_request and appears both in the string to sign
    // and in the Credential field.
    const std::string scope = day + "/" + region + "/" + service + "/aws4_request";
    // Derived again for every attempt: the day may have changed.
    std::string key = hmacSha256("AWS4" + keys.secret, day);
    // Each HMAC keys the next (day, region, service, then the fixed terminator), so the key signs
    // only within this scope.
    key = hmacSha256(key, region);
    key = hmacSha256(key, service);
    key = hmacSha256(key, "aws4_request");
    // The string to sign is the algorithm, timestamp, scope and the hex hash of the canonical
    // lines; its hex HMAC under the derived key is the signature.
    const std::string signature = toHexLower(hmacSha256Lines(
        key, {"AWS4-HMAC-SHA256", date, scope, toHexLower(sha256DigestLines(canonical))}));
    request.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + keys.id + "/" + scope +
                                       ", SignedHeaders=" + names + ", Signature=" + signature;
}

int fetchInstanceCredentials(std::map<std::string, std::string>& map, int64_t* stamp,
                             const std::string& endpoint) {
    // Returns 1 with no network call while the stamp is at least the refresh margin ahead of now,
    // so the caller keeps its keys.
    if (stamp && *stamp >= int64_t(time(nullptr)) + kCredentialRefreshSeconds) return 1;
    std::map<std::string, std::string> headers;
    std::string token;
    int status = 0;
    // IMDSv2: the PUT returns a session token sent on the later GETs. A 403, 404 or 405 means the
    // token form is refused or absent, so the GETs go out without it.
    if (metadataRequest(endpoint, "PUT", "/latest/api/token",
                        {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}, token, &status)) {
        headers["X-aws-ec2-metadata-token"] = token;
    } else if (status != 403 && status != 404 && status != 405) {
        // Nothing answered, or the service failed: the plain form would not fare better.
        return -1;
    }
    const std::string base = "/latest/meta-data/iam/security-credentials/";
    std::string role, document;
    // The listing under base names the instance's role.
    if (!metadataRequest(endpoint, "GET", base, headers, role)) return -1;
    role = std::string(trimSpace(role));
    // The role is appended to the path, so a name holding /, ?, # or a space is refused rather
    // than requested.
    if (role.empty() || role.find_first_of("/?# ") != std::string::npos) return -1;
    if (!metadataRequest(endpoint, "GET", base + role, headers, document)) return -1;
    // With exceptions off, bad JSON becomes a discarded value instead of throwing.
    nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return -1;
    std::map<std::string, std::string> read;
    // Only string members are kept; numbers and nested values are skipped.
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (it.value().is_string()) read[it.key()] = it.value().get<std::string>();
    }
    // On any failure, map and the stamp are left as they were.
    if (valueOf(read, "Code") != "Success") return -1;
    if (stamp) {
        // A negative result means Expiration was missing or unreadable; the stamp then keeps its
        // old value.
        int64_t expiry = parseExpiration(valueOf(read, "Expiration"));
        if (expiry >= 0) *stamp = expiry;
    }
    // Merged into map: same-named entries are overwritten and the caller's other entries stay.
    for (auto& [k, v] : read) map[k] = v;
    return 0;
}

// The profile is the argument, else AWS_PROFILE, else default. The config file names its section
// "profile <name>" while the credentials file uses the bare name, so profile dev reads [profile
// dev] and [dev].
AWSCredentials::AWSCredentials(int sources, const std::string* profile,
                               const std::string& metadataEndpoint)
    : metadataEndpoint_(metadataEndpoint), sources_(sources) {
    std::string name;
    if (profile) {
        name = *profile;
    } else if (const char* p = env("AWS_PROFILE", sources)) {
        name = p;
    }
    profile_ = name.empty() ? "default" : name;
    configSection_ = name.empty() ? "default" : "profile " + name;
    const std::string home = homeDirectory(sources);
    std::map<std::string, std::string> map;

    // A file named by an environment variable must be readable or construction throws; a default
    // file under the home directory is optional, and its path is cleared when it cannot be read.
    if (sources & FromFiles) {
        std::string error;
        if (const char* path = env("AWS_CONFIG_FILE", sources)) {
            configPath_ = path;
            if (readIniSection(configPath_, configSection_, map, nullptr, &error) != 0)
                throw RuntimeError("Failed to load from AWS_CONFIG_FILE " + configPath_ + ": " +
                                   error);
        } else if (!home.empty()) {
            configPath_ = home + "/.aws/config";
            if (readIniSection(configPath_, configSection_, map) != 0) configPath_.clear();
        }
        if (!map.empty()) {
            setKeysFrom(map, "aws_access_key_id", "aws_secret_access_key", "aws_session_token");
            region_ = valueOf(map, "region");
        }
        map.clear();
        if (const char* path = env("AWS_SHARED_CREDENTIALS_FILE", sources)) {
            credentialsPath_ = path;
            if (readIniSection(credentialsPath_, profile_, map, nullptr, &error) != 0)
                throw RuntimeError("Failed to load from AWS_SHARED_CREDENTIALS_FILE " +
                                   credentialsPath_ + ": " + error);
            // Kept for the later readIniSection calls in refresh().
            stamp_ = fileModificationTime(credentialsPath_);
        } else if (!home.empty()) {
            credentialsPath_ = home + "/.aws/credentials";
            if (readIniSection(credentialsPath_, profile_, map) != 0)
                credentialsPath_.clear();
            else
                stamp_ = fileModificationTime(credentialsPath_);
        }
        if (!map.empty())
            setKeysFrom(map, "aws_access_key_id", "aws_secret_access_key", "aws_session_token");
    }

    const char* envId = env("AWS_ACCESS_KEY_ID", sources);
    const char* envSecret = env("AWS_SECRET_ACCESS_KEY", sources);
    // Exactly one of the two set is an error; with neither set, file or metadata keys are used.
    if (bool(envId) != bool(envSecret))
        throw RuntimeError(
            "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");

    // Keys in the environment make a metadata query needless (off the cloud it would only
    // wait for its time-out).
    if (credentialsPath_.empty() && !envId && (sources & FromMetadata)) {
        map.clear();
        // "." marks instance metadata as the source refresh() goes back to; a failure sets
        // nextFetch_ to when another metadata attempt may be made.
        if (fetchInstanceCredentials(map, &stamp_, metadataEndpoint_) == 0) {
            credentialsPath_ = ".";
            setKeysFrom(map, "AccessKeyId", "SecretAccessKey", "Token");
        } else {
            nextFetch_ = int64_t(time(nullptr)) + kMetadataRetrySeconds;
        }
    }
    // Environment keys replace any file keys, and clearing the path keeps refresh() from replacing
    // them later.
    if (envId) {
        const char* token = env("AWS_SESSION_TOKEN", sources);
        keys_ = StoreKeys{envId, envSecret, token ? token : ""};
        // Keys given for the run stay for the run.
        credentialsPath_.clear();
    }
    if (keys_.id.empty() || keys_.secret.empty())
        throw RuntimeError("No aws credential configured");

    if (const char* region = env("AWS_DEFAULT_REGION", sources)) region_ = region;
    // Only for metadata keys, the region comes from the availability zone with trailing non-digits
    // removed: us-east-1a becomes us-east-1.
    if (region_.empty() && credentialsPath_ == ".") {
        std::string zone;
        if (metadataRequest(metadataEndpoint_, "GET",
                            "/latest/meta-data/placement/availability-zone", {}, zone)) {
            zone = std::string(trimSpace(zone));
            while (!zone.empty() && !isdigit(static_cast<unsigned char>(zone.back())))
                zone.pop_back();
            if (isHostText(zone)) region_ = zone;
        }
    }
    if (region_.empty()) region_ = "us-east-1";
}

void AWSCredentials::setKeysFrom(const std::map<std::string, std::string>& map, const char* id,
                                 const char* secret, const char* token) {
    setKeys(StoreKeys{valueOf(map, id), valueOf(map, secret), valueOf(map, token)});
}

// An empty path means keys fixed for the run. The lock serialises refreshes among threads sharing
// the process record.
bool AWSCredentials::refresh() {
    if (credentialsPath_.empty()) return true;
    std::lock_guard<std::mutex> one(refreshLock_);
    std::map<std::string, std::string> map;
    if (credentialsPath_ == ".") {
        // The metadata fetch returns 1 while the keys are not yet near expiry, so no request is
        // made then.
        return refreshFromMetadata([&](int64_t* stamp) {
            int rc = fetchInstanceCredentials(map, stamp, metadataEndpoint_);
            if (rc == 0) setKeysFrom(map, "AccessKeyId", "SecretAccessKey", "Token");
            return rc;
        });
    }
    // A negative result fails and keeps the old keys; 0 with a non-empty section installs new
    // keys; any other result keeps the keys and reports success.
    int rc = readIniSection(credentialsPath_, profile_, map, &stamp_);
    if (rc < 0) return false;
    if (rc == 0 && !map.empty())
        setKeysFrom(map, "aws_access_key_id", "aws_secret_access_key", "aws_session_token");
    return true;
}

AWSCredentials& AWSCredentials::instance() { return processRecord<AWSCredentials>(); }

void AWSAuth::sign(HTTPRequest& request) {
    // The refresh result is not checked: when a read fails, the previous keys still sign.
    credentials_->refresh();
    signSigV4(request, service_, region_.empty() ? credentials_->region() : region_,
              credentials_->keys(), time(nullptr));
}

bool AWSAuth::redirect(HTTPRequest& request, HTTPResponse& response) {
    // The region must be a single host label. Cutting the host at ".<service>." leaves the bucket
    // name, so the next sign rebuilds it: mybucket.s3.us-east-1.amazonaws.com becomes mybucket,
    // then mybucket.s3.eu-west-1.amazonaws.com.
    if (const std::string* region = response.header("x-amz-bucket-region")) {
        if (!isHostText(*region) || region->find('.') != std::string::npos) {
            response.error = "refused the bucket region \"" +
                             std::string(isHostText(*region) ? *region : "?") +
                             "\" named by the store: not a host label";
            return false;
        }
        size_t cut = request.host.find("." + service_ + ".");
        if (cut != std::string::npos) request.host.erase(cut);
        region_ = *region;
    }
    size_t open = response.content.find("<Endpoint>");
    if (open != std::string::npos) {
        size_t close = response.content.find("</Endpoint>", open);
        if (close != std::string::npos) {
            // 10 is the length of "<Endpoint>". The named host must end in the AWS domain,
            // compared in lower case.
            std::string endpoint = response.content.substr(open + 10, close - open - 10);
            if (!isHostText(endpoint) || !endsWith(asciiLower(endpoint), kAwsDomainSuffix)) {
                response.error = "refused the endpoint \"" +
                                 std::string(isHostText(endpoint) ? endpoint : "?") +
                                 "\" named by the store: not a host in " + kAwsDomainSuffix;
                return false;
            }
            // This host already ends in the domain, so signSigV4 keeps it as it is.
            request.host = endpoint;
        }
    }
    return storeRedirect(request, response, kAwsDomainSuffix);
}
