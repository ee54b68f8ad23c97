// Base64 (RFC 4648, standard alphabet, "=" padding) for authentication headers and for
// binary payloads stored in text files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The Base64 text of the bytes: one line without a line end when noLineBreaks is set,
// else lines of 64 characters each ended by "\n" (the last one too).
std::string base64Encode(const void* bytes, size_t length, bool noLineBreaks);

// Decodes a text of one line or of lines ended by "\n". out is resized to the text's
// length (new bytes zero) and the decoded bytes fill its start; returns their count, or
// zero or less when the text is not Base64.
int base64Decode(const std::string& text, std::vector<unsigned char>& out);
