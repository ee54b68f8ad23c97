// The intervals a run or an algo is restricted to, per contig, read from interval strings and
// interval files (interval-string lists, Picard interval lists, BED, VCF), then widened,
// merged or split in place. Built on one thread at start-up and read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/interval/Contig.h"
#include "readdata/interval/GenomicInterval.h"

struct IntervalEntry {
    // Points at the list's own copy of the contig name.
    const char* contig = nullptr;
    uint32_t start = 0;
    uint32_t end = kIntervalOpenEnd;
    // 1 for "-", 0 for "+" or none.
    uint8_t strand = 0;
    // Empty when the source has none.
    std::string name;
};

class IntervalList {
public:
    // The file kinds, as bits of kinds(). Interval strings given to parse() add none.
    enum Kind : uint32_t {
        kIntervalStringFile = 1,
        kPicardFile = 2,
        kBedFile = 4,
        kVcfFile = 8,
    };

    IntervalList() = default;
    // Contig names and entries point into the list itself; moving keeps them valid, copying
    // would not.
    IntervalList(const IntervalList&) = delete;
    IntervalList& operator=(const IntervalList&) = delete;
    IntervalList(IntervalList&&) = default;
    IntervalList& operator=(IntervalList&&) = default;

    // Adds comma-separated interval strings (see parseIntervalString). Throws InvalidArgument
    // "Failed to parse interval string" for the first piece that does not parse; the pieces
    // before it stay in the list. A text that looks like a file name (an interval-file
    // extension or a '/') is loaded as a file instead, so that a missing file is reported as
    // one rather than taken for a contig name.
    void parse(const std::string& text);

    // Adds the intervals of a file of any of the four kinds, told apart by its name and header
    // lines (IntervalFileKind.h; a file named ".gz" is read as BGZF, as bgzip writes it). A file
    // that cannot be opened, or whose content is bad, throws InvalidArgument naming the file
    // and the line; a failed read throws RuntimeError with the cause. Intervals added before
    // the failure stay in the list. Warnings go to the log.
    void load(const std::string& path);

    // Widens every non-empty interval by n on both sides (n > 0) or narrows it (n < 0).
    // Starts stop at 0; ends stop at the contig's declared length (or where they already
    // were beyond it) and at the open end, so a whole-contig interval stays whole. Narrowing
    // may leave an interval empty or inverted; merge() drops those.
    void pad(int32_t n);

    // Per contig: sorts by start, then end, drops empty and inverted intervals and merges
    // overlapping or touching ones. A merged interval keeps the strand and name of its first
    // interval; the names of later ones are joined to it with "|".
    void merge();

    // Cuts every interval of 2 * binSize bases or more into pieces of at least binSize bases
    // that cover it exactly; piece k of an interval named x is named x_k. An open end is cut
    // at the contig's declared length; without one the interval stays whole. A bin size of 0
    // changes nothing.
    void split(uint32_t binSize);

    // Where an interval ends after the start of the next one in list order, both boundaries
    // move to the middle of the overlap, so that each keeps its own side.
    void collapseInverted();

    // Compares the list's contigs with the run's contig list: -1 when some contig's declared
    // length differs, else 1 when every contig of the list is in the run's list and 0 when
    // some is missing.
    [[nodiscard]] int checkContigs(const std::vector<Contig>& contigs) const;
    // Why checkContigs is not 1, for the message that ends the run: each contig whose length
    // differs, or else each one the run's list lacks, with the file or string that named it;
    // empty when it is 1.
    std::string contigMismatch(const std::vector<Contig>& contigs) const;

    // Appends every interval, contig by contig in index order, to its contig's vector; the
    // contig texts point into this list, which must outlive the map.
    void toContigMap(GenomicIntervalMap& map) const;

    uint32_t kinds() const { return kinds_; }
    // The contigs in order of first appearance; a length of kUnknownContigLength when no file
    // declared it.
    const std::vector<Contig>& contigs() const { return contigs_; }
    // The contig's index in contigs(), or -1.
    int32_t findContig(std::string_view name) const;
    // One vector per contig index, in input order until merged.
    const std::vector<std::vector<IntervalEntry>>& intervals() const { return intervals_; }
    size_t intervalCount() const { return intervalCount_; }

private:
    friend class IntervalFileReader;

    // The index of the contig of that name, added with the given length when new.
    int32_t addContig(std::string_view name, uint32_t length);
    void addInterval(int32_t contigIndex, uint32_t start, uint32_t end, uint8_t strand,
                     std::string name);
    void countIntervals();
    // Says where the contigs added from now on come from, for contigMismatch.
    void setSource(std::string source);
    struct ContigSizeMismatch {
        size_t index;
        uint32_t givenLength;
    };
    // Marks each contig of this list that the run's list has, and lists those whose declared
    // length differs from the run's.
    void matchContigs(const std::vector<Contig>& contigs, std::vector<bool>& seen,
                      std::vector<ContigSizeMismatch>& sizes) const;

    uint32_t kinds_ = 0;
    // "interval file <path>" or "interval string <text>", per load or parse, and the index
    // of the one that first named each contig.
    std::vector<std::string> sources_;
    std::vector<size_t> contigSources_;
    std::map<std::string, int32_t, std::less<>> contigIndex_;
    std::vector<Contig> contigs_;
    std::vector<std::vector<IntervalEntry>> intervals_;
    size_t intervalCount_ = 0;
};

// For a list loaded from a Picard or BED file: copies each contig's intervals into the map
// under the contig name (a name already in the map keeps its vector), sorts the copies by
// start, then end, and returns true. Any other list leaves the map alone and returns false.
bool sortIntervals(const IntervalList& list,
                   std::map<std::string, std::vector<IntervalEntry>>& map);
