// A hash map keyed by C text strings compared by content. Keys are borrowed pointers to
// texts that outlive the map; the map owns only its nodes.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

// A chained hash map from borrowed C strings to values of V. Each Entry keeps its key pointer, its
// value, its full hash and the next entry in its bucket. findOrInsert doubles the bucket array,
// starting at 8, whenever the entry count would exceed the bucket count, so chains stay short.
// Iteration walks the buckets in index order and each chain from its head, so the order follows
// hashes and insertions, not keys. Moves hand over the buckets and leave the source empty; copying
// is disabled because the entries are owned through raw pointers.
template <typename V>
class CStrHashMap {
public:
    struct Entry {
        const char* key;
        V value;
        size_t hash;
        Entry* next;
    };

    class const_iterator {
    public:
        const Entry& operator*() const { return *node_; }
        const Entry* operator->() const { return node_; }
        const_iterator& operator++() {
            node_ = node_->next;
            // At a chain's end the iterator moves to the next non-empty bucket; a null node_ is
            // the end position.
            if (!node_) advanceBucket(bucket_ + 1);
            return *this;
        }
        bool operator==(const const_iterator& o) const { return node_ == o.node_; }
        bool operator!=(const const_iterator& o) const { return node_ != o.node_; }

    private:
        friend class CStrHashMap;
        const_iterator(const std::vector<Entry*>* buckets, size_t bucket) : buckets_(buckets) {
            advanceBucket(bucket);
        }
        void advanceBucket(size_t from) {
            node_ = nullptr;
            for (bucket_ = from; bucket_ < buckets_->size(); ++bucket_)
                if ((node_ = (*buckets_)[bucket_])) return;
        }
        const std::vector<Entry*>* buckets_;
        size_t bucket_ = 0;
        const Entry* node_ = nullptr;
    };

    CStrHashMap() = default;
    CStrHashMap(const CStrHashMap&) = delete;
    CStrHashMap& operator=(const CStrHashMap&) = delete;
    CStrHashMap(CStrHashMap&& o) noexcept
        : buckets_(std::move(o.buckets_)), size_(std::exchange(o.size_, 0)) {}
    CStrHashMap& operator=(CStrHashMap&& o) noexcept {
        if (this != &o) {
            clear();
            buckets_ = std::move(o.buckets_);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    ~CStrHashMap() { clear(); }

    // h = h * 131 + byte, each byte taken as a signed char.
    static size_t hashOf(const char* key) {
        size_t h = 0;
        for (const char* p = key; *p; ++p)
            h = h * 131 + static_cast<size_t>(static_cast<signed char>(*p));
        return h;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    Entry* find(const char* key) { return findHashed(key, hashOf(key)); }
    const Entry* find(const char* key) const {
        // The const_cast is harmless here because findHashed only reads.
        return const_cast<CStrHashMap*>(this)->findHashed(key, hashOf(key));
    }

    // The value slot of the key; a new entry's value starts value-initialised (zero or null).
    V& findOrInsert(const char* key) {
        size_t h = hashOf(key);
        if (Entry* e = findHashed(key, h)) return e->value;
        // The array grows before the entry is linked, so head refers into the current vector.
        if (size_ + 1 > buckets_.size()) rehash(buckets_.empty() ? 8 : buckets_.size() * 2);
        Entry*& head = buckets_[bucketOf(h, buckets_.size())];
        // New entries go to the chain's head, and only the key pointer is stored, so its text must
        // outlive the entry.
        head = new Entry{key, V{}, h, head};
        ++size_;
        return head->value;
    }

    void clear() {
        for (Entry*& head : buckets_) {
            while (Entry* e = head) {
                head = e->next;
                delete e;
            }
        }
        size_ = 0;
    }

    const_iterator begin() const { return const_iterator(&buckets_, 0); }
    // Starting from the bucket count, advanceBucket finds nothing and leaves node_ null, which
    // matches any exhausted iterator.
    const_iterator end() const { return const_iterator(&buckets_, buckets_.size()); }

private:
    static size_t bucketOf(size_t h, size_t count) {
        // rehash is only called with 8 or double the current count, so counts are powers of two
        // and the mask is used; the modulo covers other counts.
        return (count & (count - 1)) == 0 ? h & (count - 1) : h % count;
    }

    Entry* findHashed(const char* key, size_t h) {
        if (buckets_.empty()) return nullptr;
        for (Entry* e = buckets_[bucketOf(h, buckets_.size())]; e; e = e->next)
            if (e->hash == h && strcmp(e->key, key) == 0) return e;
        return nullptr;
    }

    void rehash(size_t count) {
        std::vector<Entry*> grown(count, nullptr);
        for (Entry* head : buckets_) {
            while (Entry* e = head) {
                head = e->next;
                Entry*& slot = grown[bucketOf(e->hash, count)];
                // Entries are relinked rather than copied, so Entry pointers stay valid across
                // growth.
                e->next = slot;
                slot = e;
            }
        }
        buckets_.swap(grown);
    }

    std::vector<Entry*> buckets_;
    size_t size_ = 0;
};
