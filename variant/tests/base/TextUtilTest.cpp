/*
 * Fixes the splitting, joining and key-value rules of TextUtil, which differ from TextParse. Here
 * every piece is kept, only leading empty pieces vanish on join, and the first occurrence of a key
 * wins over later ones and over entries already present.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/TextUtil.h"

namespace {

using Pieces = std::vector<std::string>;

TEST(TextUtil, SplitAtCharKeepsEveryPiece) {
    struct Case {
        const char* text;
        Pieces pieces;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {",", {"", ""}},
    };
    // n separators always give n+1 pieces, so an empty text gives one empty piece and "," gives
    // two.
    for (const Case& c : cases) EXPECT_EQ(splitAtChar(c.text, ','), c.pieces) << c.text;
}

TEST(TextUtil, JoinStringsDropsOnlyLeadingEmptyPieces) {
    struct Case {
        Pieces pieces;
        const char* joined;
    } cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b", "c"}, "a,b,c"},
        {{"", "a"}, "a"},
        {{"a", "", "b"}, "a,,b"},
        {{"a", ""}, "a,"},
    };
    // An empty piece in the middle or at the end still gets its separator, so {"a", ""} joins to
    // "a,".
    for (const Case& c : cases) EXPECT_EQ(joinStrings(c.pieces, ','), c.joined) << c.joined;
}

TEST(TextUtil, ParseKeyValuePairsFirstOccurrenceWins) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* text;
        Map expected;
    } cases[] = {
        {"", {}},
        {"a=1&a=2&b", {{"a", "1"}, {"b", ""}}},
        {"a=1&", {{"a", "1"}}},            // trailing separator adds nothing
        {"&a=1", {{"", ""}, {"a", "1"}}},  // leading one adds the empty key
        {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
        {"k=v=w", {{"k", "v=w"}}},
    };
    for (const Case& c : cases) {
        Map map;
        // Pairs split at the first '=', so "k=v=w" keeps "v=w". An empty piece before the first
        // separator or between two separators adds the empty key, but one after the last separator
        // does not.
        parseKeyValuePairs(c.text, map, '&', '=');
        EXPECT_EQ(map, c.expected) << c.text;
    }
    // Entries already present keep their values.
    Map map{{"ID", "old"}};
    parseKeyValuePairs("ID=chr1,length=248956422", map, ',', '=');
    EXPECT_EQ(map, (Map{{"ID", "old"}, {"length", "248956422"}}));
}

}  // namespace
