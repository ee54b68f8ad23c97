// Sets of read names: in memory, or as the keys of an LMDB file for lists too large to load.
// Names are NUL-terminated byte strings compared byte for byte. Once filled, a set may be
// queried (contains, count) by many threads at once as long as nobody inserts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

struct MDB_env;

class StringSetBase {
public:
    virtual ~StringSetBase() = default;
    virtual bool contains(const char* name) const = 0;
    // The number of distinct names held.
    virtual uint64_t count() const = 0;
    // Adds a name; always answers true (failures throw).
    virtual bool insert(const char* name) = 0;
    // Adds every line of a text name list opened through IOHandle::open: '#' in the first
    // column starts a comment line, surrounding white space is cut, an empty remainder is
    // inserted as the empty name, a line longer than 65,535 bytes counts as several lines.
    // False, with errno set and the set unchanged, when the file cannot be opened; a read
    // error part way throws RuntimeError.
    [[nodiscard]] virtual bool load(const std::string& path);

protected:
    StringSetBase() = default;
    StringSetBase(const StringSetBase&) = delete;
    StringSetBase& operator=(const StringSetBase&) = delete;
};

// Names copied into 1 MiB blocks that are freed together; the hash table holds pointers.
class StringHashSet : public StringSetBase {
public:
    static constexpr int32_t kBlockSize = 1 << 20;

    StringHashSet() { names_.max_load_factor(1.0f); }
    bool contains(const char* name) const override;
    uint64_t count() const override { return names_.size(); }
    bool insert(const char* name) override;

private:
    // h = h * 131 + byte, each byte taken as a signed char.
    struct Hash {
        size_t operator()(const char* s) const;
    };
    struct Equal {
        bool operator()(const char* a, const char* b) const;
    };

    char* block_ = nullptr;  // the block being filled
    size_t blockCapacity_ = 0;
    size_t fill_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::unordered_set<const char*, Hash, Equal> names_;
};

// Names stored as keys with empty values in the unnamed database of an LMDB data file
// (no sub-directory, no lock file, never synced). Mode "r" opens an existing file
// read-only; mode "w" opens or creates it for writing and doubles the map whenever it
// fills. Every LMDB failure throws RuntimeError naming the file, after one diagnostic
// line on standard error. LMDB keys cannot be empty: the empty name is never stored (and
// never contained), and a name longer than LMDB's key limit cannot be inserted.
class StringMdbSet : public StringSetBase {
public:
    // The map size the writers of name databases start with.
    static constexpr uint64_t kDefaultMapSize = 10485760;

    StringMdbSet(const std::string& path, const std::string& mode, uint64_t mapSize);
    ~StringMdbSet() override;

    bool contains(const char* name) const override;
    uint64_t count() const override;
    bool insert(const char* name) override;

    // The size in bytes of the environment's current memory map.
    uint64_t mapSize() const;
    const std::string& path() const { return path_; }

private:
    void open();
    void close();
    void grow();
    void requireOpen() const;
    bool readOnly() const { return mode_ == "r"; }
    [[noreturn]] void fail(int rc, const char* call, int line) const;
    void check(int rc, const char* call, int line) const {
        if (rc != 0) fail(rc, call, line);
    }

    MDB_env* env_ = nullptr;
    unsigned int dbi_ = 0;
    std::string path_;
    std::string mode_;
    uint64_t mapSize_;
    size_t maxKeySize_ = 0;
};
