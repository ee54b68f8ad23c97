// Percent-encoding of object keys in request paths (RFC 3986): what the object stores
// expect in the request line and in the S3 canonical URI.
#pragma once

#include <string>

// Every byte but unreserved characters (letters, digits, "-._~") and "/" as "%XX"
// (upper-case hex).
std::string percentEncodePath(const std::string& path);

// "%XX" sequences back to their bytes; a '%' not followed by two hex digits stays.
std::string percentDecode(const std::string& text);
