// The per-position model behind gvcf reference blocks: from read clips, genotype log10
// likelihoods of the reference against any other allele, the depth, and how many reads could
// not hide a short insertion or deletion at the position. Positions are kept relative to an
// origin so one stretch of the genome is computed and handed over at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/reads/ReadClip.h"

class QualLikelihoodTable;

// Marks which positions of a stretch of aligned read bases are informative about indels: the
// read matches the reference better in place than shifted by 1..kMaxShift bases either way.
// read/quals start at the stretch's first base and hold readLeft bases; ref starts opposite it
// and holds refLeft bases. out receives count flags (0 or 1).
void indelInformativeness(const char* read, const uint8_t* quals, int32_t readLeft,
                          const char* ref, int32_t refLeft, int32_t count, uint8_t* out);

class RefConfidenceModel {
public:
    static constexpr int kMaxShift = 10;        // indel lengths tested for informativeness
    static constexpr int kMaxInformative = 40;  // informative reads counted at a position
    static constexpr int kMinBaseQual = 6;      // bases count only above this quality
    static constexpr int kMinClipBases = 10;
    static constexpr int kDeletionQual = 30;
    static constexpr int kInformativeRow = 256;

    struct Filter {
        int minMapQual = 20;
        uint32_t flagMask = 0x10000;      // flagWord() bits that keep a read out
        const std::vector<int>* outputIndex = nullptr;  // input sample -> called column
    };

    RefConfidenceModel(const QualLikelihoodTable& table, size_t samples, const Filter& filter);

    // Sizes and zeroes the scratch for [origin, origin + length).
    void reset(uint32_t origin, uint32_t length);
    // Adds the evidence of the clips to [start, end); ref holds the reference bases from the
    // origin up to windowEnd.
    void pileup(uint32_t start, uint32_t end, const char* ref, uint32_t windowEnd,
                const std::vector<ReadClip>& clips);
    // Caps the first called sample's non-reference genotypes at the reference one and, where
    // too few reads were informative about indels to back the gap, replaces the vector by
    // that many reads' worth of fixed-error evidence.
    void finish(uint32_t start, uint32_t end);

    uint32_t origin() const { return origin_; }
    int ploidy() const { return P_; }
    const double* likelihoods(size_t sample, uint32_t pos) const {
        return gl_.data() + (sample * length_ + (pos - origin_)) * size_t(P_ + 1);
    }
    const int* depth(uint32_t pos) const { return depth_.data() + (pos - origin_); }
    int informative(uint32_t pos) const { return informative_[pos - origin_]; }

private:
    int column(const Read& read) const;
    void addClip(const ReadClip& clip, int column, uint32_t start, uint32_t end, const char* ref,
                 uint32_t windowEnd);
    void addStretch(const ReadClip& clip, int column, uint32_t x0, uint32_t x1, int32_t r0,
                    bool firstEdge, bool lastEdge, const char* ref, uint32_t windowEnd);
    double* gl(int column, uint32_t pos) {
        return gl_.data() + (size_t(column) * length_ + (pos - origin_)) * size_t(P_ + 1);
    }

    const QualLikelihoodTable& table_;
    size_t samples_;
    Filter filter_;
    int P_;
    uint32_t origin_ = 0;
    size_t length_ = 0;
    std::vector<double> gl_;
    std::vector<int> depth_;
    std::vector<int> informative_;
    std::vector<uint8_t> quals_;
    std::vector<uint8_t> flags_;
};
