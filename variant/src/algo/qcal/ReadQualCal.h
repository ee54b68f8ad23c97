// The recalibration model: one recalibration table file turned into per-read-group lookup
// tables, so that the new quality of a base is one index computation and one byte load.
// In plot-only use the file's rows stay in the maps and no lookup table is built.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/qcal/QCalArguments.h"
#include "algo/qcal/QCalDataUnit.h"

class thread_coop;

class ReadQualCal {
public:
    // Event types, as the table file's "M", "I" and "D".
    enum MUTATION : int { M = 0, I = 1, D = 2 };

    // Range {min, max} of the reported-quality keys of one read group and event type;
    // {255, 0} is empty.
    struct DimensionIndex {
        uint8_t min = 255;
        uint8_t max = 0;
    };

    using EventCells = std::map<int, QCalDataUnit>;
    using QualityCells = std::map<int, std::map<int, QCalDataUnit>>;
    using CovariateCells = std::map<int, std::map<int, std::map<std::string, QCalDataUnit>>>;

    ReadQualCal(std::string tablePath, bool plotOnly);
    ReadQualCal(const ReadQualCal&) = delete;
    ReadQualCal& operator=(const ReadQualCal&) = delete;

    // Reads the table file. A file that fails a check throws InvalidArgument naming the
    // file, the line and the problem. Unless plot-only, the read groups are numbered and,
    // unless deferred, the lookup tables built on the calling thread.
    void load(bool deferBuild);
    // Levels of the static quantization; an empty list warns and changes nothing.
    void setStaticQuantization(const std::vector<int>& levels);
    // Builds the deferred lookup tables, with the pool when there is one.
    void prepare(thread_coop* pool);
    void buildTables();

    // The index of a read group, -1 when the table does not know it; with a platform, also
    // -1 when the platform is unknown, and the platform is recorded for the read group.
    int getReadGroupIndex(const std::string& name, const char* platform);

    // Recalibrates one read's arrays in place (a null array is skipped); bases are letters.
    // False when the read group has no known platform. Throws InvalidArgument for a read
    // longer than maximum_cycle_value.
    bool recalibrateBases(int index, int length, const char* bases, bool reverse, bool paired, bool second,
                          uint8_t* quals, char* insQuals, char* delQuals) const;

    // Appends the plot lines of a plot-only model.
    void writePlotRows(FILE* out, const char* label) const;

    // The file's rows by read-group name (emptied by the build).
    std::map<std::string, EventCells> readGroupRows;
    std::map<std::string, QualityCells> qualityRows;
    std::map<std::string, CovariateCells> contextRows;
    std::map<std::string, CovariateCells> cycleRows;
    int32_t minCycle = 2147483647;
    int32_t maxCycle = -2147483647;
    std::map<std::string, int32_t> readGroupIndex;
    std::map<std::string, std::vector<DimensionIndex>> qualityRanges;
    QCalArguments args;
    // The file's Quantized section; recalibration builds its own map.
    std::vector<uint8_t> fileQuantization;
    bool roundingDown = false;

private:
    struct EventTable {
        bool present = false;
        DimensionIndex range;
        std::vector<uint8_t> bytes;
    };

    void buildReadGroupTables(const std::string& name, EventTable* slots);
    // The final byte of an estimate v for an event type.
    uint8_t finalQuality(double v, int event) const;
    // The cycle range the tables cover; {1, 0} without cycle rows.
    int tableMinCycle() const { return minCycle <= maxCycle ? minCycle : 1; }
    int tableMaxCycle() const { return minCycle <= maxCycle ? maxCycle : 0; }
    int cycleSlots() const { return tableMaxCycle() - tableMinCycle() + 2; }

    std::string tablePath_;
    bool plotOnly_;
    bool staticLevelsSet_ = false;
    bool buildDeferred_ = false;
    bool built_ = false;
    std::vector<int> staticLevels_;
    std::vector<EventTable> tables_;
    std::vector<int32_t> platforms_;
    std::vector<int32_t> cycleSlotTable_;
    std::vector<uint8_t> quantization_;
    thread_coop* pool_ = nullptr;
};

// Rewrites every quality map entry through the static levels (nearest level by accuracy, or
// the level at or below with roundingDown); levels are sorted in place.
void applyStaticQuantization(std::vector<uint8_t>& map, std::vector<int>& levels, bool roundingDown);

// The most levels a static quantization may use: the translation covers qualities 0..253.
constexpr int kMaxStaticLevel = 253;
