// The BAI index of a coordinate-sorted BAM file: per contig a map from bin to chunks of
// virtual offsets and a linear index of 16384-base windows, plus the count of reads without
// coordinates. Loaded beside a BAM file (or built by scanning it), queried by fetch states,
// and filled by the writers through BamIndexHelper.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// [beg, end) of BGZF virtual offsets.
struct BamChunk {
    uint64_t beg;
    uint64_t end;
};
using BamChunkList = std::vector<BamChunk>;
using BamBinMap = std::map<uint32_t, BamChunkList>;
using BamLinearIndex = std::vector<uint64_t>;

// The pseudo-bin holding (first offset, end offset) and (mapped, unmapped) of a contig.
constexpr uint32_t kBaiMetaBin = 37450;
// Positions per linear-index window, as a shift.
constexpr int kBaiWindowShift = 14;
// A chunk end without limit, and a linear entry not yet filled.
constexpr uint64_t kBaiNoEnd = ~uint64_t(0);

class BamIndexBase {
public:
    BamIndexBase(const std::string& path, const char* buildMode);
    virtual ~BamIndexBase();
    BamIndexBase(const BamIndexBase&) = delete;
    BamIndexBase& operator=(const BamIndexBase&) = delete;

    // Writes an index made for writing; 0.
    virtual int finish() = 0;
    // Appends to an empty list the chunks that can hold reads of [beg, end) on contig tid:
    // 0, or 1 (nothing listed) when tid < 0 or end < beg.
    virtual int queryChunks(int tid, int beg, int end, BamChunkList& chunks) const = 0;

    const std::string& path() const { return path_; }
    // The index file read by load or build; empty for an index made for writing.
    const std::string& indexFile() const { return indexFile_; }
    int status() const { return status_; }
    // -2 marks an index whose writer met reads outside the BAI range: finish writes nothing.
    void setStatus(int status) { status_ = status; }

protected:
    std::string path_;
    std::string indexFile_;
    bool dirty_ = false;
    int buildMode_ = 0;
    int status_ = 0;
};

class BamIndex : public BamIndexBase {
public:
    // Loads the index of a BAM file (build mode "0": a missing index is an error; "1": build
    // and save it when missing; "2" and above: always rebuild and save), then prints it when
    // bam_index_print is set.
    BamIndex(const std::string& bamPath, const char* buildMode);
    // An empty index of nContigs contigs, saved to indexPath by finish.
    BamIndex(const std::string& indexPath, int nContigs);
    ~BamIndex() override;

    int finish() override;
    int queryChunks(int tid, int beg, int end, BamChunkList& chunks) const override;

    // Loads the index beside a BAM file: <path>.bai, else <path without .bam>.bai. Throws
    // InvalidArgument for a missing or foreign file, RuntimeError for a corrupt one.
    int load(const std::string& bamPath);
    // Writes the BAI file; throws on failure.
    int save(const std::string& indexPath) const;
    // Fills this index by scanning the BAM file; throws on failure.
    void build(const std::string& bamPath);

    // Where the reads without coordinates begin: (offset, exact). Without the CRAM mark the
    // metadata of the last contig with reads gives an exact answer; otherwise the largest
    // chunk end of that contig is a lower bound. (-1, exact) when no contig has reads.
    std::pair<int64_t, bool> lastOffset(bool cramMark = false) const;

    // Reads without coordinates plus the mapped and unmapped counts of every contig.
    uint64_t indexedReadCount() const;

    // Prints the index when the environment variable bam_index_print is set.
    void print(FILE* out) const;
    // True when both hold the same bins, chunks (up to one constant offset shift), linear
    // entries and count; differences go to out when it is not null.
    bool compare(const BamIndex& other, FILE* out) const;

    // Frees every map and list; zero contigs and count.
    void clearBins();

    int contigCount() const { return int(bins_.size()); }
    uint64_t noCoorCount() const { return noCoor_; }
    void setNoCoorCount(uint64_t n) { noCoor_ = n; }
    std::vector<BamBinMap>& bins() { return bins_; }
    const std::vector<BamBinMap>& bins() const { return bins_; }
    std::vector<BamLinearIndex>& linear() { return linear_; }
    const std::vector<BamLinearIndex>& linear() const { return linear_; }

private:
    void resize(int nContigs);
    // Reads the BAI file at indexPath (already open) into this index.
    void readFile(class IOHandle& in, const std::string& indexPath);

    uint64_t noCoor_ = 0;
    std::vector<BamBinMap> bins_;
    std::vector<BamLinearIndex> linear_;
};

// The reference end a record counts with in the index and in region tests: the alignment's
// end, or pos + 1 for an unmapped read or an alignment that covers no reference base.
struct BamRecord;
int64_t bam_index_end(const BamRecord* b);
