// AWS Signature Version 4 for S3-compatible stores: the per-handle signer with its region
// redirect, and the process-wide credentials record (environment, shared config and
// credentials files, instance metadata) with its refresh.
#pragma once

#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "base/HttpMessage.h"
#include "base/StoreCredentials.h"

// The store's domain: a request to a bare bucket name goes to
// bucket.<service>.<region>.amazonaws.com.
extern const char kAwsDomainSuffix[];
// The instance-metadata service.
extern const char kAwsMetadataEndpoint[];

// Signs the request at the given time: sets X-Amz-Date, X-Amz-Content-SHA256, the token,
// Host (completing a bucket name into its virtual host) and Authorization. Signed are Host,
// Content-Type and x-amz-* headers only.
void signSigV4(HTTPRequest& request, const std::string& service, const std::string& region,
               const StoreKeys& keys, time_t now);

// Asks the instance-metadata service (IMDSv2 token first, plain requests only when the
// token is refused with 403, 404 or 405) for the role's keys. With a stamp: 1 while it is
// more than 300 s away; else the stamp becomes the keys' expiry when given. 0 = read.
int fetchInstanceCredentials(std::map<std::string, std::string>& map, int64_t* stamp = nullptr,
                             const std::string& endpoint = kAwsMetadataEndpoint);

class AWSCredentials : public CredentialRecord {
public:
    // Builds the keys from the sources (CredentialSource bits); throws RuntimeError with
    // the reason when none are found or a named file cannot be read.
    explicit AWSCredentials(int sources, const std::string* profile = nullptr,
                            const std::string& metadataEndpoint = kAwsMetadataEndpoint);
    AWSCredentials(const AWSCredentials&) = delete;
    AWSCredentials& operator=(const AWSCredentials&) = delete;

    // The process-wide record, built with every source on first use.
    static AWSCredentials& instance();

    // Takes renewed keys when the credentials file changed or metadata keys near their
    // expiry. False when the source could not be read (the old keys stay).
    bool refresh();

    const std::string& region() const { return region_; }
    // Where the keys come from, for tests and messages: a file path, "." for instance
    // metadata, empty for keys that never change.
    const std::string& credentialsPath() const { return credentialsPath_; }

private:
    void setKeysFrom(const std::map<std::string, std::string>& map, const char* id,
                     const char* secret, const char* token);

    std::string region_;
    std::string configPath_;
    std::string configSection_;
    std::string credentialsPath_;
    std::string profile_;
    std::string metadataEndpoint_;
    int sources_;
};

class AWSAuth : public HTTPAuth {
public:
    AWSAuth(AWSCredentials& credentials, const std::string& service)
        : credentials_(&credentials), service_(service) {}
    void sign(HTTPRequest& request) override;
    // Takes the bucket's region from x-amz-bucket-region, the host from <Endpoint>, and
    // follows a location only inside the store's domain over https.
    bool redirect(HTTPRequest& request, HTTPResponse& response) override;

    const std::string& regionOverride() const { return region_; }
    AWSCredentials& credentials() const { return *credentials_; }
    const std::string& service() const { return service_; }
    void setRegionOverride(const std::string& region) { region_ = region; }

private:
    AWSCredentials* credentials_;
    std::string service_;
    std::string region_;
};
