// Request signing for OSS-compatible stores ("OSS " header signature, HMAC-SHA1): the
// per-handle signer and the process-wide credentials record (JSON profile file or the
// ECS RAM role of the instance) with its refresh.
#pragma once

#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "base/HttpMessage.h"
#include "base/StoreCredentials.h"

// The store's domain: a bucket name goes to bucket.<service>-<region>.aliyuncs.com.
extern const char kOssDomainSuffix[];
// The ECS metadata service.
extern const char kOssMetadataEndpoint[];

// The string to sign of a request whose Date, Host and headers are final.
std::string ossStringToSign(const HTTPRequest& request, const std::string& bucket);

// Signs the request at the given time: Date (C locale), Content-MD5 for a body, the token,
// Host (completing a bucket name into its virtual host) and Authorization.
void signOss(HTTPRequest& request, const std::string& service, const std::string& region,
             const StoreKeys& keys, time_t now);

// Reads the profile (the file's "current" one when profile is empty) of a JSON profile
// file into map. Stamp rule and results as readIniSection; error names the file.
int readAliyunProfile(const std::string& path, const std::string& profile,
                      std::map<std::string, std::string>& map, int64_t* stamp = nullptr,
                      std::string* error = nullptr);

// The keys of a RAM role (the instance's own when role is empty) from the metadata service.
int fetchRamRoleCredentials(StoreKeys& keys, const std::string& role, int64_t* stamp = nullptr,
                            const std::string& endpoint = kOssMetadataEndpoint);

class AliyunCredentials : public CredentialRecord {
public:
    explicit AliyunCredentials(int sources, const std::string* profile = nullptr,
                               const std::string& metadataEndpoint = kOssMetadataEndpoint);
    AliyunCredentials(const AliyunCredentials&) = delete;
    AliyunCredentials& operator=(const AliyunCredentials&) = delete;

    static AliyunCredentials& instance();
    bool refresh();
    const std::string& region() const { return region_; }
    const std::string& configPath() const { return configPath_; }

private:
    std::string region_;
    std::string configPath_;
    std::string profile_;
    std::string ramRole_;
    std::string metadataEndpoint_;
    int sources_;
};

class AliyunAuth : public HTTPAuth {
public:
    AliyunAuth(AliyunCredentials& credentials, const std::string& service)
        : credentials_(&credentials), service_(service) {}
    void sign(HTTPRequest& request) override;
    // Follows a location only inside the store's domain over https.
    bool redirect(HTTPRequest& request, HTTPResponse& response) override;

    AliyunCredentials& credentials() const { return *credentials_; }
    const std::string& service() const { return service_; }

private:
    AliyunCredentials* credentials_;
    std::string service_;
};
