// One client connection of the HTTP layer: a TCP socket, optionally under TLS, with a read
// buffer for lines and bodies and a write buffer for the request. Reads and writes that
// make no progress within the socket's time-out fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct ssl_st SSL;

// The texts of the TLS library's pending errors, joined by "; " (the queue is emptied).
std::string tlsErrorQueue();

// The text with ASCII letters lower-cased (header names and tokens).
std::string asciiLower(std::string text);

class HTTPConnection {
public:
    // Takes over the socket and (when not null) the TLS session on it.
    HTTPConnection(int fd, SSL* ssl);
    ~HTTPConnection();
    HTTPConnection(const HTTPConnection&) = delete;
    HTTPConnection& operator=(const HTTPConnection&) = delete;

    // Buffered writes; false (and error() says why) when the peer cannot be written.
    bool write(const char* data, size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    bool flush();

    // Reads one line up to and including "\n" and returns it without its line end ("\r\n"
    // or "\n"). 1: a line; 0: the stream ended before any byte; -1: a failure, a line
    // longer than maxLength, or the stream ending inside a line.
    int readLine(std::string& line, size_t maxLength);

    // Up to size bytes: the count, 0 at the end of the stream, -1 on failure.
    int64_t read(char* dst, size_t size);

    // Appends exactly size bytes to out; false when the stream ends or fails first.
    bool readExact(std::string& out, size_t size);

    // Appends everything up to the end of the stream; false on failure or when more than
    // limit bytes come (limit < 0: none).
    bool readToEnd(std::string& out, int64_t limit);

    // True when bytes are buffered here or waiting on the socket, or the peer has closed
    // it: such a connection cannot carry another exchange.
    bool hasPendingInput();

    // Marks the connection as unfit for another exchange (its response was delimited by
    // the end of the stream, or bytes of it stay unread).
    void markSpent() { spent_ = true; }
    bool spent() const { return spent_; }

    // True when the last failure was a read or write making no progress in time.
    bool timedOut() const { return timedOut_; }

    // The cause of the last failure.
    const std::string& error() const { return error_; }
    int fd() const { return fd_; }

    // Hands the socket of a plain connection to the caller (to run TLS over a tunnel);
    // -1 when bytes are buffered or TLS already runs on it.
    int releaseSocket();

private:
    int64_t readSocket(char* dst, size_t size);
    bool writeSocket(const char* data, size_t size);
    void setError(const char* what, int err);
    bool refill();

    int fd_;
    SSL* ssl_;
    std::string out_;
    static constexpr size_t kInBufferSize = 65536;
    char in_[kInBufferSize];
    size_t inStart_ = 0, inEnd_ = 0;
    bool eof_ = false;
    bool spent_ = false;
    bool timedOut_ = false;
    std::string error_;
};
