// Intervals: comma-separated interval strings, and interval files of every kind (told apart
// by their content), each list then padded, merged and split as a run prepares it.
#include <map>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "FuzzTargets.h"
#include "base/Exception.h"
#include "readdata/interval/GenomicInterval.h"
#include "readdata/interval/IntervalList.h"

namespace {

void prepare(IntervalList& list) {
    list.pad(25);
    list.collapseInverted();
    list.merge();
    list.split(1u << 22);
    GenomicIntervalMap map;
    list.toContigMap(map);
    for (const auto& [name, intervals] : map) {
        for (const GenomicInterval& interval : intervals) (void)formatIntervalString(interval);
    }
    std::map<std::string, std::vector<IntervalEntry>> sorted;
    (void)sortIntervals(list, sorted);
}

}  // namespace

void fuzzIntervalString(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        GenomicIntervalMap map;
        parseIntervalStrings(text, map);
        (void)mergeIntervalMap(map);
    } catch (const Exception&) {
    }
    IntervalList list;
    list.parse(text);
    prepare(list);
}

void fuzzIntervalFile(const uint8_t* data, size_t size) {
    IntervalList list;
    list.load(writeScratchFile("intervals", data, size));
    prepare(list);
}
