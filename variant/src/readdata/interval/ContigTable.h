// A contig table: the names in file order and one entry per name, found by name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

template <typename Entry>
struct ContigTable {
    std::vector<std::string> names;
    // std::less<> lets a lookup by C text compare without building a string.
    std::map<std::string, Entry, std::less<>> entries;
};

// The entry stored under a name, or null when the name is absent (or null).
template <typename Entry>
const Entry* findContig(const ContigTable<Entry>& table, const char* name) {
    if (!name) return nullptr;
    auto it = table.entries.find(std::string_view(name));
    return it == table.entries.end() ? nullptr : &it->second;
}
