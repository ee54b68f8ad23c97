/*
 * Writes HTTP/1.1 requests to an HTTPConnection and reads responses from it, keeping the
 * connection's reuse state in step. writeRequest first runs checkRequestFields so that no field
 * can end a line early, then sends the head and the body and flushes once. readResponse parses the
 * status line and headers into response, then picks the body framing: chunked coding through
 * readChunked, a Content-Length through parseContentLength, or the rest of the stream. Failures
 * set response.error through fail or readFailure, and each failure in readResponse also calls
 * markSpent so the connection is not used for another exchange.
 */
#include "base/HttpWire.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "base/TextFields.h"
#include "base/TextParse.h"

namespace {

// Bytes of headers a response may carry in all.
constexpr size_t kMaxHeaderBlock = 1 << 20;

// The length-3 constructor is needed because a plain literal would stop at its NUL, and only CR
// and LF would be searched for.
bool hasControl(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Records why in response.error and returns false, so that callers can fail in a single return
// statement.
bool fail(HTTPResponse& response, const std::string& why) {
    response.error = why;
    return false;
}

// Adds the connection's own error text after where, or a closed-connection note when the
// connection reports no error, as after a clean end of stream.
bool readFailure(HTTPConnection& c, HTTPResponse& response, const char* where) {
    return fail(response, std::string(where) + ": " +
                              (c.error().empty() ? "the connection closed" : c.error()));
}

// True when the last transfer coding is "chunked" (matched without case).
bool isChunked(const std::string& codings) {
    // Only the coding after the last comma counts. "gzip, chunked" leaves " chunked", which is
    // trimmed and lowered to "chunked", while "chunked, gzip" does not read as chunked.
    size_t comma = codings.rfind(',');
    std::string last = comma == std::string::npos ? codings : codings.substr(comma + 1);
    return asciiLower(std::string(trimSpace(last))) == "chunked";
}

// Content-Length: digits only; a repeated header must repeat one value.
bool parseContentLength(const std::string& text, int64_t& length) {
    bool first = true;
    size_t pos = 0;
    // Repeated headers arrive joined with commas, so "12, 12" gives 12 and "12, 13" fails. A '-'
    // is refused before parseInteger sees it, and "12," fails on its empty last piece.
    for (;;) {
        size_t comma = text.find(',', pos);
        std::string piece(trimSpace(std::string_view(text).substr(
            pos, comma == std::string::npos ? std::string::npos : comma - pos)));
        int64_t v;
        if (piece.empty() || piece[0] == '-' || parseInteger(std::string_view(piece), v) != 0)
            return false;
        if (!first && v != length) return false;
        length = v;
        first = false;
        if (comma == std::string::npos) return true;
        pos = comma + 1;
    }
}

// Appends each chunk to response.content until the zero-size chunk, then reads the trailer. The
// body limit is checked against the running total before each chunk is read.
bool readChunked(HTTPConnection& c, HTTPResponse& response, int64_t maxContent) {
    std::string line;
    for (;;) {
        int r = c.readLine(line, kMaxHeaderLine);
        if (r <= 0) return readFailure(c, response, "reading a chunk size");
        std::string_view size(line);
        // Chunk extensions after ';' are dropped, so "1a;name=x" is read as size "1a".
        size = size.substr(0, size.find(';'));
        size = trimSpace(size);
        if (size.empty()) return fail(response, "a chunk size line without a size: " + line);
        uint64_t n = 0;
        for (char ch : size) {
            // The guard refuses another digit once n is above UINT64_MAX >> 4, so the next shift
            // cannot lose high bits. For example, "1a" gives 1 and then (1 << 4) | 10 = 26.
            if (!std::isxdigit(static_cast<unsigned char>(ch)) || n > (UINT64_MAX >> 4))
                return fail(response, "a bad chunk size: " + line.substr(0, 64));
            n = (n << 4) | uint64_t(std::isdigit(static_cast<unsigned char>(ch))
                                        ? ch - '0'
                                        : std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10);
        }
        if (n == 0) break;
        // The check comes before reading, so an oversized chunk is refused without being buffered.
        // A negative maxContent means there is no limit.
        if (maxContent >= 0 && response.content.size() + n > uint64_t(maxContent))
            return fail(response, "the body is longer than the " + std::to_string(maxContent) +
                                      " bytes asked for");
        if (!c.readExact(response.content, size_t(n)))
            return readFailure(c, response, "reading a chunk");
        // The CRLF after each chunk's data must read here as an empty line.
        r = c.readLine(line, kMaxHeaderLine);
        if (r <= 0) return readFailure(c, response, "reading the end of a chunk");
        if (!line.empty()) return fail(response, "a chunk not followed by a line end");
    }
    // Trailer fields up to the empty line; their values are not used.
    for (;;) {
        int r = c.readLine(line, kMaxHeaderLine);
        if (r <= 0) return readFailure(c, response, "reading the trailer");
        if (line.empty()) return true;
    }
}

}  // namespace

// A header name that is empty or holds a colon is refused as well, since either would make the
// written line parse as a different header.
bool checkRequestFields(const HTTPRequest& request, std::string& error) {
    const std::pair<const char*, const std::string*> fields[] = {{"method", &request.method},
                                                                 {"host", &request.host},
                                                                 {"port", &request.port},
                                                                 {"path", &request.path},
                                                                 {"query", &request.query}};
    for (const auto& [name, value] : fields) {
        if (hasControl(*value)) {
            error = std::string("the request ") + name + " holds a CR, LF or NUL character";
            return false;
        }
    }
    for (const auto& [name, value] : request.headers) {
        if (hasControl(name) || hasControl(value) || name.find(':') != std::string::npos ||
            name.empty()) {
            // A name that holds a line break is shown as "?" so that the error text itself stays
            // on one line.
            error = "the request header \"" + (hasControl(name) ? std::string("?") : name) +
                    "\" holds a CR, LF or NUL character or a bad name";
            return false;
        }
    }
    return true;
}

bool writeRequest(HTTPConnection& c, const HTTPRequest& request, HTTPResponse& response) {
    std::string error;
    if (!checkRequestFields(request, error)) return fail(response, error);
    // The path and query are written as given, with no encoding here, and '?' is added only when a
    // query is present.
    std::string head = request.method + " " + request.path;
    if (!request.query.empty()) head += "?" + request.query;
    head += " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    // A failure at any of the three steps reports the connection's error text.
    if (!c.write(head) || !c.write(request.body) || !c.flush())
        return fail(response, "sending the request: " + c.error());
    return true;
}

bool readResponse(HTTPConnection& c, HTTPResponse& response, bool head, int64_t maxContent) {
    std::string line;
    int r = c.readLine(line, kMaxHeaderLine);
    if (r <= 0) {
        c.markSpent();
        return readFailure(c, response, "reading the status line");
    }
    // "HTTP/x.y" SP 3DIGIT SP reason
    size_t space = line.find(' ');
    // second is the space after the code, and the reason is everything after it. "HTTP/1.1 200 OK"
    // gives version "1.1", code "200" and reason "OK". A line with no second space is refused.
    size_t second = space == std::string::npos ? space : line.find(' ', space + 1);
    if (line.compare(0, 5, "HTTP/") != 0 || second == std::string::npos) {
        c.markSpent();
        return fail(response, "a malformed status line: " + line.substr(0, 128));
    }
    std::string version = line.substr(5, space - 5);
    std::string code = line.substr(space + 1, second - space - 1);
    // Versions are stored as 11, 10 or 9, and any other version fails.
    if (version == "1.1")
        response.version = 11;
    else if (version == "1.0")
        response.version = 10;
    else if (version == "0.9")
        response.version = 9;
    else {
        c.markSpent();
        return fail(response, "an unknown HTTP version in the status line: " + line.substr(0, 128));
    }
    if (code.size() != 3 || !std::isdigit(static_cast<unsigned char>(code[0])) ||
        !std::isdigit(static_cast<unsigned char>(code[1])) ||
        !std::isdigit(static_cast<unsigned char>(code[2]))) {
        c.markSpent();
        return fail(response, "a malformed status code: " + line.substr(0, 128));
    }
    // stoi cannot throw here, because code is exactly three digits.
    response.status = std::stoi(code);
    response.reason = line.substr(second + 1);

    // Counts header bytes without line ends, against kMaxHeaderBlock, on top of the per-line limit
    // passed to readLine.
    size_t headerBytes = 0;
    std::string lastName;
    for (;;) {
        r = c.readLine(line, kMaxHeaderLine);
        if (r < 0) {
            c.markSpent();
            return readFailure(c, response, "reading the headers");
        }
        // A zero return from readLine ends the headers just as an empty line does. Only a negative
        // return counts as a read failure here.
        if (r == 0 || line.empty()) break;
        headerBytes += line.size();
        if (headerBytes > kMaxHeaderBlock) {
            c.markSpent();
            return fail(response, "response headers longer than " +
                                      std::to_string(kMaxHeaderBlock) + " bytes");
        }
        // A folded line that starts with a space or tab is appended, with its leading whitespace,
        // to the previous header's value.
        if (line[0] == ' ' || line[0] == '\t') {
            if (lastName.empty()) {
                c.markSpent();
                return fail(response, "a continuation line before any header");
            }
            response.headers[lastName] += line;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            c.markSpent();
            return fail(response, "a malformed header line: " + line.substr(0, 128));
        }
        // Names are lower-cased so that lookups ignore case. Leading spaces and tabs of the value
        // are dropped.
        std::string name = asciiLower(line.substr(0, colon));
        size_t value = line.find_first_not_of(" \t", colon + 1);
        std::string text = value == std::string::npos ? std::string() : line.substr(value);
        auto [it, added] = response.headers.emplace(name, text);
        // A repeated header is joined with a comma. Two "Content-Length: 5" lines give "5,5",
        // which parseContentLength accepts.
        if (!added) it->second += "," + text;
        lastName = name;
    }

    // An HTTP/1.0 or 0.9 response, or any Connection value containing "close", leaves the
    // connection unusable for another request.
    if (response.version < 11) c.markSpent();
    if (const std::string* connection = response.header("connection")) {
        if (asciiLower(*connection).find("close") != std::string::npos) c.markSpent();
    }
    // No body: HEAD, 1xx, 204 and 304.
    if (head || response.status / 100 == 1 || response.status == 204 || response.status == 304)
        return true;

    const std::string* coding = response.header("transfer-encoding");
    const std::string* length = response.header("content-length");
    if (coding) {
        // Content-Length beside a coding is ignored, and the connection not reused.
        if (length) c.markSpent();
        // A coding whose last entry is not chunked falls through and is read to the end of the
        // stream below.
        if (isChunked(*coding)) {
            if (!readChunked(c, response, maxContent)) {
                c.markSpent();
                return false;
            }
            return true;
        }
    } else if (length) {
        int64_t n = 0;
        if (!parseContentLength(*length, n)) {
            c.markSpent();
            return fail(response, "a bad Content-Length: " + length->substr(0, 64));
        }
        // A declared length above maxContent fails before any of the body is read.
        if (maxContent >= 0 && n > maxContent) {
            c.markSpent();
            return fail(response, "the declared body of " + std::to_string(n) +
                                      " bytes is longer than the " + std::to_string(maxContent) +
                                      " bytes asked for");
        }
        if (!c.readExact(response.content, size_t(n))) {
            c.markSpent();
            return readFailure(c, response, "reading the body");
        }
        return true;
    }
    // Delimited by the end of the stream: read it all, then the connection is done.
    c.markSpent();
    if (!c.readToEnd(response.content, maxContent))
        return readFailure(c, response, "reading the body");
    return true;
}
