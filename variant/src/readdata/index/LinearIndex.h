// The ".idx" index of an uncompressed, coordinate-sorted VCF file (the feature index layout,
// version 3): a header naming the indexed file, its size and time and key/value properties (the
// contig dictionary as "DICT:" properties), then one block per contig, all linear (type 1) or
// all interval trees (type 2). The type of new indexes comes from VCF_INDEX_TYPE (1 or 2).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/index/GenomeIndex.h"

class IOHandle;

class LinearIndex : public GenomeIndex {
public:
    static constexpr int32_t kMagic = 0x58444954;  // "TIDX"
    static constexpr int32_t kLinearType = 1;
    static constexpr int32_t kIntervalTreeType = 2;
    static constexpr int32_t kVersion = 3;
    // Size and time of an indexed file that could not be asked.
    static constexpr int64_t kUnknown = 4294967295;

    explicit LinearIndex(const Param& param);

    std::unique_ptr<GenomeIndex> create() const override;
    // A linear contig index with the index's bin width (type 1) or an interval tree (type 2).
    std::unique_ptr<ContigIndex> newContigIndex(const std::string& name) const override;
    // Reads dataPath + ".idx".
    bool loadIndices(const std::string& dataPath) override;
    // Writes dataPath + ".idx".
    bool save(const std::string& dataPath) override;

    // The type new indexes get from VCF_INDEX_TYPE, read once.
    static int32_t defaultType();

    int32_t magic = kMagic;
    int32_t type;
    int32_t version = kVersion;
    std::string indexedFile;
    int64_t indexedFileSize = 0;
    int64_t indexedFileTime = 0;
    std::string checksum;
    int32_t flags = 0;
    std::vector<std::pair<std::string, std::string>> properties;
    // Given to new linear contig indexes: 8000, or 128000 for coarse (GVCF) outputs.
    int32_t binWidth;
    // Handed to every contig index's optimize before saving: 100, or 0 for exact outputs.
    double threshold;

private:
    bool readHeader(IOHandle& in, const std::string& idxPath);
};

// The index that belongs to a data file, unloaded: a LinearIndex when dataPath.idx exists, a
// Tabix when dataPath.tbi exists or the file name ends in ".gz", else a LinearIndex.
std::unique_ptr<GenomeIndex> openIndexFor(const std::string& dataPath,
                                          const GenomeIndex::Param& param);
