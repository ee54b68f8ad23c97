/*
 * Keeps quality-recalibration count tables: one flat cell array per read-group key, plus the
 * layout used to index it. Read groups map to keys, by platform unit when given and else by id,
 * with PacBio groups keyed by their bare id. Each key gets an index and a cell array of
 * cellsPerReadGroup cells, allocated on first use. Thread copies share the key tables but start
 * with empty arrays, and merge adds their counts back by index, so indices must agree between
 * copies.
 */
#include "algo/qcal/AlignQualBase.h"

#include <cassert>

#include "algo/qcal/QCalPlatforms.h"
#include "base/Exception.h"
#include "base/Logger.h"

namespace {

// Per quality value, one cell per context of contextSize bases, 4^contextSize at 2 bits a base,
// plus one; contextSize 2 gives kQualityCount * 17.
int contextCellCount(int contextSize) { return kQualityCount * ((1 << (2 * contextSize)) + 1); }

// An empty target takes the source's array by swap with no copy; otherwise counts are added cell
// by cell, which needs equal sizes, and the source is freed. Callers skip empty sources.
void addCells(QCalCellArray& into, QCalCellArray& from) {
    if (into.empty()) {
        into.swap(from);
        return;
    }
    for (size_t i = 0; i < into.size(); ++i) {
        into[i].observations += from[i].observations;
        into[i].errors += from[i].errors;
    }
    QCalCellArray().swap(from);
}

}  // namespace

// The prefix keeps a platform unit and an id of the same text apart: id "a" with pu "x" gives
// "PUx", without pu "RGa". Read groups sharing a platform unit share a key.
std::string makeReadGroupKey(const std::string& id, const char* pu) {
    return pu ? "PU" + std::string(pu) : "RG" + id;
}

AlignQualBase::AlignQualBase() { setup(); }

// Copies the keys but none of the counts: each array starts empty, one per source key, and the
// cycle range matches the source's so merged arrays have the same size.
AlignQualBase::AlignQualBase(ThreadCopy, const AlignQualBase& source) {
    setup();
    cellArrays.resize(source.readGroupKeys.size());
    setMaxCycle(source.args.maximum_cycle_value);
    readGroupKeys = source.readGroupKeys;
    keyReadGroups = source.keyReadGroups;
}

void AlignQualBase::setup() {
    qualityCount = kQualityCount;
    if (args.maximum_cycle_value != 0) {
        minCycle = -args.maximum_cycle_value;
        maxCycle = args.maximum_cycle_value;
        cycleSlots = buildCycleSlotTable(args.maximum_cycle_value, minCycle, maxCycle);
    }
    computeLayout();
    minBaseQuality = 6;
}

void AlignQualBase::computeLayout() {
    mismatchContextCells = contextCellCount(args.mismatches_context_size);
    indelContextCells = contextCellCount(args.indels_context_size);
    cycleCells = qualityCount * cycleSlotCount();
    // Event blocks are 1 cell, one per quality, the context cells and the cycle cells; insertion
    // and deletion both use the indel context size, so they are the same size.
    eventCells[kEventMismatch] = 1 + qualityCount + mismatchContextCells + cycleCells;
    eventCells[kEventInsertion] = 1 + qualityCount + indelContextCells + cycleCells;
    eventCells[kEventDeletion] = eventCells[kEventInsertion];
    cellsPerReadGroup = eventCells[0] + eventCells[1] + eventCells[2];
}

void AlignQualBase::setMaxCycle(int value) {
    // Values below 1 throw; an unchanged value returns early so the slot table and layout are not
    // rebuilt.
    if (value < 1) {
        throw InvalidArgument(formatMessage(
            "The maximum cycle value must be at least 1 (--cycle_val_max %d)\n", value));
    }
    if (value == args.maximum_cycle_value) return;
    args.maximum_cycle_value = value;
    minCycle = -value;
    maxCycle = value;
    cycleSlots = buildCycleSlotTable(value, minCycle, maxCycle);
    computeLayout();
}

// Events sit back to back in event order: the offset of event 2 is eventCells[0] + eventCells[1].
int AlignQualBase::eventOffset(int event) const {
    int offset = 0;
    for (int e = 0; e < event; ++e) offset += eventCells[e];
    return offset;
}

// Registers platforms and keys as they appear; unsupported platforms get -1 and still go through
// addReadGroup. The const overload below only looks up, returning -1 for anything unknown, and
// must key the same way, hence useKey is false only for PacBio.
int AlignQualBase::getRGId(const char* id, const char* pu, const char* pl) {
    const char* RGName = id;
    assert(RGName);
    const int platform = getPlatformId(pl);
    if (platform == kPlatformPacBio) return addReadGroupKey(RGName, platform);
    return addReadGroup(RGName, pu, platform);
}

int AlignQualBase::getRGId(const char* id, const char* pu, const char* pl) const {
    const char* RGName = id;
    assert(RGName);
    const int platform = findPlatformId(pl);
    return findReadGroupKey(RGName, pu, platform != kPlatformPacBio);
}

// A duplicate key returns its existing index; a new key appends its entry and an empty cell array
// at the same index, keeping readGroupKeys and cellArrays the same length.
int AlignQualBase::addReadGroupKey(const std::string& key, int platformId) {
    auto found = readGroupKeyIndex.find(key);
    if (found != readGroupKeyIndex.end()) return found->second;
    const int index = static_cast<int>(readGroupKeys.size());
    readGroupKeyIndex.emplace(key, index);
    readGroupKeys.push_back({platformId, key});
    cellArrays.emplace_back();
    return index;
}

int AlignQualBase::addReadGroup(const std::string& id, const char* pu, int platformId) {
    const std::string key = makeReadGroupKey(id, pu);
    // Each call appends the id under its key, so an id added twice is listed twice.
    keyReadGroups[key].push_back(id);
    return addReadGroupKey(key, platformId);
}

int AlignQualBase::findReadGroupKey(const std::string& id, const char* pu, bool useKey) const {
    auto found = readGroupKeyIndex.find(useKey ? makeReadGroupKey(id, pu) : id);
    return found == readGroupKeyIndex.end() ? -1 : found->second;
}

// A null name, SOLiD or an unknown platform gives -1, the last two with a warning; supported names
// are recorded in platformByName, which is all findPlatformId can find.
int AlignQualBase::getPlatformId(const char* pl) {
    if (!pl) return -1;
    const int platform = lookupPlatform(pl);
    if (platform == kPlatformSolid || platform < 0) {
        static const Logger log("QualCal");
        log.log(Logger::kWarn, "Unsupported platform: %s, no recalibration will be performed.", pl);
        return -1;
    }
    platformByName[pl] = platform;
    return platform;
}

int AlignQualBase::findPlatformId(const char* pl) const {
    if (!pl) return -1;
    auto found = platformByName.find(pl);
    return found == platformByName.end() ? -1 : found->second;
}

// Cells are allocated on first use, so read groups this copy never sees stay empty; index is not
// range-checked.
QCalDataUnit* AlignQualBase::cellsFor(int index) {
    QCalCellArray& cells = cellArrays[index];
    if (cells.empty()) cells.assign(static_cast<size_t>(cellsPerReadGroup), QCalDataUnit());
    return cells.data();
}

void AlignQualBase::merge(AlignQualBase& other) {
    addTables(other.cellArrays);
}

// Only indices present in both are added: extra source arrays are ignored, empty ones skipped, and
// a non-empty array of another size throws. Each source array added is emptied.
void AlignQualBase::addTables(std::vector<QCalCellArray>& arrays) {
    const size_t shared = std::min(arrays.size(), cellArrays.size());
    for (size_t i = 0; i < shared; ++i) {
        if (arrays[i].empty()) continue;
        if (arrays[i].size() != static_cast<size_t>(cellsPerReadGroup)) {
            throw RuntimeError(formatMessage(
                "Recalibration tables of different sizes cannot be added: %zu cells against %d\n",
                arrays[i].size(), cellsPerReadGroup));
        }
        addCells(cellArrays[i], arrays[i]);
    }
}
