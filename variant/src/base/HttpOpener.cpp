/*
 * Opens client connections for HTTP requests and keeps idle ones for reuse. open first asks the
 * pool through takeIdle, then falls back to openDirect. openDirect picks the port, connects a TCP
 * socket with openSocket and, for "https", wraps it with startTLS. TLS uses one context, built in
 * the constructor and set nowhere else. release returns a finished connection to the pool through
 * putIdle. The pool is a multimap keyed by poolKey and guarded by lock_, and both ends of the pool
 * drop connections that have input waiting. Every failure is written into the response by
 * setOpenFailure.
 */
#include "base/HttpOpener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "base/HttpClient.h"
#include "base/TextParse.h"

namespace {

// A numeric IPv4 or IPv6 address. The buffer is sized for the larger IPv6 form, and what is parsed
// into it is thrown away.
bool isAddressLiteral(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Writes to a socket the peer has closed must fail, not end the process; TLS writes go
// through write(2), which has no per-call flag for that.
void ignoreBrokenPipes() {
    // A function-local static is initialised exactly once even when several openers are built at
    // the same time, so SIGPIPE is set to ignored a single time for the whole process.
    static const bool once = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)once;
}

// d2i_X509 moves the pointer it is given, so a local copy is passed. The store takes its own
// reference to the certificate, so freeing cert afterwards is right whatever the result.
bool addDerCertificate(X509_STORE* store, const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, long(der.size()));
    if (!cert) return false;
    int ok = X509_STORE_add_cert(store, cert);
    X509_free(cert);
    return ok == 1;
}

void setTimeout(int fd, int option, int ms) {
    // Splits milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs. A
    // value of 0 leaves the socket without a timeout. A failing setsockopt is ignored.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Connects within the time limit; 0, or an errno value.
int connectWithin(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking, so connect returns EINPROGRESS at once and the wait is bounded by poll rather
    // than by the kernel's own connect timeout.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, address, length);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            // An interrupted poll is restarted with the full timeout again.
            r = ::poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            err = ETIMEDOUT;
        } else if (r < 0) {
            err = errno;
        } else {
            // Writability only says the attempt ended. SO_ERROR holds its result: 0 on success, or
            // a value such as ECONNREFUSED.
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
    }
    // The original flags are restored on every path, so later reads and writes block and are
    // bounded by SO_RCVTIMEO and SO_SNDTIMEO.
    fcntl(fd, F_SETFL, flags);
    return err;
}

}  // namespace

void setOpenFailure(HTTPResponse& response, const std::string& cause) {
    response.status = 400;
    response.reason = "Failed to open connection";
    // The cause gets a trailing newline in content but not in error.
    response.content = cause + "\n";
    response.error = cause;
}

HTTPOpener::HTTPOpener(const HTTPClient& client)
    : connectTimeoutMs_(client.connectTimeoutMs), ioTimeoutMs_(client.ioTimeoutMs) {
    ignoreBrokenPipes();
    initTLS(client);
}

HTTPOpener::~HTTPOpener() {
    {
        // Idle connections are destroyed before the context is freed. SSL_CTX_free accepts null,
        // which covers a context that was never made.
        std::lock_guard<std::mutex> guard(lock_);
        idle_.clear();
    }
    SSL_CTX_free(tls_);
}

// The context trusts the system store, then caCert, then every entry of trustedCerts, all added to
// one store. On any failure tls_ stays null and tlsError_ holds the reason, so startTLS refuses
// every https connection with it.
void HTTPOpener::initTLS(const HTTPClient& client) {
    // OpenSSL 3 initialises itself and guards its own shared state.
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        tlsError_ = "cannot create a TLS context: " + tlsErrorQueue();
        return;
    }
    // failWith frees ctx, so each failing return below leaves tls_ null without leaking.
    auto failWith = [&](const std::string& why) {
        tlsError_ = why;
        std::string queue = tlsErrorQueue();
        if (!queue.empty()) tlsError_ += " (" + queue + ")";
        SSL_CTX_free(ctx);
    };
    // TLS below 1.2 is refused. AUTO_RETRY lets blocking reads carry on past non-application
    // records. SSL_VERIFY_PEER with no callback fails the handshake on an unverified chain.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        return failWith("cannot load the system's trusted certificates");
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (!client.caCert.empty() && !addDerCertificate(store, client.caCert))
        return failWith("the CA certificate is not a DER certificate");
    if (!client.clientCert.empty()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(client.clientCert.data());
        X509* cert = d2i_X509(nullptr, &p, long(client.clientCert.size()));
        // SSL_CTX_use_certificate takes its own reference, so the local copy is freed on both
        // paths.
        bool ok = cert && SSL_CTX_use_certificate(ctx, cert) == 1;
        X509_free(cert);
        if (!ok) return failWith("the client certificate is not a usable DER certificate");
    }
    if (!client.clientKey.empty()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(client.clientKey.data());
        // d2i_AutoPrivateKey finds the key type from the DER itself. When a certificate is already
        // set, SSL_CTX_use_PrivateKey also checks that the key matches it.
        EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, long(client.clientKey.size()));
        bool ok = key && SSL_CTX_use_PrivateKey(ctx, key) == 1;
        EVP_PKEY_free(key);
        if (!ok) return failWith("the client key is not a usable DER private key");
    }
    if (client.trustedCerts) {
        for (const std::string& der : *client.trustedCerts) {
            if (!addDerCertificate(store, der))
                return failWith("a trusted certificate is not a DER certificate");
        }
    }
    tls_ = ctx;
}

std::string HTTPOpener::poolKey(const HTTPRequest& request) {
    // Port "" with scheme "https" gives "example.org:https". Port "443" gives "example.org:443",
    // so the two forms are pooled apart.
    return request.host + ":" + (request.port.empty() ? request.scheme : request.port);
}

int HTTPOpener::openSocket(const std::string& host, const std::string& service,
                           HTTPResponse& response) {
    // AF_UNSPEC returns both IPv4 and IPv6 addresses, and each is tried in order until one
    // connects. AI_NUMERICSERV accepts only a decimal service. step and err keep the last failure
    // for the message.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        setOpenFailure(response, "Failed to resolve hostname " + host + ": " + gai_strerror(rc));
        return -1;
    }
    const char* step = "create socket";
    int err = 0;
    int fd = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        // SOCK_CLOEXEC keeps the socket out of programs started with exec.
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            step = "create socket";
            err = errno;
            continue;
        }
        err = connectWithin(fd, a->ai_addr, a->ai_addrlen, connectTimeoutMs_);
        if (err != 0) {
            step = "connect";
            ::close(fd);
            fd = -1;
            continue;
        }
        int on = 1;
        // A keepalive failure rejects this address. TCP_NODELAY and the timeouts are set without
        // checking.
        if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
            step = "turn on keepalive";
            err = errno;
            ::close(fd);
            fd = -1;
            continue;
        }
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setTimeout(fd, SO_RCVTIMEO, ioTimeoutMs_);
        setTimeout(fd, SO_SNDTIMEO, ioTimeoutMs_);
        break;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        // If every address times out with a 3000 ms limit, the message reads "Failed to connect to
        // host:443: no answer within 3000 ms".
        std::string why = err == ETIMEDOUT && std::string(step) == "connect"
                              ? "no answer within " + std::to_string(connectTimeoutMs_) + " ms"
                              : std::string(strerror(err));
        setOpenFailure(response, "Failed to " + std::string(step) + " to " + host + ":" + service +
                                     ": " + why);
    }
    return fd;
}

std::unique_ptr<HTTPConnection> HTTPOpener::startTLS(int fd, const std::string& host,
                                                     HTTPResponse& response) {
    // startTLS takes ownership of fd: it closes the socket itself until the connection object is
    // made, and from then on hands fd and ssl to that object, which is dropped on failure.
    if (!tls_) {
        ::close(fd);
        setOpenFailure(response, "TLS is not available: " + tlsError_);
        return nullptr;
    }
    ERR_clear_error();
    SSL* ssl = SSL_new(tls_);
    if (!ssl) {
        ::close(fd);
        setOpenFailure(response, "TLS session: " + tlsErrorQueue());
        return nullptr;
    }
    auto connection = std::make_unique<HTTPConnection>(fd, ssl);
    SSL_set_fd(ssl, fd);
    bool nameSet;
    // An IP literal is checked against the certificate's IP addresses and sends no SNI, since SNI
    // carries only names. A name sets both SNI and host-name checking.
    if (isAddressLiteral(host)) {
        nameSet = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        nameSet = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                  SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (!nameSet) {
        setOpenFailure(response, "TLS: cannot check the host name " + host);
        return nullptr;
    }
    // The cause is built from the verify result first, then the OpenSSL error queue. errno is used
    // only when the queue is empty, which covers a socket reset or a timeout.
    if (SSL_connect(ssl) != 1) {
        long verify = SSL_get_verify_result(ssl);
        std::string cause = "TLS handshake with " + host + " failed";
        if (verify != X509_V_OK)
            cause += ": certificate verify failed: " +
                     std::string(X509_verify_cert_error_string(verify));
        std::string queue = tlsErrorQueue();
        if (!queue.empty())
            cause += " (" + queue + ")";
        else if (errno)
            cause += std::string(" (") + strerror(errno) + ")";
        setOpenFailure(response, cause);
        return nullptr;
    }
    return connection;
}

std::unique_ptr<HTTPConnection> HTTPOpener::openDirect(const HTTPRequest& request,
                                                       HTTPResponse& response) {
    std::string service = request.port;
    // With no port, the scheme picks 443 or 80. An explicit port must be decimal 1–65535: "8443"
    // passes, while "0", "70000" and "http" are refused.
    if (service.empty()) {
        service = request.scheme == "https" ? "443" : "80";
    } else {
        unsigned port = 0;
        if (parseInteger(std::string_view(service), port) != 0 || port == 0 || port > 65535) {
            setOpenFailure(response, "Unknown port " + service);
            return nullptr;
        }
    }
    int fd = openSocket(request.host, service, response);
    if (fd < 0) return nullptr;
    // Only "https" gets TLS; every other scheme is plain TCP.
    if (request.scheme == "https") return startTLS(fd, request.host, response);
    return std::make_unique<HTTPConnection>(fd, nullptr);
}

std::unique_ptr<HTTPConnection> HTTPOpener::open(const HTTPRequest& request, HTTPResponse& response,
                                                 bool& reused) {
    // reused is true only for a connection taken from the pool.
    reused = false;
    if (auto idle = takeIdle(poolKey(request))) {
        reused = true;
        return idle;
    }
    return openDirect(request, response);
}

void HTTPOpener::release(std::unique_ptr<HTTPConnection> connection, const HTTPRequest& request,
                         const HTTPResponse& response) {
    // The connection is not kept when the request asked to close, when the response is HTTP/1.0 or
    // older (version 10 for 1.0, 11 for 1.1), or when it is spent. Returning drops the unique_ptr.
    if (request.close || response.version <= 10 || connection->spent()) return;
    putIdle(poolKey(request), std::move(connection));
}

void HTTPOpener::putIdle(const std::string& key, std::unique_ptr<HTTPConnection> connection) {
    // Bytes waiting, or a peer that closed: the connection cannot carry another exchange.
    if (connection->hasPendingInput()) return;
    std::lock_guard<std::mutex> guard(lock_);
    // A multimap, so several idle connections can wait under one key.
    idle_.emplace(key, std::move(connection));
}

std::unique_ptr<HTTPConnection> HTTPOpener::takeIdle(const std::string& key) {
    // Pops entries for the key until one has no waiting input. A stale entry is destroyed when the
    // loop body ends, outside the lock, and the check itself also runs unlocked. Returns null once
    // the key has no entries left.
    for (;;) {
        std::unique_ptr<HTTPConnection> connection;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = idle_.find(key);
            if (it == idle_.end()) return nullptr;
            connection = std::move(it->second);
            idle_.erase(it);
        }
        if (!connection->hasPendingInput()) return connection;
    }
}
