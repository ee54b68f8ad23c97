// What base-quality recalibration counts: one array of counting cells per read-group key,
// the layout of those arrays, and the registration of the input's read groups. The main
// tables are filled at set-up; each counting thread works on its own copy, and the copies
// are added into the main tables at the end of the run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/qcal/BaseAlignmentQuality.h"
#include "algo/qcal/QCalArguments.h"
#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/QCalDataUnit.h"

class Read;

// The cells of one read-group key; empty until the key counts its first read.
using QCalCellArray = std::vector<QCalDataUnit>;

// Kinds of the compact operation list of a read's part inside its window.
enum AlignedKind : int32_t {
    kAlignedMatch = 1,
    kAlignedInsertion = 2,
    kAlignedDeletion = 4,
    kAlignedSoftClip = 16,
    kAlignedGap = -1,  // a reference skip between two blocks
};

// What the per-read preparation finds out about a read inside its window.
struct AlignedBlocks {
    int count = 0;     // entries written
    int32_t refStart = 0;  // aligned reference span, past a leading deletion
    int32_t refEnd = 0;
    int queryOffset = 0;  // bases dropped before the window
    int queryLength = 0;  // bases in the window, soft clips included
    int leadSoftClip = 0;  // 1 when the first entry is a leading soft clip
    int leadDeletion = 0;  // 1 when the first entry is a deletion or a gap
    bool leadClip = false;
    bool tailClip = false;
    bool skip = false;  // the aligned part holds a reference skip
    int32_t baqStart = 0;  // the reference window alignment quality needs
    int32_t baqEnd = 0;
};

// A known-site interval, relative to the smallest read start of a window.
struct KnownSiteSpan {
    int64_t start;
    int64_t end;
};

// The reference and known sites one run of reads is counted against.
struct CollectionWindow {
    int64_t minStart = 0;        // smallest start of the kept reads
    const char* reference = nullptr;  // reference bases from refStart on
    int64_t refStart = 0;
    const KnownSiteSpan* knownSites = nullptr;
    size_t knownSiteCount = 0;
    uint32_t contigLength = 0;
    // Header read-group index to table index (-1: not counted).
    const int* readGroupTable = nullptr;
    size_t readGroupCount = 0;
};

// The compact operation list of a read inside its window [adapter-clipped position, end),
// with the reference range alignment quality needs; entries only when kinds is given.
void readAlignedBlocks(const Read& read, uint32_t contigLength, AlignedBlocks& out,
                       std::vector<int32_t>* kinds, std::vector<int32_t>* lengths);

class AlignQualBase {
public:
    struct ReadGroupKey {
        int platformId;
        std::string key;
    };
    // Selects the per-thread copy constructor.
    struct ThreadCopy {};

    AlignQualBase();
    // A copy for one counting thread: the source's read-group keys and layout, no cells.
    AlignQualBase(ThreadCopy, const AlignQualBase& source);
    AlignQualBase(const AlignQualBase&) = delete;
    AlignQualBase& operator=(const AlignQualBase&) = delete;

    // Registers a read group of the header (pu and pl may be null) and returns its table
    // index; a key without a supported platform is kept with platform id -1 (not counted).
    int getRGId(const char* id, const char* pu, const char* pl);
    // Looks a read group up without registering; -1 when it has no table.
    int getRGId(const char* id, const char* pu, const char* pl) const;

    int addReadGroupKey(const std::string& key, int platformId);
    int addReadGroup(const std::string& id, const char* pu, int platformId);
    // The index of the read group's key (useKey) or of its bare ID; -1 when absent.
    int findReadGroupKey(const std::string& id, const char* pu, bool useKey) const;
    // The platform id of a PL value, remembered; -1 (with a warning) when unsupported.
    int getPlatformId(const char* pl);
    int findPlatformId(const char* pl) const;

    // Sets the cycle range to [-value, value]; only before any cell array exists. Throws
    // InvalidArgument for a value below 1.
    void setMaxCycle(int value);

    // Adds the other tables' counts into these and leaves the other without cell arrays.
    void merge(AlignQualBase& other);
    // The same for arrays indexed by table index (empty entries add nothing); the arrays
    // are moved or emptied. Throws RuntimeError for an array of another layout.
    void addTables(std::vector<QCalCellArray>& arrays);

    // The key's cell array, created on first use.
    QCalDataUnit* cellsFor(int index);

    // Writes the recalibration table to path (nothing for an empty path), or with partial
    // the raw counts that a merge run adds up. Throws InvalidArgument when the file cannot
    // be created and RuntimeError when writing fails; no file is left behind then. Caches
    // the estimates in the cells it evaluates.
    void writeTable(const std::string& path, bool partial = false);
    // Adds the partial table at path into these tables, slots matched by key. The first
    // table loaded sets the arguments and the layout; a later one must have the same.
    // Throws RuntimeError naming the file for a missing, damaged or foreign table.
    void addPartialTable(const std::string& path);

    // Counts the reads [begin, end) of one window into these tables.
    void collectReads(const CollectionWindow& window, Read* const* begin, Read* const* end);
    // Counts one read's segment; false when nothing was counted. Entries follow the leading
    // deletion; reference points at baqStart. Exposed for tests.
    bool tallyRead(const char* reference, int refLength, const int32_t* kinds, const int32_t* lengths,
                   int count, bool clipped, int32_t refStart, int32_t refEnd, uint32_t contigLength,
                   bool reverse, bool paired, bool secondOfPair, int length, const char* bases,
                   const uint8_t* quals, const char* insQuals, const char* delQuals, int table,
                   int platformId);
    // Alignment quality of a segment with events: true when the read is to be skipped;
    // otherwise the fractional errors of the three event types are in errorsOf().
    bool computeBaq(int length, const uint8_t* quals, const char* bases, const char* reference,
                    int refLength, const int32_t* kinds, const int32_t* lengths, int count,
                    int refOffset, int first, int last, bool pastContigEnd);
    const double* errorsOf(int event) const { return fractional_.data() + static_cast<size_t>(event) * errorStride_; }
    // Per-base event indicators of the last tallied read.
    const uint8_t* indicatorsOf(int event) const { return indicators_.data() + static_cast<size_t>(event) * errorStride_; }
    BaqModel& baq() { return baq_; }

    // Cell offsets inside a cell array.
    int eventOffset(int event) const;
    int contextCellsOf(int event) const { return event == kEventMismatch ? mismatchContextCells : indelContextCells; }
    int contextSizeOf(int event) const {
        return event == kEventMismatch ? args.mismatches_context_size : args.indels_context_size;
    }
    int cycleSlotCount() const { return maxCycle - minCycle + 2; }
    const int32_t* cycleRow(int variant) const {
        return cycleSlots.data() + static_cast<size_t>(variant) * args.maximum_cycle_value;
    }

    QCalArguments args;
    std::vector<int32_t> cycleSlots;
    int minCycle = 0;
    int maxCycle = 0;
    std::map<std::string, int> readGroupKeyIndex;
    std::vector<ReadGroupKey> readGroupKeys;
    int qualityCount = kQualityCount;
    int mismatchContextCells = 0;
    int indelContextCells = 0;
    int cycleCells = 0;
    int cellsPerReadGroup = 0;
    int eventCells[kEventTypes] = {0, 0, 0};
    std::vector<QCalCellArray> cellArrays;
    int minBaseQuality = 6;
    std::map<std::string, std::vector<std::string>> keyReadGroups;
    std::map<std::string, int> platformByName;

private:
    void setup();
    void computeLayout();
    void markKnownSites(const int32_t* kinds, const int32_t* lengths, int count, const CollectionWindow& window,
                        int queryLength, int64_t refStart, int64_t alignedSpan, int64_t readPos, int64_t readSpan);
    void growReadBuffers(int length);
    void accumulateEvents(const uint8_t* quals, int length, QCalDataUnit* block, int contextCells,
                          const int32_t* cycleKeys, const int32_t* contextKeys, int contextSlots,
                          const double* errors);

    BaqModel baq_;
    // Per-read work buffers; grow only.
    std::vector<int32_t> kinds_, lengths_;
    std::vector<uint8_t> mask_;  // known sites, then every base not counted
    size_t errorStride_ = 0;
    std::vector<uint8_t> indicators_;  // mismatch, insertion and deletion per base
    std::vector<double> fractional_;  // fractional errors of the three event types
    std::vector<uint8_t> delta_;
    std::vector<int32_t> baqState_;
    std::vector<uint8_t> baqQuality_;
    std::vector<int32_t> indelCycleKeys_, mismatchContexts_, indelContexts_;
    std::vector<uint8_t> indelQualityFallback_;
    // Arguments and layout bytes of the first partial table loaded; empty before.
    std::string partialLayout_;
    void writePartialTable(const std::string& path);
};

// "PU" and the PU value when there is one, else "RG" and the ID.
std::string makeReadGroupKey(const std::string& id, const char* pu);
