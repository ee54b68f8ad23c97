/*
 * Builds S3 and OSS handles on top of HTTPFile. Each constructor lets the protected base
 * constructor check only the mode, points signer_ at its own signer, turns the bucket URL into an
 * https request with objectRequest, and then runs the base stat. Credentials come from the caller
 * or the process-wide instance; a failure to find them is rethrown with the redacted URL. A clone
 * copies the signer and repoints signer_ at its own member.
 */
#include "readdata/remote/ObjectStoreFile.h"

#include <cerrno>

#include "base/Exception.h"
#include "base/PercentEncoding.h"
#include "base/Url.h"

namespace {

template <class Credentials>
Credentials& credentialsFor(const std::string& url, Credentials* given) {
    // Credentials passed by the caller are used as they are, and the process-wide instance is not
    // consulted.
    if (given) return *given;
    try {
        return Credentials::instance();
    } catch (const RuntimeError& e) {
        throw RuntimeError(redactUrl(url) + ": " + e.what());
    }
}

}  // namespace

std::string objectRequest(const std::string& url, const std::string& scheme,
                          HTTPRequest& request) {
    UrlParts parts = parseURL(url);
    // The rules are checked in order, and only the first one that fails is reported.
    if (parts.scheme != scheme) return "not a " + scheme + ":// URL";
    if (!parts.port.empty() || !parts.user.empty() || !parts.password.empty())
        return "a bucket URL has no port or user";
    if (!parts.query.empty()) return "a bucket URL has no query";
    if (!isHostText(parts.host)) return "no valid bucket name";
    if (parts.path.empty()) return "no object key after the bucket";
    request.method = "GET";
    // The request always goes over https with the bucket as host, whatever the URL scheme.
    request.scheme = "https";
    request.host = parts.host;
    request.path = percentEncodePath(parts.path);
    return std::string();
}

S3File::S3File(const std::string& url, const char* mode, HTTPClient& client,
               AWSCredentials* credentials)
    : HTTPFile(url, mode, client, true), auth_(credentialsFor(url, credentials), "s3") {
    // signer_ is set before anything else because stat signs its request through it.
    signer_ = &auth_;
    // A write mode has already failed with EROFS in the base constructor.
    if (errorCode()) return;
    std::string bad = objectRequest(url, "s3", request_);
    if (bad.empty())
        stat(url);
    else
        failOpen(url, ENOENT, bad);
}

S3File::S3File(CloneTag tag, const S3File& source) : HTTPFile(tag, source), auth_(source.auth_) {
    // The base copy still points at the source's signer, so it must be redirected to this clone's
    // own auth_.
    signer_ = &auth_;
}

std::unique_ptr<IOHandle> S3File::clone() {
    return std::unique_ptr<IOHandle>(new S3File(CloneTag{}, *this));
}

OSSFile::OSSFile(const std::string& url, const char* mode, HTTPClient& client,
                 AliyunCredentials* credentials)
    : HTTPFile(url, mode, client, true), auth_(credentialsFor(url, credentials), "oss") {
    signer_ = &auth_;
    if (errorCode()) return;
    std::string bad = objectRequest(url, "oss", request_);
    if (bad.empty())
        stat(url);
    else
        failOpen(url, ENOENT, bad);
}

OSSFile::OSSFile(CloneTag tag, const OSSFile& source) : HTTPFile(tag, source), auth_(source.auth_) {
    signer_ = &auth_;
}

std::unique_ptr<IOHandle> OSSFile::clone() {
    return std::unique_ptr<IOHandle>(new OSSFile(CloneTag{}, *this));
}
