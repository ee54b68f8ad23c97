#include "readdata/filter/StringSet.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "readdata/io/IOHandle.h"

bool StringSetBase::load(const std::string& path) {
    std::unique_ptr<IOHandle> in = IOHandle::open(path, "r");
    if (!in) return false;  // errno tells the caller why
    constexpr size_t kLineSize = 65536;
    std::unique_ptr<char[]> line(new char[kLineSize]);
    int64_t n;
    while ((n = in->read_until(line.get(), kLineSize - 1, '\n')) > 0) {
        if (line[0] == '#') continue;
        char* begin = line.get();
        char* end = begin + n;
        while (begin < end && isspace(static_cast<unsigned char>(*begin))) ++begin;
        while (end > begin && isspace(static_cast<unsigned char>(end[-1]))) --end;
        *end = '\0';
        insert(begin);
    }
    if (n < 0) {
        // A list cut short would silently leave names out of the set.
        throw RuntimeError(
            formatMessage("Failed to read file %s: %s\n", path.c_str(), in->errorText()));
    }
    return true;
}

size_t StringHashSet::Hash::operator()(const char* s) const {
    uint64_t h = 0;
    for (; *s; ++s) h = h * 131 + static_cast<uint64_t>(static_cast<signed char>(*s));
    return h;
}

bool StringHashSet::Equal::operator()(const char* a, const char* b) const {
    return strcmp(a, b) == 0;
}

bool StringHashSet::contains(const char* name) const { return names_.count(name) != 0; }

bool StringHashSet::insert(const char* name) {
    const size_t size = strlen(name) + 1;
    if (!block_ || fill_ + size > blockCapacity_) {
        // A name longer than a block gets a block of its own size.
        blockCapacity_ = size > size_t(kBlockSize) ? size : size_t(kBlockSize);
        blocks_.emplace_back(new char[blockCapacity_]);
        block_ = blocks_.back().get();
        fill_ = 0;
    }
    char* copy = block_ + fill_;
    memcpy(copy, name, size);
    fill_ += size;
    // A name already present gives its bytes back to the block.
    if (!names_.insert(copy).second) fill_ -= size;
    return true;
}
