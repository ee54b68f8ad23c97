/*
 * Turns the rows read from a recalibration table into one flat byte table per read group and event
 * type, then rewrites a read's quality arrays by looking each base up in them. buildTables first
 * fills the quality translation map, optionally through static quantization, and the cycle slot
 * table. It then builds each read group's three tables, in parallel when the pool has workers, and
 * drops the row maps. getReadGroupIndex must record a platform for a read group before
 * recalibrateBases accepts it. recalibrateBases computes cycle and context keys into per-thread
 * scratch and indexes the tables with them. The order is load, optional setStaticQuantization,
 * prepare or buildTables, getReadGroupIndex with a platform, then recalibrateBases.
 */
#include "algo/qcal/ReadQualCal.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/QCalPlatforms.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "base/ThreadCoop.h"

namespace {

// The logger is a function-local static, so it is constructed once, on first use.
const Logger& modelLog() {
    static const Logger log("QualCal");
    return log;
}

// Per-thread scratch of one read; grows to the longest read and stays.
struct ReadScratch {
    // Three arrays indexed by base position: the indel cycle keys, the mismatch context keys and
    // the indel context keys; reserve keeps all three the same size.
    std::vector<int32_t> indelCycles, mismatchContexts, indelContexts;
    // Only grows, so a thread that has seen a 300-base read keeps 300 slots and reuses them for a
    // later 100-base read.
    void reserve(int length) {
        if (indelCycles.size() < static_cast<size_t>(length)) {
            indelCycles.resize(static_cast<size_t>(length));
            mismatchContexts.resize(static_cast<size_t>(length));
            indelContexts.resize(static_cast<size_t>(length));
        }
    }
};

// Looks every byte of one array up in its table. Bytes below minQual stay as they are.
template <typename Byte>
void lookUp(Byte* values, int length, const uint8_t* table, int qmin, int qmax, int contexts, int cycleSlots,
            const int32_t* contextKeys, const int32_t* cycleKeys, int minQual) {
    // Layout: byte 0 is the fallback for qualities outside qmin..qmax, then one block per quality
    // of contexts rows by cycleSlots columns. Example: qmin 10, contexts 17, cycleSlots 10, q 12,
    // context key 5, cycle key 3 gives 1 + (2 * 17 + 5) * 10 + 3 = 394.
    for (int j = 0; j < length; ++j) {
        // The cast reads a char as 0..255, so insertion and deletion bytes above 127 are looked up
        // by their unsigned value.
        const int q = static_cast<uint8_t>(values[j]);
        if (q < minQual) continue;
        const size_t at = q >= qmin && q <= qmax
                              ? 1 + (static_cast<size_t>(q - qmin) * contexts + contextKeys[j]) * cycleSlots +
                                    cycleKeys[j]
                              : 0;
        values[j] = static_cast<Byte>(table[at]);
    }
}

}  // namespace

ReadQualCal::ReadQualCal(std::string tablePath, bool plotOnly) : tablePath_(std::move(tablePath)), plotOnly_(plotOnly) {}

// Every level is checked before any is stored, so an out-of-range level throws and keeps the
// earlier settings. The levels only shape the map when this runs before buildTables, which returns
// at once after the first build.
void ReadQualCal::setStaticQuantization(const std::vector<int>& levels) {
    for (int level : levels)
        if (level < 0 || level > kMaxStaticLevel)
            throw InvalidArgument(formatMessage("Static quantization level %d is out of range [0, %d]\n", level,
                                                kMaxStaticLevel));
    if (levels.empty()) modelLog().log(Logger::kWarn, "the static quantization level is 0!");
    staticLevels_ = levels;
    staticLevelsSet_ = true;
}

// The pool is kept even when nothing is built here; plot-only models and models already built in
// load return at once.
void ReadQualCal::prepare(thread_coop* pool) {
    pool_ = pool;
    if (plotOnly_ || !buildDeferred_) return;
    buildTables();
    buildDeferred_ = false;
}

void applyStaticQuantization(std::vector<uint8_t>& map, std::vector<int>& levels, bool roundingDown) {
    if (levels.empty()) return;
    // With one level, every map entry above 5 becomes that level and entries 0..5 stay as they
    // are.
    if (levels.size() == 1) {
        for (uint8_t& m : map)
            if (m > 5) m = static_cast<uint8_t>(levels[0]);
        return;
    }
    std::sort(levels.begin(), levels.end());
    std::vector<int> t(kMaxStaticLevel + 1);
    for (int q = 0; q <= kMaxStaticLevel; ++q) t[static_cast<size_t>(q)] = q;
    // Quality 6 acts as the lowest level.
    auto accuracy = [](int q) { return 1.0 - std::pow(10.0, -q / 10.0); };
    // Example with levels {20, 30}: 10 lies between 6 and 20, and its accuracy 0.900 is nearer
    // 0.990 than 0.749, so it becomes 20. Accuracy 0.842 for 8 is nearer 0.749, so 8 becomes 6. 25
    // becomes 30, and everything from 30 up to 253 becomes 30.
    int lower = 6;
    for (size_t i = 0; i <= levels.size(); ++i) {
        const int upper = i < levels.size() ? levels[i] : kMaxStaticLevel + 1;
        for (int q = std::max(lower, 0); q < upper && q <= kMaxStaticLevel; ++q) {
            if (i == levels.size() || roundingDown) {
                t[static_cast<size_t>(q)] = lower;
            } else {
                t[static_cast<size_t>(q)] = accuracy(q) - accuracy(lower) > accuracy(upper) - accuracy(q) ? upper : lower;
            }
        }
        lower = upper;
    }
    // Each map value is replaced by its translation; the map keeps its length.
    for (uint8_t& m : map) m = static_cast<uint8_t>(t[m]);
}

uint8_t ReadQualCal::finalQuality(double v, int event) const {
    double r = std::round(v);
    r = std::min<double>(std::max<double>(r, 1), args.maxQualityScore);
    const int q = quantization_[static_cast<size_t>(r)];
    // A static level high enough to leave the byte range for I and D stays at its top.
    return static_cast<uint8_t>(event == M ? q : std::min(q + kIndelQualityOffset, 255));
}

void ReadQualCal::buildTables() {
    // Repeat calls return here; the rows cleared at the end would leave nothing to build from.
    if (built_) return;
    // Starts as the identity over 0..maxQualityScore, so without static levels the estimate passes
    // through unchanged.
    quantization_.resize(static_cast<size_t>(args.maxQualityScore) + 1);
    for (size_t q = 0; q < quantization_.size(); ++q) quantization_[q] = static_cast<uint8_t>(q);
    if (staticLevelsSet_) applyStaticQuantization(quantization_, staticLevels_, roundingDown);
    if (cycleSlotTable_.empty())
        cycleSlotTable_ = buildCycleSlotTable(args.maximum_cycle_value, tableMinCycle(), tableMaxCycle());
    // Three tables per read group, at 3 * index + event; an event with no RecalTable0 row stays
    // not present.
    tables_.assign(3 * readGroupIndex.size(), EventTable{});

    std::vector<const std::string*> names(readGroupIndex.size());
    // Inverts readGroupIndex so that names[i] is the group numbered i; the pointers are to map
    // keys, which do not move.
    for (const auto& entry : readGroupIndex) names[static_cast<size_t>(entry.second)] = &entry.first;
    // Without workers nobody would run the tasks this thread waits for.
    if (!pool_ || pool_->workerCount() == 0) {
        for (size_t i = 0; i < names.size(); ++i) buildReadGroupTables(*names[i], &tables_[3 * i]);
    } else {
        std::vector<std::future<void>> tasks;
        // Each task writes only its own three slots of tables_, which is not resized while the
        // tasks run.
        for (size_t i = 0; i < names.size(); ++i)
            tasks.push_back(pool_->async([this, &names, i] { buildReadGroupTables(*names[i], &tables_[3 * i]); }));
        for (auto& task : tasks) {
            pool_->help(0);
            task.wait();
        }
        // get rethrows a task's exception only after every task has finished, so no task still
        // uses the local names when it propagates.
        for (auto& task : tasks) task.get();
    }
    // The rows are dropped once turned into bytes; qualityRanges goes too, so buildReadGroupTables
    // could not run again, which built_ prevents.
    readGroupRows.clear();
    qualityRows.clear();
    contextRows.clear();
    cycleRows.clear();
    qualityRanges.clear();
    built_ = true;
}

void ReadQualCal::buildReadGroupTables(const std::string& name, EventTable* slots) {
    const int maxQuality = args.maxQualityScore;
    const int Y = cycleSlots();
    const std::vector<DimensionIndex>& ranges = qualityRanges.at(name);
    auto qualityEvents = qualityRows.find(name);
    auto contextEvents = contextRows.find(name);
    auto cycleEvents = cycleRows.find(name);
    std::vector<double> contextDelta;
    std::vector<bool> hasContextDelta;
    for (auto& [event, groupCell] : readGroupRows.at(name)) {
        EventTable& table = slots[event];
        const int k = event == M ? args.mismatches_context_size : args.indels_context_size;
        // C context slots, 4^k plus one, e.g. 17 for k = 2; each quality block is C rows of Y
        // cycle slots.
        const int C = (1 << (2 * k)) + 1;
        const DimensionIndex range = ranges[static_cast<size_t>(event)];
        const size_t block = static_cast<size_t>(C) * static_cast<size_t>(Y);
        // An empty range {255, 0} gives no blocks, so the table is only the fallback byte.
        const size_t blocks = range.min <= range.max ? static_cast<size_t>(range.max - range.min + 1) : 0;
        table.present = true;
        table.range = range;
        // The read-group estimate u0 works out to the group cell's empirical quality, with
        // args.prior as its prior for mismatches when positive and the reported quality otherwise.
        const double x = event == M && args.prior > 0 ? args.prior : groupCell.reported;
        const double u0 = x + (groupCell.empiricalQuality(maxQuality, x) - x);
        // Every slot starts at the read-group estimate; byte 0 keeps it for reported qualities
        // outside the range.
        table.bytes.assign(1 + blocks * block, finalQuality(u0, event));
        // Each quality key in the rows widened the range when it was read, so q - range.min always
        // falls within the blocks.
        auto blockOf = [&](int q) { return table.bytes.data() + 1 + static_cast<size_t>(q - range.min) * block; };

        std::map<int, QCalDataUnit>* qualityCells = nullptr;
        if (qualityEvents != qualityRows.end()) {
            auto found = qualityEvents->second.find(event);
            if (found != qualityEvents->second.end()) qualityCells = &found->second;
        }
        if (qualityCells) {
            // A quality row overwrites its whole block with the read-group estimate refined by
            // that row.
            for (auto& [q, cell] : *qualityCells) {
                const double empQ = cell.empiricalQuality(maxQuality, u0);
                std::fill(blockOf(q), blockOf(q) + block, finalQuality(u0 + (empQ - u0), event));
            }
        }
        // The prior for covariate rows of quality q: the stored empirical value of its quality
        // row, or u0 when there is none.
        auto prior = [&](int q) {
            if (qualityCells) {
                auto found = qualityCells->find(q);
                if (found != qualityCells->end()) return found->second.empirical;
            }
            return u0;
        };
        // The shift of each quality and context from its prior, kept so that the cycle pass can
        // add it; reset for each event.
        contextDelta.assign(blocks * static_cast<size_t>(C), 0.0);
        hasContextDelta.assign(blocks * static_cast<size_t>(C), false);
        if (contextEvents != contextRows.end()) {
            auto found = contextEvents->second.find(event);
            if (found != contextEvents->second.end()) {
                for (auto& [q, texts] : found->second) {
                    const double p = prior(q);
                    for (auto& [text, cell] : texts) {
                        int c = 0;
                        // The key is built from the last letter down, so text[i] adds its base
                        // index times 4^i, e.g. for "AC" index(A) + 4 * index(C).
                        for (size_t i = text.size(); i-- > 0;)
                            c = c * 4 + baseIndexTable[static_cast<unsigned char>(text[i])];
                        const double d = cell.empiricalQuality(maxQuality, p) - p;
                        const size_t at = static_cast<size_t>(q - range.min) * C + c;
                        contextDelta[at] = d;
                        hasContextDelta[at] = true;
                        // Fills the context's whole row, every cycle slot, with p + d; the cycle
                        // pass then overwrites single slots.
                        uint8_t* row = blockOf(q) + static_cast<size_t>(c) * Y;
                        std::fill(row, row + Y, finalQuality(p + d, event));
                    }
                }
            }
        }
        if (cycleEvents != cycleRows.end()) {
            auto found = cycleEvents->second.find(event);
            if (found != cycleEvents->second.end()) {
                for (auto& [q, texts] : found->second) {
                    const double p = prior(q);
                    for (auto& [text, cell] : texts) {
                        int v = 0;
                        const bool number = parseInteger(text, v) == 0;
                        // Slot y is cycle - minCycle, e.g. cycle 5 with minCycle -100 goes to slot
                        // 105; a non-numeric or out-of-range value goes to the last slot, Y - 1.
                        const int y = number && v >= minCycle && v <= maxCycle ? v - minCycle : Y - 1;
                        const double dY = cell.empiricalQuality(maxQuality, p) - p;
                        uint8_t* base = blockOf(q);
                        // Writes one cycle column through every context row; where the context has
                        // a shift the two add, e.g. p = 30, d = -2, dY = +1 gives
                        // finalQuality(29).
                        for (int c = 0; c < C; ++c) {
                            const size_t at = static_cast<size_t>(q - range.min) * C + c;
                            base[static_cast<size_t>(c) * Y + y] =
                                hasContextDelta[at] ? finalQuality(contextDelta[at] + p + dY, event)
                                                    : finalQuality(p + dY, event);
                        }
                    }
                }
            }
        }
    }
}

int ReadQualCal::getReadGroupIndex(const std::string& name, const char* platform) {
    auto found = readGroupIndex.find(name);
    if (!platform) return found == readGroupIndex.end() ? -1 : found->second;
    // Sized lazily to the number of read groups with every entry -1, and reset whenever the sizes
    // differ.
    if (platforms_.size() != readGroupIndex.size()) platforms_.assign(readGroupIndex.size(), -1);
    // An unknown read group or platform returns -1 and records nothing, leaving any platform
    // recorded earlier.
    if (found == readGroupIndex.end()) return -1;
    const int p = lookupPlatform(platform);
    if (p < 0) return -1;
    platforms_[static_cast<size_t>(found->second)] = p;
    return found->second;
}

bool ReadQualCal::recalibrateBases(int index, int length, const char* bases, bool reverse, bool paired, bool second,
                                   uint8_t* quals, char* insQuals, char* delQuals) const {
    // Read groups without a recorded platform are refused, so getReadGroupIndex with a platform
    // must come first; tables_ must also have been built.
    if (index < 0 || static_cast<size_t>(index) >= platforms_.size() || platforms_[static_cast<size_t>(index)] < 0)
        return false;
    if (length <= 0) return true;
    // thread_local because this const method can run on several threads at once; each thread keeps
    // its own arrays.
    thread_local ReadScratch scratch;
    scratch.reserve(length);
    const int Y = cycleSlots();
    const bool secondOfPair = paired && second;
    const int maxValue = args.maximum_cycle_value;
    // cycleVariant(reverse, secondOfPair) picks a slice of maximum_cycle_value entries of
    // cycleSlotTable_; Y - 1 is passed as the last slot, which the build fills for out-of-range
    // cycles.
    const CycleKeys cycles = computeCycleCovariate(
        bases, length, platforms_[static_cast<size_t>(index)], secondOfPair, reverse, tableMinCycle(), tableMaxCycle(),
        Y - 1, maxValue, cycleSlotTable_.data() + static_cast<size_t>(cycleVariant(reverse, secondOfPair)) * maxValue,
        scratch.indelCycles.data());
    // The context span comes from the qualities as they were read.
    int spanStart = 0, spanCount = length;
    // Without quality scores the span stays the whole read.
    if (quals) computeGoodSpan(quals, length, &spanStart, &spanCount);

    const EventTable* tables = &tables_[3 * static_cast<size_t>(index)];
    const int minQual = args.min_qual;
    // Mismatch qualities are rewritten only when the array is given and the group has an M table.
    if (quals && tables[M].present) {
        const int k = args.mismatches_context_size;
        computeContextCovariate(bases, length, k, 1 << (2 * k), spanStart, spanCount, reverse,
                                scratch.mismatchContexts.data());
        lookUp(quals, length, tables[M].bytes.data(), tables[M].range.min, tables[M].range.max, (1 << (2 * k)) + 1, Y,
               scratch.mismatchContexts.data(), cycles.mismatch, minQual);
    }
    bool indelContexts = false;
    const int k = args.indels_context_size;
    for (int event : {I, D}) {
        char* values = event == I ? insQuals : delQuals;
        if (!values || !tables[event].present) continue;
        if (!indelContexts) {
            computeContextCovariate(bases, length, k, 1 << (2 * k), spanStart, spanCount, reverse,
                                    scratch.indelContexts.data());
            indelContexts = true;
        }
        lookUp(values, length, tables[event].bytes.data(), tables[event].range.min, tables[event].range.max,
               (1 << (2 * k)) + 1, Y, scratch.indelContexts.data(), cycles.indel, minQual);
    }
    return true;
}
