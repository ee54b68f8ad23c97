/*
 * When reading, fill pulls compressed bytes from the underlying handle into transfer_, inflates
 * them into the inherited buffer and restarts zlib at each member end. When writing, flush and
 * close deflate the inherited buffer through transfer_ into the underlying handle, and close adds
 * the trailer with Z_FINISH. Any zlib or underlying failure sets failed_, after which fill and
 * flush return -1 at once. close ends zlib and the underlying handle only once, because
 * underlying_ is reset.
 */
#include "readdata/io/GzipHandle.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/TextParse.h"

namespace {
// zlib's window size 15 plus 16 selects a gzip header and trailer rather than a zlib wrapper.
constexpr int kGzipWindowBits = 31;
constexpr int kMemLevel = 8;
}  // namespace

int gzipLevelFromMode(const char* mode) {
    if (!mode) return -1;
    // For example, "w6" gives 6 and "wu" gives 0; a 'u' overrides digits, as in "u9".
    if (strchr(mode, 'u')) return 0;
    const char* digits = mode;
    while (*digits && !isdigit(static_cast<unsigned char>(*digits))) ++digits;
    size_t n = 0;
    while (isdigit(static_cast<unsigned char>(digits[n]))) ++n;
    int level;
    return n > 0 && parseInteger(std::string_view(digits, n), level) == 0 ? level : -1;
}

GzipHandle::GzipHandle(std::unique_ptr<IOHandle> underlying, int level)
    : BufferIOHandle(underlying && underlying->rw_mode(), kBufferSize),
      underlying_(std::move(underlying)),
      transfer_(new unsigned char[kTransferSize]) {
    // The direction comes from the underlying handle, so a null one yields a reader whose read,
    // write and fill fail with EBADF.
    int r = rw_mode() ? deflateInit2(&zs_, level, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                                     Z_DEFAULT_STRATEGY)
                      : inflateInit2(&zs_, kGzipWindowBits);
    if (r != Z_OK) {
        // zsReady_ stays false, so fill and flush fail with EBADF and close skips the zlib end
        // calls.
        failWith(r == Z_STREAM_ERROR ? EINVAL : ENOMEM, nullptr);
        errno = errorCode_;
        return;
    }
    zsReady_ = true;
}

GzipHandle::~GzipHandle() { close(); }

int GzipHandle::failWith(int code, const char* detail) {
    failed_ = true;
    detail_ = detail;
    return fail(code);
}

const char* GzipHandle::errorText() const {
    return detail_ ? detail_ : BufferIOHandle::errorText();
}

std::unique_ptr<IOHandle> GzipHandle::clone() {
    fail(EINVAL);
    return nullptr;
}

std::unique_ptr<IOHandle> GzipHandle::openNew(const std::string& url, const char* mode) {
    if (!underlying_) {
        fail(EBADF);
        return nullptr;
    }
    auto inner = underlying_->openNew(url, mode);
    if (!inner) return nullptr;
    return std::make_unique<GzipHandle>(std::move(inner), gzipLevelFromMode(mode));
}

int64_t GzipHandle::seek(int64_t offset, int whence) { return fail(EINVAL); }

int64_t GzipHandle::length() { return underlying_ ? underlying_->length() : -1; }

int64_t GzipHandle::modifiedTime() { return underlying_ ? underlying_->modifiedTime() : -1; }

int64_t GzipHandle::read(void* dst, size_t count) {
    if (!underlying_) return fail(EBADF);
    return BufferIOHandle::read(dst, count);
}

int64_t GzipHandle::read_until(void* dst, size_t count, int delimiter) {
    if (!underlying_) return fail(EBADF);
    return BufferIOHandle::read_until(dst, count, delimiter);
}

int64_t GzipHandle::write(const void* src, size_t count) {
    if (!underlying_) return fail(EBADF);
    return BufferIOHandle::write(src, count);
}

int GzipHandle::fill() {
    if (rw_mode() || !underlying_ || !zsReady_) return fail(EBADF);
    if (failed_) return -1;
    if (truncated_) return failWith(EIO, "truncated gzip stream");
    auto* out = reinterpret_cast<unsigned char*>(buffer_.get());
    zs_.next_out = out;
    zs_.avail_out = unsigned(bufferSize_);
    while (zs_.avail_out > 0) {
        // inMember_ keeps inflate running on empty input once a member has started, so output zlib
        // still holds is drained. Between members with no input left, the loop goes straight to
        // reading.
        if (zs_.avail_in > 0 || inMember_) {
            if (zs_.avail_in > 0) inMember_ = true;
            int r = inflate(&zs_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                // Another member may follow.
                inflateReset(&zs_);
                inMember_ = false;
                continue;
            }
            if (r == Z_OK) continue;
            if (r != Z_BUF_ERROR) {
                snprintf(detailText_, sizeof detailText_, "corrupt gzip data (%s)",
                         zs_.msg ? zs_.msg : zError(r));
                return failWith(EIO, detailText_);
            }
            // Z_BUF_ERROR: no progress without more input.
        }
        int64_t n = underlying_->read(transfer_.get(), kTransferSize);
        if (n < 0) {
            return failWith(underlying_->errorCode() ? underlying_->errorCode() : EIO, nullptr);
        }
        if (n == 0) {
            // The data ends inside a member. Hand out what was inflated, fail the next fill.
            if (inMember_) truncated_ = true;
            break;
        }
        zs_.next_in = transfer_.get();
        zs_.avail_in = unsigned(n);
    }
    size_t produced = bufferSize_ - zs_.avail_out;
    if (produced == 0 && truncated_) return failWith(EIO, "truncated gzip stream");
    cursor_ = buffer_.get();
    left_ = produced;
    // fileOffset_ counts inflated bytes, so tell reports a position in the decompressed data.
    fileOffset_ += int64_t(produced);
    return 0;
}

int GzipHandle::writeOut(size_t count) {
    if (count == 0) return 0;
    if (underlying_->write(transfer_.get(), count) != int64_t(count)) {
        return failWith(underlying_->errorCode() ? underlying_->errorCode() : EIO, nullptr);
    }
    return 0;
}

int GzipHandle::deflateBuffered(int flushMode) {
    zs_.next_in = reinterpret_cast<unsigned char*>(buffer_.get());
    // Only the filled part is fed: with a 16384 buffer and 384 bytes free, that is 16000 bytes.
    zs_.avail_in = unsigned(bufferSize_ - left_);
    for (;;) {
        zs_.next_out = transfer_.get();
        zs_.avail_out = unsigned(kTransferSize);
        int r = deflate(&zs_, flushMode);
        size_t produced = kTransferSize - zs_.avail_out;
        // Z_BUF_ERROR without output would repeat forever.
        if (r == Z_STREAM_ERROR || (r == Z_BUF_ERROR && produced == 0)) {
            return failWith(EIO, "gzip compression failed");
        }
        if (writeOut(produced) < 0) return -1;
        // Without a finish, zlib may keep output back for later; all input must be taken.
        if (flushMode == Z_FINISH ? r == Z_STREAM_END : zs_.avail_in == 0) break;
    }
    // The buffer is then empty and wholly free, with fileOffset_ advanced past the bytes just
    // compressed.
    fileOffset_ += int64_t(bufferSize_ - left_);
    cursor_ = buffer_.get();
    left_ = bufferSize_;
    return 0;
}

int GzipHandle::flush() {
    if (!rw_mode() || !underlying_ || !zsReady_) return fail(EBADF);
    if (failed_) return -1;
    return deflateBuffered(Z_NO_FLUSH);
}

int GzipHandle::close() {
    if (underlying_) {
        if (zsReady_) {
            if (rw_mode()) {
                // A handle that has already failed skips the finish, so no trailer is written and
                // the output does not end as a complete gzip stream.
                if (!failed_) deflateBuffered(Z_FINISH);
                deflateEnd(&zs_);
            } else {
                inflateEnd(&zs_);
            }
            zsReady_ = false;
        }
        // A close error becomes this handle's error only when none was recorded before, so the
        // first cause is kept.
        if (underlying_->close() != 0 && !failed_) {
            failWith(underlying_->errorCode() ? underlying_->errorCode() : EIO, nullptr);
        }
        underlying_.reset();
    }
    // A refused seek or clone leaves the stream sound; only stream faults fail the close.
    return failed_ ? -1 : 0;
}
