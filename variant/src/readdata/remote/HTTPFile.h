// A remote object behind an http:// or https:// URL as a read-only, seekable, buffered
// byte stream: one HEAD at open for the length and modification time, then one ranged GET
// per 1 MiB buffer, over the process-wide client's kept-alive connections.
#pragma once

#include <memory>
#include <string>

#include "base/HttpClient.h"
#include "base/HttpMessage.h"
#include "readdata/io/BufferIOHandle.h"

class HTTPFile : public BufferIOHandle {
public:
    static constexpr size_t kBufferSize = 1 << 20;

    // Opens the URL with the given mode; check errorCode() afterwards: EROFS for a mode
    // opening for writing (nothing is sent), EINVAL for a malformed URL, EACCES for 403,
    // ENOENT for 404, EIO for anything else. The cause is noted for openErrorText.
    HTTPFile(const std::string& url, const char* mode, HTTPClient& client = remoteHTTPClient());

    // A reader of the same object and request (redirects included) that sends nothing.
    std::unique_ptr<IOHandle> clone() override;
    std::unique_ptr<IOHandle> openNew(const std::string& url, const char* mode) override;
    int close() override;
    // Never below 1 MiB: a smaller buffer would multiply the requests.
    int setBufferSize(size_t size) override;
    int64_t seek(int64_t offset, int whence) override;
    int flush() override;
    int64_t length() override { return objectSize_; }
    int64_t modifiedTime() override { return modifiedTime_; }
    int fill() override;

    // The request as it now stands (after redirects), for tests and diagnostics.
    const HTTPRequest& request() const { return request_; }

protected:
    // For the object-store handles: only the mode is checked (EROFS for writing); the
    // subclass builds the request, points signer_ at its own signer and calls stat.
    HTTPFile(const std::string& url, const char* mode, HTTPClient& client, bool);
    struct CloneTag {};
    HTTPFile(CloneTag, const HTTPFile& source);

    // The HEAD: length and modification time, or an error code with its cause noted.
    void stat(const std::string& url);
    void failOpen(const std::string& url, int err, const std::string& cause);

    HTTPAuth* signer_;
    HTTPRequest request_;

private:
    // The length from the Content-Range of a one-byte GET, for servers whose HEAD omits
    // Content-Length. Empty on success, else the cause.
    std::string probeLength();
    // Empty when the response carries exactly bytes [first, end) of the object.
    std::string checkRange(const HTTPResponse& response, int64_t first, int64_t end) const;

    HTTPClient* client_;
    int64_t objectSize_ = -1;
    int64_t modifiedTime_ = -1;
};
