// Servers on 127.0.0.1 for the remote-file tests: a scripted python3 server for faults,
// nginx with a certificate from a CA made by openssl, and a TLS-wrapped python3
// http.server. Each runs in its own process group, ended with the object.
#pragma once

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace hxtest {

// A port nothing listens on right now.
int freePort();

// A shell command run in the background until the object dies.
class BackgroundServer {
public:
    // Starts the command and waits until 127.0.0.1:port accepts connections.
    BackgroundServer(const std::string& command, int port);
    ~BackgroundServer();
    BackgroundServer(const BackgroundServer&) = delete;
    BackgroundServer& operator=(const BackgroundServer&) = delete;
    int port() const { return port_; }

private:
    int pid_ = -1;
    int port_;
};

// Certificates made by openssl in a directory: ca.pem/ca.der (the CA), server.pem and
// server.key for 127.0.0.1 and localhost, wrong.pem/wrong.key for another name, and
// self.pem/self.key signed by nobody known.
struct TestCertificates {
    explicit TestCertificates(const std::string& dir);
    std::string dir;
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string caDer() const;
};

// The scripted server: every path begins with the behaviour ("/ok/x", "/status/404/x",
// ...) and serves the bytes of dataFile. Each request is logged as "METHOD target range"
// to logFile. With a certificate and key it speaks TLS; redirectPort is where "/tohttp/"
// sends clients.
std::string faultServerCommand(const std::string& dir, const std::string& dataFile, int port,
                               const std::string& logFile, const std::string& cert = "",
                               const std::string& key = "", int redirectPort = 0);

// nginx serving the directory root over TLS with the given certificate, logging requests
// (method, URI, range, status) to access.log in dir.
std::string nginxCommand(const std::string& dir, const std::string& root, int port,
                         const std::string& cert, const std::string& key);

// The lines of a log file.
std::vector<std::string> readLines(const std::string& path);

}  // namespace hxtest
