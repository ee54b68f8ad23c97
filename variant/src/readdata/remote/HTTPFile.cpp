/*
 * Reads an http(s) object as a read-only buffered stream. The constructor checks the URL and sends
 * a HEAD request, retried, to learn the length and modification time. When Content-Length is
 * missing, it falls back to a one-byte ranged GET. Each fill asks for the next buffer-sized range,
 * retries, and accepts the answer only if checkRange matches it to the range asked. request_ is
 * shared by every call: stat and probeLength change its method, Range header and maxContent, then
 * restore them. A clone copies the request, signer, size and time and sends nothing.
 */
#include "readdata/remote/HTTPFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/HttpWire.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "base/Url.h"
#include "readdata/remote/HttpDate.h"

namespace {

// Each HEAD and each ranged GET in fill is tried up to this many times. The one-byte length probe
// is tried once.
constexpr int kAttempts = 3;

const Logger& remoteLogger() {
    static const Logger logger("HTTPFile");
    return logger;
}

// The signer of plain http(s) objects: adds nothing, follows redirects generically.
HTTPAuth& plainSigner() {
    static HTTPAuth signer;
    return signer;
}

std::string statusText(const HTTPResponse& response) {
    // A transport error text takes precedence over the HTTP status.
    if (!response.error.empty()) return response.error;
    return "the server answered " + std::to_string(response.status) +
           (response.reason.empty() ? "" : " " + response.reason);
}

// A URL the client can send: a host, a decimal port when one is given, no line breaks.
std::string checkUrl(const HTTPRequest& r) {
    if (r.host.empty()) return "malformed URL: no host";
    if (!r.port.empty()) {
        unsigned port = 0;
        // The port must parse as a whole number from 1 to 65535.
        if (parseInteger(std::string_view(r.port), port) != 0 || port == 0 || port > 65535)
            return "malformed URL: bad port \"" + r.port + "\"";
    }
    std::string error;
    if (!checkRequestFields(r, error)) return "malformed URL: " + error;
    if (r.host.find_first_of(" \t") != std::string::npos) return "malformed URL: blank in the host";
    return std::string();
}

// "bytes first-last/total" -> its three numbers.
bool parseContentRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total) {
    if (!startsWith(text, "bytes ")) return false;
    std::string_view rest = std::string_view(text).substr(6);
    size_t dash = rest.find('-'), slash = rest.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return false;
    return parseInteger(rest.substr(0, dash), first) == 0 &&
           parseInteger(rest.substr(dash + 1, slash - dash - 1), last) == 0 &&
           parseInteger(rest.substr(slash + 1), total) == 0 && first >= 0 && last >= first;
}

}  // namespace

HTTPFile::HTTPFile(const std::string& url, const char* mode, HTTPClient& client)
    : BufferIOHandle(false, kBufferSize), signer_(&plainSigner()), client_(&client) {
    // A write mode fails before any request is built or sent.
    if (isWriteMode(mode)) {
        // Remote objects are read-only; nothing is sent.
        failOpen(url, EROFS, "remote URLs are read-only");
        return;
    }
    request_.initGet(url);
    std::string bad = checkUrl(request_);
    if (bad.empty())
        stat(url);
    else
        failOpen(url, EINVAL, bad);
}

HTTPFile::HTTPFile(const std::string& url, const char* mode, HTTPClient& client, bool)
    : BufferIOHandle(false, kBufferSize), signer_(&plainSigner()), client_(&client) {
    if (isWriteMode(mode)) failOpen(url, EROFS, "remote URLs are read-only");
}

HTTPFile::HTTPFile(CloneTag, const HTTPFile& source)
    : BufferIOHandle(false, kBufferSize),
      signer_(source.signer_),
      request_(source.request_),
      client_(source.client_),
      objectSize_(source.objectSize_),
      modifiedTime_(source.modifiedTime_) {
    flags_ |= kSharedFlag;
    name_ = source.name_;
}

void HTTPFile::failOpen(const std::string& url, int err, const std::string& cause) {
    errorCode_ = err;
    // The cause is passed through redactUrlsIn before it is recorded, and errno is set to the same
    // code.
    noteOpenFailure(url, err, redactUrlsIn(cause).c_str());
    errno = err;
}

void HTTPFile::stat(const std::string& url) {
    // The method is saved and restored after the loop so that later fills still send GET. Range is
    // removed so the HEAD covers the whole object.
    std::string method = request_.method;
    request_.method = "HEAD";
    request_.headers.erase("Range");
    HTTPResponse response;
    bool ok = false;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) {
        // Each attempt starts from a fresh response, so nothing from a failed try carries over.
        response = HTTPResponse();
        // Only a 200 counts as success; any other status is retried like a transport failure.
        ok = client_->perform(request_, response, *signer_) && response.status == 200;
    }
    if (!ok) dumpExchange(request_, response);
    request_.method = method;
    if (!ok) {
        // The error code is taken from the last attempt's status.
        int err = response.status == 403 ? EACCES : response.status == 404 ? ENOENT : EIO;
        return failOpen(url, err, statusText(response));
    }
    if (const std::string* length = response.header("content-length")) {
        // A Content-Length that does not parse, or a negative one, fails the open.
        if (parseInteger(std::string_view(*length), objectSize_) != 0 || objectSize_ < 0)
            return failOpen(url, EIO,
                            "a bad Content-Length \"" + *length + "\" in the HEAD answer");
    } else {
        std::string why = probeLength();
        if (!why.empty()) return failOpen(url, EIO, "the length is unknown: " + why);
    }
    if (const std::string* date = response.header("last-modified"))
        modifiedTime_ = parseHttpDate(*date);
}

std::string HTTPFile::probeLength() {
    // Asks for a single byte and caps the body at one byte. Both changes are undone right after
    // the call, whether or not it succeeded.
    request_.headers["Range"] = "bytes=0-0";
    request_.maxContent = 1;
    HTTPResponse response;
    bool sent = client_->perform(request_, response, *signer_);
    request_.headers.erase("Range");
    request_.maxContent = -1;
    if (!sent) return statusText(response);
    const std::string* range = response.header("content-range");
    int64_t first, last, total;
    if (response.status == 206 && range && parseContentRange(*range, first, last, total)) {
        // For example, "bytes 0-0/5000" sets objectSize_ to 5000.
        objectSize_ = total;
        return std::string();
    }
    // An empty object cannot satisfy any range.
    if (response.status == 416 && range && *range == "bytes */0") {
        objectSize_ = 0;
        return std::string();
    }
    return "neither Content-Length nor a Content-Range (" + statusText(response) + ")";
}

std::string HTTPFile::checkRange(const HTTPResponse& response, int64_t first, int64_t end) const {
    int64_t got = int64_t(response.content.size());
    // For example, for a 300-byte object the first fill asks for [0, 300). A 200 answer carrying
    // all 300 bytes is accepted.
    if (response.status == 200) {
        // The whole object instead of a part: right only when the whole object was asked.
        if (first == 0 && end == objectSize_ && got == objectSize_) return std::string();
        return "the server ignored the byte range (200 with " + std::to_string(got) + " bytes)";
    }
    if (response.status != 206) return statusText(response);
    const std::string* range = response.header("content-range");
    int64_t a, b, total;
    if (!range || !parseContentRange(*range, a, b, total))
        return "206 without a valid Content-Range" + (range ? ": " + *range : std::string());
    // The part must start exactly at first, end before end, name the known total and hold exactly
    // its stated byte count. A shorter part that starts at first is accepted, and fill then
    // advances only by the bytes received.
    if (a != first || b >= end || total != objectSize_ || b - a + 1 != got)
        return "Content-Range \"" + *range + "\" with " + std::to_string(got) +
               " bytes does not match the range asked for";
    return std::string();
}

int HTTPFile::fill() {
    int64_t first = fileOffset_;
    // end is clamped to the object size. For example, with a size of 2500000 and an offset of
    // 2097152, the request is "bytes=2097152-2499999".
    int64_t end = std::min<int64_t>(first + int64_t(bufferSize_), objectSize_);
    cursor_ = buffer_.get();
    // The buffer is emptied first, so an offset at or past the end returns 0 with nothing left,
    // and a failed fill leaves nothing stale.
    left_ = 0;
    if (first >= end) return 0;
    char range[64];
    snprintf(range, sizeof range, "bytes=%lld-%lld", (long long)first, (long long)end - 1);
    request_.headers["Range"] = range;
    // The body is capped at the number of bytes asked for.
    request_.maxContent = end - first;
    HTTPResponse response;
    std::string why;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        response = HTTPResponse();
        if (!client_->perform(request_, response, *signer_)) {
            why = statusText(response);
            continue;
        }
        why = checkRange(response, first, end);
        if (why.empty()) break;
    }
    // The Range header stays set. The next fill overwrites it, and stat erases it.
    request_.maxContent = -1;
    if (!why.empty()) {
        dumpExchange(request_, response);
        remoteLogger().log(Logger::kError, "Failed to read %s bytes %s: %s",
                           request_.displayUrl().c_str(), range + 6, redactUrlsIn(why).c_str());
        errorCode_ = EIO;
        return -1;
    }
    size_t n = response.content.size();
    // checkRange has limited the body to end - first bytes, which is never more than the buffer
    // size.
    memcpy(buffer_.get(), response.content.data(), n);
    left_ = n;
    // fileOffset_ is the object offset just past the buffered bytes.
    fileOffset_ += int64_t(n);
    return 0;
}

std::unique_ptr<IOHandle> HTTPFile::clone() {
    return std::unique_ptr<IOHandle>(new HTTPFile(CloneTag{}, *this));
}

std::unique_ptr<IOHandle> HTTPFile::openNew(const std::string& url, const char* mode) {
    // The URL goes through the generic open, so the registered scheme decides which handle type is
    // built.
    return IOHandle::open(url, mode);
}

// Returns -1 whenever any error was recorded, including one from the open.
int HTTPFile::close() { return errorCode_ ? -1 : 0; }

int HTTPFile::setBufferSize(size_t size) {
    // Any nonzero size below 1 MiB is raised to 1 MiB; a size of 0 is passed on unchanged.
    if (size > 0 && size < kBufferSize) size = kBufferSize;
    return BufferIOHandle::setBufferSize(size);
}

int64_t HTTPFile::seek(int64_t offset, int whence) {
    // A zero move from the current position returns without touching the buffer.
    if (offset == 0 && whence == SEEK_CUR) return tell();
    int64_t target;
    // The target must lie in [0, objectSize_]; seeking to exactly the end is allowed.
    if (!seekTarget(offset, whence, tell(), objectSize_, target) || target < 0 ||
        target > objectSize_)
        return fail(EINVAL);
    seekBuffered(target);
    return target;
}

// Flushing a read-only stream always fails with EBADF.
int HTTPFile::flush() { return fail(EBADF); }
