// Interns the k-mers of one k-mer size: every distinct k-mer gets a dense id in order of
// first sight and a record pointing into the sequence it came from. Per id and next base the
// id of the following k-mer is cached, so most windows of most reads are k-merised with one
// array lookup instead of hashing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algo/assembler/AssemblyInput.h"

struct Kmer {
    int64_t length = 0;
    // Into the sequence the k-mer was first seen in; not owned.
    const char* bases = nullptr;
    uint64_t hash = 0;
};

struct KmerEntry {
    const Kmer* kmer = nullptr;
    // Id of the next k-mer for the next base's code 0 to 4; -1 until known. Code 4 (any
    // byte but A/C/G/T) is never used, so an id always names exactly its bases.
    int32_t successor[5] = {-1, -1, -1, -1, -1};
};

class KmerTable {
public:
    KmerTable();
    KmerTable(const KmerTable&) = delete;
    KmerTable& operator=(const KmerTable&) = delete;

    // Sum of byte * 33^(k-1-i), bytes taken as signed 8-bit values, wrapping.
    static uint64_t hashOf(const char* bases, int64_t k);

    // Id of the k bytes at bases (whose hash is given); a new k-mer keeps pointing at bases.
    int32_t intern(const char* bases, int64_t k, uint64_t hash);

    // One id per window [j, j + k) for j = 0 .. stop - k (windows before start included).
    // A reference sequence hashes every window and overwrites the successors it passes.
    std::vector<int32_t> kmerize(const AssemblySequence& sequence, int64_t k);
    void kmerize(const AssemblySequence& sequence, int64_t k, std::vector<int32_t>& ids);

    int32_t size() const { return int32_t(entries_.size()); }
    const KmerEntry& entry(int32_t id) const { return entries_[size_t(id)]; }
    KmerEntry& entry(int32_t id) { return entries_[size_t(id)]; }

private:
    static constexpr size_t kBlock = 256;

    Kmer* newRecord();
    void grow();

    std::vector<std::unique_ptr<Kmer[]>> blocks_;
    size_t usedInBlock_ = kBlock;
    // Chained hash set over ids: bucket heads and per-id links.
    std::vector<int32_t> heads_;
    std::vector<int32_t> next_;
    uint64_t mask_ = 0;
    std::vector<KmerEntry> entries_;
};
