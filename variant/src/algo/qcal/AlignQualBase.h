// What base-quality recalibration counts: one array of counting cells per read-group key,
// the layout of those arrays, and the registration of the input's read groups. The main
// tables are filled at set-up; each counting thread works on its own copy, and the copies
// are added into the main tables at the end of the run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/qcal/QCalArguments.h"
#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/QCalDataUnit.h"

// The cells of one read-group key; empty until the key counts its first read.
using QCalCellArray = std::vector<QCalDataUnit>;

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

    // Writes the recalibration table to path (nothing for an empty path). Throws
    // InvalidArgument when the file cannot be created and RuntimeError when writing fails;
    // no file is left behind then. Caches the estimates in the cells it evaluates.
    void writeTable(const std::string& path);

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
};

// "PU" and the PU value when there is one, else "RG" and the ID.
std::string makeReadGroupKey(const std::string& id, const char* pu);
