/*
 * Wraps one socket, optionally under an OpenSSL session, behind a 64 KiB read buffer and a write
 * buffer. Writes collect in out_ until flush, or until they would pass 16 KiB. Reads first drain
 * in_ between inStart_ and inEnd_, and only then touch the socket; readLine grows the buffered
 * bytes through refill. Failures set error_, and setError marks time-outs so callers can tell them
 * apart.
 */
#include "base/HttpConnection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Requests are small; bodies of this size and more skip the write buffer.
constexpr size_t kOutBufferLimit = 16384;

}  // namespace

std::string tlsErrorQueue() {
    std::string text;
    // ERR_get_error returns 0 once the queue is empty, which ends the loop.
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

HTTPConnection::HTTPConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

HTTPConnection::~HTTPConnection() {
    if (ssl_) {
        // A quiet shutdown: the peer learns of the close from the socket.
        SSL_set_quiet_shutdown(ssl_, 1);
        SSL_free(ssl_);
    }
    if (fd_ >= 0) ::close(fd_);
}

int HTTPConnection::releaseSocket() {
    // Returns -1 while TLS runs or any byte is buffered in either direction, since handing over
    // the bare socket would lose those bytes.
    if (ssl_ || inStart_ < inEnd_ || !out_.empty()) return -1;
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void HTTPConnection::setError(const char* what, int err) {
    // A socket send or receive time-out shows up as EAGAIN or EWOULDBLOCK, which is how timedOut()
    // learns of it.
    timedOut_ = err == EAGAIN || err == EWOULDBLOCK;
    if (timedOut_)
        error_ = std::string(what) + ": no progress within the time limit";
    else
        error_ = std::string(what) + ": " + (err ? strerror(err) : "connection closed");
}

bool HTTPConnection::writeSocket(const char* data, size_t size) {
    while (size > 0) {
        if (ssl_) {
            // Empties the thread's TLS error queue, so SSL_get_error and tlsErrorQueue see only
            // this call's errors.
            ERR_clear_error();
            // Capped at 1 GiB per call because SSL_write takes an int length; the loop sends the
            // rest.
            int n = SSL_write(ssl_, data, int(std::min<size_t>(size, 1 << 30)));
            if (n <= 0) {
                int code = SSL_get_error(ssl_, n);
                if (code == SSL_ERROR_SYSCALL) {
                    setError("write", errno);
                } else {
                    error_ = "TLS write: " + tlsErrorQueue();
                }
                return false;
            }
            data += n;
            size -= size_t(n);
        } else {
            // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising
            // SIGPIPE.
            ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                setError("write", errno);
                return false;
            }
            data += n;
            size -= size_t(n);
        }
    }
    return true;
}

bool HTTPConnection::write(const char* data, size_t size) {
    // For example, with 10000 bytes buffered, an 8000-byte write flushes the 10000 and then
    // buffers the 8000. A 20000-byte write flushes and then goes straight to the socket.
    if (out_.size() + size > kOutBufferLimit) {
        if (!flush()) return false;
        if (size > kOutBufferLimit) return writeSocket(data, size);
    }
    out_.append(data, size);
    return true;
}

bool HTTPConnection::flush() {
    if (out_.empty()) return true;
    bool ok = writeSocket(out_.data(), out_.size());
    out_.clear();
    return ok;
}

int64_t HTTPConnection::readSocket(char* dst, size_t size) {
    // Once the end has been seen, later reads report it again without touching the socket.
    if (eof_) return 0;
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            // errno is reset so that an SSL_ERROR_SYSCALL with errno still 0 is treated as an end
            // without close_notify. That case is reported from the queue, or as "connection
            // closed".
            errno = 0;
            int n = SSL_read(ssl_, dst, int(std::min<size_t>(size, 1 << 30)));
            if (n > 0) return n;
            int code = SSL_get_error(ssl_, n);
            if (code == SSL_ERROR_ZERO_RETURN) {
                eof_ = true;
                return 0;
            }
            if (code == SSL_ERROR_SYSCALL && errno == EINTR) continue;
            if (code == SSL_ERROR_SYSCALL && errno != 0) {
                setError("read", errno);
            } else {
                std::string queue = tlsErrorQueue();
                error_ = "TLS read: " + (queue.empty() ? std::string("connection closed") : queue);
            }
            return -1;
        }
        ssize_t n = ::recv(fd_, dst, size, 0);
        if (n > 0) return n;
        if (n == 0) {
            eof_ = true;
            return 0;
        }
        if (errno == EINTR) continue;
        setError("read", errno);
        return -1;
    }
}

bool HTTPConnection::refill() {
    // An emptied buffer restarts at offset 0. Unread bytes are moved to the front only when the
    // space at the end is used up.
    if (inStart_ == inEnd_) inStart_ = inEnd_ = 0;
    if (inEnd_ == kInBufferSize) {
        memmove(in_, in_ + inStart_, inEnd_ - inStart_);
        inEnd_ -= inStart_;
        inStart_ = 0;
    }
    int64_t n = readSocket(in_ + inEnd_, kInBufferSize - inEnd_);
    if (n <= 0) return false;
    inEnd_ += size_t(n);
    return true;
}

int HTTPConnection::readLine(std::string& line, size_t maxLength) {
    line.clear();
    for (;;) {
        const char* start = in_ + inStart_;
        size_t avail = inEnd_ - inStart_;
        const void* hit = memchr(start, '\n', avail);
        size_t take = hit ? size_t(static_cast<const char*>(hit) - start) + 1 : avail;
        // maxLength plus two leaves room for the line end stripped later. With maxLength 8,
        // "abcdefgh\r\n" (10 bytes) passes here and the final check sees 8.
        if (line.size() + take > maxLength + 2) {
            error_ = "a header line longer than " + std::to_string(maxLength) + " bytes";
            return -1;
        }
        line.append(start, take);
        inStart_ += take;
        if (hit) break;
        if (!refill()) {
            // A read failure keeps readSocket's error. At the end of the stream, an empty line
            // means a clean end and returns 0.
            if (!eof_) return -1;
            if (line.empty()) return 0;
            error_ = "the connection closed inside a line";
            return -1;
        }
    }
    // Drops the '\n' that memchr found, so a bare "\n" line becomes empty.
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > maxLength) {
        error_ = "a header line longer than " + std::to_string(maxLength) + " bytes";
        return -1;
    }
    return 1;
}

int64_t HTTPConnection::read(char* dst, size_t size) {
    // Buffered bytes are returned on their own, even when fewer than asked; the socket is read
    // only once the buffer is empty.
    if (inStart_ < inEnd_) {
        size_t n = std::min(size, inEnd_ - inStart_);
        memcpy(dst, in_ + inStart_, n);
        inStart_ += n;
        return int64_t(n);
    }
    return readSocket(dst, size);
}

bool HTTPConnection::readExact(std::string& out, size_t size) {
    const size_t start = out.size();
    size_t at = start;
    out.resize(at + size);
    while (size > 0) {
        int64_t n = read(&out[at], size);
        if (n <= 0) {
            // The partial bytes are cut off so out is left as it was on failure. After a read
            // error, error_ keeps the socket's message.
            out.resize(start);
            if (n == 0) error_ = "the connection closed inside the body";
            return false;
        }
        at += size_t(n);
        size -= size_t(n);
    }
    return true;
}

bool HTTPConnection::readToEnd(std::string& out, int64_t limit) {
    constexpr size_t kPiece = 1 << 20;
    for (;;) {
        size_t at = out.size();
        // Grows out by 1 MiB for each read, then shrinks it back to the bytes actually received.
        out.resize(at + kPiece);
        int64_t n = read(&out[at], kPiece);
        out.resize(at + size_t(std::max<int64_t>(n, 0)));
        if (n < 0) return false;
        if (n == 0) return true;
        // The limit is checked after each read, so up to one more read's worth can arrive before
        // the body fails.
        if (limit >= 0 && int64_t(out.size()) > limit) {
            error_ = "the body is longer than the " + std::to_string(limit) + " bytes asked for";
            return false;
        }
    }
}

bool HTTPConnection::hasPendingInput() {
    // End of stream and leftover bytes both count as pending, since either rules out another
    // exchange.
    if (eof_ || inStart_ < inEnd_) return true;
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    // r is 1 when the socket is readable or hung up and -1 on error. Both count as pending; only
    // 0, meaning nothing is waiting, does not.
    return r != 0;
}
