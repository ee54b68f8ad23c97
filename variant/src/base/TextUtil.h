// Single-character splitting, joining and key/value parsing shared by the option, header
// and network code.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// The pieces between occurrences of c, empty ones included: n occurrences give n + 1
// pieces, and an empty text gives one empty piece.
std::vector<std::string> splitAtChar(std::string_view text, char c);

// The pieces in order; c goes before a piece only when the text built so far is not
// empty, so leading empty pieces vanish while later empty pieces keep their separator.
std::string joinStrings(const std::vector<std::string>& pieces, char c);

// Adds the pairs of "k1<kv>v1<sep>k2<kv>v2..." to the map. A pair is cut at its first kv
// (a piece without kv is a key with an empty value). A key already in the map keeps its
// value, so the first occurrence wins. A trailing sep adds nothing; an empty piece
// elsewhere adds the empty key.
void parseKeyValuePairs(std::string_view text, std::map<std::string, std::string>& map, char sep,
                        char kv);

// printf into a string of any length (error messages go through formatMessage instead).
std::string printfString(const char* format, ...) __attribute__((format(printf, 1, 2)));
