// Open-addressing hash table of the SAM header model: power-of-two buckets (at least 4),
// triangular probing (home, +1, +3, +6, ...), growth at 77 % occupancy with entries moved
// in bucket order. Iteration follows the buckets, so the order in which header types are
// rebuilt is fixed by this layout.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Hash of a name: h = h * 31 + c over its characters.
inline uint32_t cram_name_hash(const char* s) {
    uint32_t h = static_cast<uint8_t>(*s);
    if (h)
        for (++s; *s; ++s) h = h * 31 + static_cast<uint8_t>(*s);
    return h;
}

template <typename Key, typename Value, typename Hash, typename Equal>
class CramHashTable {
public:
    // The value of key, or null.
    Value* find(const Key& key) {
        if (buckets_.empty()) return nullptr;
        uint32_t mask = uint32_t(buckets_.size() - 1);
        uint32_t i = Hash()(key) & mask, last = i, step = 0;
        while (buckets_[i].state != kEmpty) {
            if (buckets_[i].state == kLive && Equal()(buckets_[i].key, key))
                return &buckets_[i].value;
            i = (i + ++step) & mask;
            if (i == last) break;
        }
        return nullptr;
    }

    // Inserts key, or overwrites its value when present.
    void put(const Key& key, const Value& value) {
        if (Value* v = find(key)) {
            *v = value;
            return;
        }
        if (occupied_ >= upperBound_) {
            size_t n = buckets_.size();
            rebuild(n > 2 * size_ ? n : (n ? 2 * n : 4));
        }
        uint32_t mask = uint32_t(buckets_.size() - 1);
        uint32_t i = Hash()(key) & mask, step = 0;
        while (buckets_[i].state == kLive) i = (i + ++step) & mask;
        if (buckets_[i].state == kEmpty) ++occupied_;
        buckets_[i] = {kLive, key, value};
        ++size_;
    }

    // Calls f(key, value) for the live entries in bucket order.
    template <typename F>
    void forEach(F f) const {
        for (const Bucket& b : buckets_)
            if (b.state == kLive) f(b.key, b.value);
    }

    size_t size() const { return size_; }
    size_t bucketCount() const { return buckets_.size(); }

private:
    enum State : uint8_t { kEmpty, kLive, kDeleted };
    struct Bucket {
        State state = kEmpty;
        Key key{};
        Value value{};
    };

    // Moves the live entries into n buckets, visiting the old ones in increasing order; an
    // entry whose new bucket still holds one not yet moved takes it and moves that one next.
    void rebuild(size_t n) {
        std::vector<Bucket> old = std::move(buckets_);
        size_t oldCount = old.size();
        old.resize(n > oldCount ? n : oldCount);
        std::vector<bool> placed(n, false);
        uint32_t mask = uint32_t(n - 1);
        for (size_t j = 0; j < oldCount; ++j) {
            if (old[j].state != kLive) continue;
            Bucket moving = old[j];
            old[j].state = kDeleted;
            for (;;) {
                uint32_t i = Hash()(moving.key) & mask, step = 0;
                while (placed[i]) i = (i + ++step) & mask;
                placed[i] = true;
                if (i < oldCount && old[i].state == kLive) {
                    std::swap(moving, old[i]);
                    old[i].state = kDeleted;
                } else {
                    old[i] = moving;
                    break;
                }
            }
        }
        old.resize(n);
        for (size_t i = 0; i < n; ++i) old[i].state = placed[i] ? kLive : kEmpty;
        buckets_ = std::move(old);
        occupied_ = size_;
        upperBound_ = size_t(0.77 * double(n) + 0.5);
    }

    std::vector<Bucket> buckets_;
    size_t size_ = 0;
    size_t occupied_ = 0;
    size_t upperBound_ = 0;
};
