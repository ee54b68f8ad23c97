/*
 * Tests a hash map keyed by C strings. It checks the hash of known keys, matching keys by content
 * rather than by pointer, new slots starting empty, growth to a thousand keys, and iteration that
 * visits each entry once.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/CStrHashMap.h"

TEST(CStrHashMap, HashTakesBytesAsSignedChars) {
    struct Case {
        const char* key;
        size_t hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 97 * 131 + 98},
        {"\xff", static_cast<size_t>(-1)},
        {"\x80z", static_cast<size_t>(-128) * 131 + 122},
    };
    for (const auto& c : cases) EXPECT_EQ(CStrHashMap<int>::hashOf(c.key), c.hash) << c.key;
}

TEST(CStrHashMap, KeysMatchByContentAndNewSlotsStartEmpty) {
    CStrHashMap<const char*> map;
    EXPECT_EQ(map.find("x"), nullptr);
    // Two separate arrays with equal text, so the second lookup can only match by content.
    char first[] = "Failed to open %s\n";
    char second[] = "Failed to open %s\n";
    const char*& slot = map.findOrInsert(first);
    EXPECT_EQ(slot, nullptr);
    slot = "entry";
    ASSERT_NE(map.find(second), nullptr);
    EXPECT_STREQ(map.find(second)->value, "entry");
    EXPECT_STREQ(map.findOrInsert(second), "entry");
    EXPECT_EQ(map.size(), 1u);
    // The same text without the newline is a different key.
    EXPECT_EQ(map.find("Failed to open %s"), nullptr);
}

TEST(CStrHashMap, GrowsAndIteratesEveryEntryOnce) {
    std::vector<std::string> keys;
    for (int i = 0; i < 1000; ++i) keys.push_back("key" + std::to_string(i * 7919));
    CStrHashMap<int> map;
    for (int round = 0; round < 2; ++round)
        for (const auto& k : keys) ++map.findOrInsert(k.c_str());
    EXPECT_EQ(map.size(), keys.size());

    std::map<std::string, int> seen;
    for (const auto& e : map) seen[e.key] += e.value;
    ASSERT_EQ(seen.size(), keys.size());
    for (const auto& k : keys) {
        EXPECT_EQ(seen[k], 2) << k;
        ASSERT_NE(map.find(k.c_str()), nullptr);
    }
    CStrHashMap<int> empty;
    EXPECT_TRUE(empty.begin() == empty.end());
}
