// Digests and MACs over byte strings for the request signers of the object stores. Results
// are the raw digest bytes; toHexLower and the Base64 forms make text of them.
#pragma once

#include <string>
#include <vector>

std::string sha256Digest(const std::string& data);
// The digest of the lines joined by "\n" (no newline after the last).
std::string sha256DigestLines(const std::vector<std::string>& lines);
std::string hmacSha256(const std::string& key, const std::string& data);
std::string hmacSha256Lines(const std::string& key, const std::vector<std::string>& lines);
// Base64 (one line) of the HMAC-SHA1 of data under key.
std::string hmacSha1Base64(const std::string& key, const std::string& data);
// Base64 (one line) of the MD5 of data.
std::string md5Base64(const std::string& data);
// Two lower-case hex digits per byte.
std::string toHexLower(const std::string& bytes);
// The text without leading and trailing spaces and tabs (only those two).
std::string trimBlanks(const std::string& text);
