#include "RemoteTestServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace hxtest {

namespace {

const char kFaultServer[] = R"PY(
import socket, sys, threading, time, ssl, email.utils
data = open(sys.argv[1], 'rb').read()
port = int(sys.argv[2]); log = open(sys.argv[3], 'a', buffering=1)
cert, key, redirect_port = sys.argv[4], sys.argv[5], int(sys.argv[6])
MTIME = 784111777
lock = threading.Lock(); counts = {}

def send(c, status, headers, body=b'', head=False):
    out = 'HTTP/1.1 %s\r\n' % status + ''.join('%s: %s\r\n' % h for h in headers) + '\r\n'
    c.sendall(out.encode() + (b'' if head else body))

def bounds(rng):
    a, b = rng[6:].split('-')
    return int(a), min(int(b), len(data) - 1)

def handle(c):
    f = c.makefile('rb')
    while True:
        line = f.readline()
        if not line:
            return
        h = {}
        while True:
            x = f.readline()
            if x in (b'\r\n', b'\n', b''):
                break
            k, _, v = x.decode().partition(':')
            h[k.strip().lower()] = v.strip()
        method, target, _ = line.decode().split(' ', 2)
        rng = h.get('range', '')
        with lock:
            log.write('%s %s %s\n' % (method, target, rng))
            counts[target] = counts.get(target, 0) + 1
            n = counts[target]
        parts = target.split('/')
        kind = parts[1]
        lm = ('Last-Modified', email.utils.formatdate(MTIME, usegmt=True))
        if kind == 'flaky' and n <= int(parts[3]):
            send(c, parts[2] + ' Flaky', [('Content-Length', 0)])
            continue
        if kind == 'status':
            send(c, parts[2] + ' Scripted', [('Content-Length', 0)])
            continue
        if kind == 'redirect' and int(parts[2]) > 0:
            parts[2] = str(int(parts[2]) - 1)
            send(c, '302 Found', [('Location', '/'.join(parts)), ('Content-Length', 0)])
            continue
        if kind == 'tohttp':
            send(c, '302 Found', [('Location', 'http://127.0.0.1:%d/ok/x' % redirect_port), ('Content-Length', 0)])
            continue
        if kind == 'bigheader':
            send(c, '200 OK', [('X-Big', 'b' * 70000), ('Content-Length', len(data))], head=True)
            continue
        if method == 'HEAD':
            if kind == 'nolength':
                send(c, '200 OK', [lm], head=True)
            else:
                send(c, '200 OK', [('Content-Length', len(data)), lm], head=True)
            continue
        if kind == 'get416':
            send(c, '416 Range Not Satisfiable', [('Content-Length', 0)])
            continue
        if kind == 'stall':
            time.sleep(30)
            return
        if kind == 'whole':
            send(c, '200 OK', [('Content-Length', len(data))], data)
            continue
        a, b = bounds(rng)
        body = data[a:b + 1]
        cr = 'bytes %d-%d/%d' % (a, b, len(data))
        if kind == 'badrange':
            cr = 'bytes %d-%d/%d' % (a + 1, b + 1, len(data))
        if kind == 'trailer':
            c.sendall(('HTTP/1.1 206 Partial Content\r\nContent-Range: %s\r\nTransfer-Encoding: Chunked\r\n\r\n%x\r\n' % (cr, len(body))).encode() + body + b'\r\n0\r\nX-Checksum: none\r\n\r\n')
            continue
        if kind == 'closedelimited':
            c.sendall(('HTTP/1.1 206 Partial Content\r\nContent-Range: %s\r\n\r\n' % cr).encode() + body)
            f.close()
            return
        if kind == 'long':
            body = body + b'extra'
        send(c, '206 Partial Content', [('Content-Length', len(body)), ('Content-Range', cr)], body)

def serve(c):
    try:
        if cert:
            c = ctx.wrap_socket(c, server_side=True)
        handle(c)
    except Exception:
        pass
    finally:
        c.close()

ctx = None
if cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port))
s.listen(64)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

BackgroundServer::BackgroundServer(const std::string& command, int port) : port_(port) {
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid_, pid_);
    for (int i = 0; i < 200; ++i) {
        if (accepts(port)) return;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("server exited at once: " + command);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("server did not start listening: " + command);
}

BackgroundServer::~BackgroundServer() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
}

TestCertificates::TestCertificates(const std::string& d) : dir(d) {
    std::string q = shellQuote(dir);
    std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string script =
        "set -e; cd " + q + "; " +
        "openssl req -x509 " + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=HxTestCA; " +
        "openssl x509 -in ca.pem -outform DER -out ca.der; " +
        "sign() { openssl req " + key + " -keyout $1.key -out $1.csr -subj /CN=$2; "
        "printf 'subjectAltName=%s\\n' \"$3\" > $1.ext; "
        "openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile $1.ext -out $1.pem; }; "
        "sign server 127.0.0.1 'IP:127.0.0.1,DNS:localhost'; "
        "sign wrong wrong.example 'DNS:wrong.example'; "
        "openssl req -x509 " + key + " -keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1";
    CommandResult r = run(script);
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
}

std::string TestCertificates::caDer() const { return readFile(file("ca.der")); }

std::string faultServerCommand(const std::string& dir, const std::string& dataFile, int port,
                               const std::string& logFile, const std::string& cert,
                               const std::string& key, int redirectPort) {
    std::string script = dir + "/fault_server.py";
    writeFile(script, kFaultServer);
    return "exec /usr/bin/python3 " + shellQuote(script) + " " + shellQuote(dataFile) + " " +
           std::to_string(port) + " " + shellQuote(logFile) + " " + shellQuote(cert) + " " +
           shellQuote(key) + " " + std::to_string(redirectPort);
}

std::string nginxCommand(const std::string& dir, const std::string& root, int port,
                         const std::string& cert, const std::string& key) {
    std::string conf = dir + "/nginx.conf";
    writeFile(conf,
              "daemon off;\nmaster_process off;\nworker_processes 1;\n"
              "pid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log;\n"
              "events { worker_connections 256; }\n"
              "http {\n"
              "  log_format ranges '$request_method $uri $http_range $status';\n"
              "  access_log " + dir + "/access.log ranges;\n"
              "  client_body_temp_path " + dir + "/body;\n  proxy_temp_path " + dir + "/proxy;\n"
              "  fastcgi_temp_path " + dir + "/fcgi;\n  uwsgi_temp_path " + dir + "/uwsgi;\n"
              "  scgi_temp_path " + dir + "/scgi;\n"
              "  keepalive_requests 100000;\n  sendfile on;\n"
              "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
              "    ssl_certificate " + cert + ";\n    ssl_certificate_key " + key + ";\n"
              "    root " + root + ";\n  }\n}\n");
    return "exec nginx -p " + shellQuote(dir) + " -c " + shellQuote(conf);
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace hxtest
