/*
 * Maps k-mers to dense ids with a chained hash set whose bucket heads and links are arrays indexed
 * by id. Kmer records are carved from fixed blocks of 256, so their addresses stay put as the
 * table grows. kmerize rolls a base-33 hash along a sequence. For non-reference reads it first
 * tries the successor id cached on the previous window's entry, and interns and caches only on a
 * miss.
 */
#include "algo/assembler/KmerTable.h"

#include <cstring>

#include "algo/assembler/BaseCode.h"

namespace {

constexpr size_t kInitialBuckets = 1024;

// Bytes above 127 count as negative in both the full and the rolling hash, so the two agree.
inline uint64_t signedByte(char c) { return uint64_t(int64_t(int8_t(c))); }

uint64_t power33(int64_t e) {
    uint64_t p = 1;
    for (int64_t i = 0; i < e; ++i) p *= 33;
    return p;
}

}  // namespace

KmerTable::KmerTable() : heads_(kInitialBuckets, -1), mask_(kInitialBuckets - 1) {
    entries_.reserve(kInitialBuckets);
    next_.reserve(kInitialBuckets);
}

uint64_t KmerTable::hashOf(const char* bases, int64_t k) {
    uint64_t h = 0;
    for (int64_t i = 0; i < k; ++i) h = h * 33 + signedByte(bases[i]);
    return h;
}

Kmer* KmerTable::newRecord() {
    // usedInBlock_ starts at kBlock, so the first call allocates the first block.
    if (usedInBlock_ == kBlock) {
        blocks_.emplace_back(new Kmer[kBlock]);
        usedInBlock_ = 0;
    }
    return &blocks_.back()[usedInBlock_++];
}

// Doubles the buckets so the load stays at most 1.
void KmerTable::grow() {
    const size_t buckets = heads_.size() * 2;
    heads_.assign(buckets, -1);
    mask_ = buckets - 1;
    for (int32_t id = 0; id < int32_t(entries_.size()); ++id) {
        // Buckets stay a power of two (1024, then doubled), so masking the stored hash picks the
        // bucket.
        const size_t b = entries_[size_t(id)].kmer->hash & mask_;
        next_[size_t(id)] = heads_[b];
        heads_[b] = id;
    }
}

int32_t KmerTable::intern(const char* bases, int64_t k, uint64_t hash) {
    const size_t bucket = hash & mask_;
    for (int32_t id = heads_[bucket]; id >= 0; id = next_[size_t(id)]) {
        const Kmer* kmer = entries_[size_t(id)].kmer;
        // The pointer test skips memcmp when the same bytes are interned again.
        if (kmer->hash == hash && kmer->length == k &&
            (kmer->bases == bases || std::memcmp(kmer->bases, bases, size_t(k)) == 0))
            return id;
    }
    Kmer* kmer = newRecord();
    *kmer = Kmer{k, bases, hash};
    const int32_t id = int32_t(entries_.size());
    KmerEntry entry;
    entry.kmer = kmer;
    entries_.push_back(entry);
    next_.push_back(heads_[bucket]);
    heads_[bucket] = id;
    if (entries_.size() > heads_.size()) grow();
    return id;
}

std::vector<int32_t> KmerTable::kmerize(const AssemblySequence& sequence, int64_t k) {
    std::vector<int32_t> ids;
    kmerize(sequence, k, ids);
    return ids;
}

void KmerTable::kmerize(const AssemblySequence& sequence, int64_t k, std::vector<int32_t>& ids) {
    ids.clear();
    if (k <= 0 || sequence.stop < k) return;
    const char* bases = sequence.bases;
    // With stop = 5 and k = 3 there are three windows, at 0, 1 and 2.
    const int64_t windows = sequence.stop - k + 1;
    ids.resize(size_t(windows));
    // The running hash is always that of the window's own bytes, also across cache hits.
    const uint64_t top = power33(k - 1);
    uint64_t hash = hashOf(bases, k);
    int32_t prev = intern(bases, k, hash);
    ids[0] = prev;
    for (int64_t j = 1; j < windows; ++j) {
        const char last = bases[j + k - 1];
        const uint8_t code = baseCode[uint8_t(last)];
        // Drops the leading byte's weight 33^(k-1) and shifts in the new byte: with k = 3, b0*1089
        // + b1*33 + b2 becomes b1*1089 + b2*33 + b3.
        hash = (hash - signedByte(bases[j - 1]) * top) * 33 + signedByte(last);
        int32_t id;
        // A window ending in an undetermined base is always interned and never cached.
        if (sequence.isRef || code == kUndeterminedBaseCode) {
            id = intern(bases + j, k, hash);
            if (code != kUndeterminedBaseCode) entries_[size_t(prev)].successor[code] = id;
        } else {
            id = entries_[size_t(prev)].successor[code];
            if (id < 0) {
                id = intern(bases + j, k, hash);
                entries_[size_t(prev)].successor[code] = id;
            }
        }
        ids[size_t(j)] = id;
        prev = id;
    }
}
