// The common base of the indexes of coordinate-sorted text files (".tbi" and ".idx"): a table
// of contigs with one ContigIndex each. Writers build it record by record while they write;
// readers ask a contig index for the stretches of the file ("chunks") that can hold a region.
//
// Building: setContigNames, then per contig in file order newContigIndex, start, add per
// record, finish, addContigIndex; finally save. Reading: loadIndices, then per region
// getContigIndex, query, releaseContigIndex. Load and save never throw: they print a line on
// standard error and return false.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/interval/Contig.h"

class GenomeIndex {
public:
    // How an index is built.
    struct Param {
        // The tabix preset ("vcf", "sam", "bed", "gff") or empty.
        std::string preset;
        // Tabix: no bin compaction before saving. Linear .idx: no bin widening. Set for the
        // partial outputs of sharded runs, whose indexes are merged later.
        uint8_t exact = 0;
        // Linear .idx: 128000-base bins instead of 8000. Tabix: compact a contig's bins after
        // loading it on demand.
        uint8_t coarse = 0;
        // Tabix: keep the file open and load each contig only while it is held.
        uint8_t onDemand = 0;
    };

    // [start, end) offsets into the data file: virtual offsets for BGZF files, plain byte
    // offsets otherwise.
    using Chunk = std::pair<int64_t, int64_t>;
    using Chunks = std::vector<Chunk>;
    // Where stretches of a copied file landed: source offset -> destination offset.
    using OffsetMap = std::map<int64_t, int64_t>;

    // The index of one contig.
    class ContigIndex {
    public:
        explicit ContigIndex(std::string contigName) : name(std::move(contigName)) {}
        virtual ~ContigIndex() = default;
        ContigIndex(const ContigIndex&) = delete;
        ContigIndex& operator=(const ContigIndex&) = delete;

        // Appends the chunks that can hold records overlapping the 0-based [beg, end); false
        // when nothing can.
        virtual bool query(uint32_t beg, uint32_t end, Chunks& chunks) = 0;
        // The contig's first record begins at offset.
        virtual void start(int64_t offset) { firstOffset = lastOffset = offset; }
        // The contig's last record has been added.
        virtual void finish() {}
        // One record over [beg, end), in non-decreasing order of beg; offset is where the
        // record's line ends.
        virtual void add(uint32_t beg, uint32_t end, int64_t offset) = 0;
        // Appends another index of the same contig and kind whose data was copied after this
        // one's, translating its offsets through the map.
        virtual void merge(const ContigIndex& other, const OffsetMap& map) = 0;
        // Forgets the first n records: reading starts at offset.
        virtual void trimFront(int32_t n, int64_t offset) = 0;

        std::string name;
        // Where the contig's data begins and where the last record added ends.
        int64_t firstOffset = 0;
        int64_t lastOffset = 0;
        int32_t count = 0;
    };

    explicit GenomeIndex(const Param& param);
    virtual ~GenomeIndex() = default;
    GenomeIndex(const GenomeIndex&) = delete;
    GenomeIndex& operator=(const GenomeIndex&) = delete;

    // An empty index of the same kind, with the same contig list and header settings.
    virtual std::unique_ptr<GenomeIndex> create() const = 0;
    // An empty contig index of the matching kind. Safe to call from several threads.
    virtual std::unique_ptr<ContigIndex> newContigIndex(const std::string& name) const = 0;
    // Reads the index file that belongs to the data file.
    virtual bool loadIndices(const std::string& dataPath) = 0;
    // Writes it.
    virtual bool save(const std::string& dataPath) = 0;
    // The contig's index, or null when the contig is unknown or has none. Readers may call it,
    // query and releaseContigIndex from several threads.
    virtual ContigIndex* getContigIndex(const std::string& name);
    // The caller is done with a contig index from getContigIndex.
    virtual void releaseContigIndex(ContigIndex* index) {}
    // The largest record end the format can hold; writers reject records beyond it.
    virtual uint32_t maxPosition() const { return UINT32_MAX; }

    // Replaces the contig list by a copy of the given one (a repeated name kept once); every
    // name becomes a key of the contig map (without an index when new). The list's names then
    // point at the map's keys.
    void setContigNames(const std::vector<Contig>& contigs);
    // Installs a finished contig index under its name (appended to the contig list when new;
    // a contig's index is added once) and adds its count to the total.
    void addContigIndex(std::unique_ptr<ContigIndex> index);

    // Sorts chunks by start (then end) and joins neighbours whose boundary shares a value
    // after shifting right by `shift`: 16 joins chunks meeting in one BGZF block, 0 those that
    // overlap or touch.
    static void mergeChunks(Chunks& chunks, int shift);
    // An offset of copied data, moved by (destination - source) of the map entry with the
    // greatest source not above it; with an empty map, by `shift`.
    static int64_t translate(const OffsetMap& map, int64_t offset, int64_t shift);

    const std::vector<Contig>& contigs() const { return contigs_; }
    // Records counted by the contig indexes added.
    int64_t total() const { return total_; }
    // True when the contig is known and has an index (which may be unloaded on demand).
    bool hasContigIndex(const std::string& name) const;

    const Param& param() const { return param_; }

protected:
    // The map entry of a name, adding the name (and appending it to the contig list with the
    // given length) when new.
    std::unique_ptr<ContigIndex>& slotFor(const std::string& name, uint32_t length = 0);

    Param param_;
    // In installation order; names point at the keys of contigMap_.
    std::vector<Contig> contigs_;
    std::map<std::string, std::unique_ptr<ContigIndex>> contigMap_;
    int64_t total_ = 0;
};
