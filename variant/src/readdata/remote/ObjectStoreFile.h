// Objects of S3- and OSS-compatible stores ("s3://bucket/key", "oss://bucket/key") as
// remote handles: the requests of an HTTPFile, signed per attempt by the handle's own
// signer with the process-wide credentials.
#pragma once

#include <memory>
#include <string>

#include "base/AwsSigner.h"
#include "base/OssSigner.h"
#include "readdata/remote/HTTPFile.h"

class S3File : public HTTPFile {
public:
    // Fails with ENOENT for a URL that is not "s3://bucket/key" (no port, user or query);
    // throws RuntimeError naming the URL when no credentials can be found.
    S3File(const std::string& url, const char* mode, HTTPClient& client = remoteHTTPClient(),
           AWSCredentials* credentials = nullptr);
    // Shares the credentials and keeps the region the source learnt from a redirect.
    std::unique_ptr<IOHandle> clone() override;
    const AWSAuth& signer() const { return auth_; }

private:
    S3File(CloneTag, const S3File& source);
    AWSAuth auth_;
};

class OSSFile : public HTTPFile {
public:
    OSSFile(const std::string& url, const char* mode, HTTPClient& client = remoteHTTPClient(),
            AliyunCredentials* credentials = nullptr);
    std::unique_ptr<IOHandle> clone() override;

private:
    OSSFile(CloneTag, const OSSFile& source);
    AliyunAuth auth_;
};

// The request of an object URL: the bucket as host, the key percent-encoded as path. Empty
// error when the URL has the form "<scheme>://bucket/key", else the reason.
std::string objectRequest(const std::string& url, const std::string& scheme,
                          HTTPRequest& request);
