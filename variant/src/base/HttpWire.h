// The HTTP/1.1 wire format as the client writes requests and reads responses (RFC 9112).
#pragma once

#include "base/HttpConnection.h"
#include "base/HttpMessage.h"

// Longest header line (and status line) a response may carry.
constexpr size_t kMaxHeaderLine = 65536;

// Checks that no field or header of the request holds CR, LF or NUL (which would let a
// value end the line and inject text). False with the offending field named in error.
bool checkRequestFields(const HTTPRequest& request, std::string& error);

// Writes the request line, the headers in map order, an empty line and the body, and
// flushes. Nothing is written for a request that fails checkRequestFields. False with the
// cause in response.error.
bool writeRequest(HTTPConnection& connection, const HTTPRequest& request, HTTPResponse& response);

// Reads the status line, the headers and (unless head is set or the status has none) the
// body, delimited by chunked transfer coding, Content-Length or the end of the stream. A
// declared or received body longer than maxContent (>= 0) fails before it is read. The
// connection is marked spent when it cannot carry another exchange. False with the cause
// in response.error; the response keeps what was read.
bool readResponse(HTTPConnection& connection, HTTPResponse& response, bool head,
                  int64_t maxContent = -1);
