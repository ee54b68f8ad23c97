// The ".tbi" index of a coordinate-sorted, usually BGZF-compressed, text file: per contig the
// hierarchical bins of the tabix format (each a list of chunks) and a linear index of 16384-base
// windows. Positions must lie below 2^29, the reach of the format's bins.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/index/GenomeIndex.h"

class IOHandle;

class Tabix : public GenomeIndex {
public:
    // The bins cover positions below 2^29.
    static constexpr uint32_t kMaxPosition = 1u << 29;
    // Level-5 bins, each one window of the linear index.
    static constexpr int kWindowShift = 14;
    static constexpr uint32_t kLastBin = 37449;
    // Other writers' pseudo-bin of statistics: kept and written back, never queried.
    static constexpr uint32_t kPseudoBin = 37450;

    // The bin of the finest level whose single bin holds [beg, end).
    static uint32_t binOf(uint32_t beg, uint32_t end);

    class Index : public GenomeIndex::ContigIndex {
    public:
        explicit Index(std::string name) : ContigIndex(std::move(name)) {}
        ~Index() override;

        bool query(uint32_t beg, uint32_t end, Chunks& chunks) override;
        void add(uint32_t beg, uint32_t end, int64_t offset) override;
        void merge(const ContigIndex& other, const OffsetMap& map) override;
        void trimFront(int32_t n, int64_t offset) override;

        // Folds bins whose data spans less than `threshold` (in compressed bytes when gz)
        // into their parents; 0 does nothing.
        void compact(int64_t threshold, bool gz);

        // Reads the bins and linear index of this contig from a ".tbi" stream, recounting
        // the record count and the first and last offsets; false on a short read.
        bool readBins(IOHandle& in);
        bool writeBins(IOHandle& out) const;
        // Frees the bins and linear index (on-demand unloading).
        void unload();
        bool loaded() const { return firstWindow >= 0; }

        // Start of the last record added.
        uint32_t lastPos = 0;
        int32_t refCount = 0;
        // Window of linear[0]; -1 while not loaded.
        int32_t firstWindow = 0;
        // Where this contig's bins begin in the ".tbi" stream; -1 when not read from a file.
        int64_t fileOffset = -1;
        std::vector<int64_t> linear;
        std::map<uint32_t, Chunks> bins;
        // The end of the first record the format cannot hold (2^29 or more), 0 when none.
        uint32_t beyondLimit = 0;

    private:
        // The bin that received the last record, whose last chunk the next record of the same
        // bin extends.
        Chunks* lastChunks_ = nullptr;
        uint32_t lastBin_ = UINT32_MAX;
    };

    explicit Tabix(const Param& param);
    ~Tabix() override;

    std::unique_ptr<GenomeIndex> create() const override;
    std::unique_ptr<ContigIndex> newContigIndex(const std::string& name) const override;
    bool loadIndices(const std::string& dataPath) override;
    bool save(const std::string& dataPath) override;
    ContigIndex* getContigIndex(const std::string& name) override;
    void releaseContigIndex(ContigIndex* index) override;
    uint32_t maxPosition() const override { return kMaxPosition; }

    // Header fields of the ".tbi" (as read, or as the last save wrote them).
    int32_t format = 0, colSeq = 0, colBeg = 0, colEnd = 0, meta = 0, skip = 0;
    uint64_t noCoordinate = 0;

private:
    bool readHeaderAndContigs(IOHandle& in, const std::string& tbiPath);

    int64_t compactThreshold_;
    bool onDemand_;
    std::mutex mutex_;
    std::string tbiPath_;
    // In on-demand mode, the open ".tbi" that contigs are loaded from.
    std::unique_ptr<IOHandle> kept_;
};
