// A chunked reader of one VCF-like text file, or of a byte range of one, that turns its data
// lines into VcfTextRecords. Lines are parsed no further than their span (contig, position,
// REF and INFO's END); header lines ('#') are skipped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/interval/Contig.h"
#include "readdata/vcf/VcfTextArena.h"
#include "readdata/vcf/VcfTextRecord.h"

class IOHandle;

class VcfHandle {
public:
    class FetchState;
    struct iterator;

    // Opens the path (BGZF for a ".gz" name). name prefixes every message; the contig list is
    // borrowed and gives each contig its index.
    VcfHandle(const std::string& name, const std::vector<Contig>* contigs, const std::string& path);
    virtual ~VcfHandle();
    VcfHandle(const VcfHandle&) = delete;
    VcfHandle& operator=(const VcfHandle&) = delete;

    // An independent reader of the same file over the whole of it; it borrows this handle's
    // file and must not outlive it.
    std::unique_ptr<VcfHandle> clone();
    // Reads from start up to end (end of 0 or less: to the end of the file).
    void setRange(int64_t start, int64_t end);
    // Whether the reading position has reached the range's end (never for an open end).
    bool pastEnd();

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

private:
    using ContigMap = std::map<std::string, int32_t, std::less<>>;

    VcfHandle(const VcfHandle& from, std::unique_ptr<IOHandle> io);
    // The contig's index, or -1 when the list does not have it.
    int32_t findContig(std::string_view contigName);

    std::string name_;
    const std::vector<Contig>* contigs_;
    ContigMap contigMap_;
    std::unique_ptr<IOHandle> io_;
    std::string path_;
    int64_t rangeStart_ = 0;
    int64_t rangeEnd_ = -1;
    // The last contig found: lines come in runs of one contig.
    std::string lastName_;
    int32_t lastIndex_ = -1;

    friend class FetchState;
};

// The reading state of one handle: a window of records parsed by the last fill, whose texts
// live in an arena of VCF_MAX_LEN bytes.
class VcfHandle::FetchState {
public:
    // Does not read; fill() offers the first record.
    explicit FetchState(VcfHandle* handle);
    ~FetchState();
    FetchState(const FetchState&) = delete;
    FetchState& operator=(const FetchState&) = delete;

    // Reads the next window of lines: true with current() set to its first record, false at
    // the end of the range or the file. Throws on a read error or a corrupt line, and, at the
    // end, when lines naming contigs outside the contig list were met.
    bool fill();
    // Offers the next record, filling again when the window is used up; releases the state at
    // the end.
    void next();
    // Frees the buffers; the state offers nothing any more.
    void release();

    const VcfTextRecord* current() const { return current_; }

private:
    // Adds a line (terminated, size counting the terminator) that starts at `offset` of the
    // file to the window: false when its contig is not in the list (counted, its bytes not
    // kept). A bad POS or END throws naming the file and the offset.
    bool parseLine(const char* line, int32_t size, int64_t offset);
    [[noreturn]] void corrupted(int64_t offset);
    // Throws when unknown contigs were counted.
    void reportUnknownContigs();

    VcfHandle* handle_;
    const VcfTextRecord* current_ = nullptr;
    std::unique_ptr<char[]> lineBuffer_;
    int32_t lineCapacity_ = 0;
    // A line read that did not fit into the arena: it opens the next window.
    int32_t pendingSize_ = 0;
    int64_t pendingOffset_ = 0;
    // One chunk of VCF_MAX_LEN bytes: the window ends when the next line does not fit.
    VcfTextArena arena_;
    int32_t arenaUsed_ = 0;
    std::deque<VcfTextRecord> window_;
    int32_t nextIndex_ = 0;
    int64_t unknownLines_ = 0;
    std::string firstUnknown_;
};

// Shared ownership of a fetch state; `a < b` when b's record comes first, so that a standard
// priority queue yields the smallest record first.
struct VcfHandle::iterator {
    std::shared_ptr<FetchState> state;

    bool operator<(const iterator& other) const {
        return vcfTextRecordLess(*other.state->current(), *state->current());
    }
};
