// Loading an interval file of any of the four formats into an IntervalList: the format is
// decided (IntervalFileKind.h), then the file is read again from its start by the loader of
// that format, whose problems go into one message naming the file.
#include <string>

#include "base/Exception.h"
#include "readdata/interval/IntervalFileKind.h"
#include "readdata/interval/IntervalFileReader.h"
#include "readdata/interval/IntervalList.h"

namespace {

// Loads the file and returns its kind (0 for a file without anything to load).
uint32_t loadIntervalFile(IntervalList& list, const std::string& path) {
    IntervalFileReader in(list, path);
    uint32_t kind = decideIntervalFileKind(in);
    if (kind == 0) return 0;
    in.rewind();
    switch (kind) {
        case IntervalList::kPicardFile:
            if (!loadPicardIntervals(in)) {
                throw InvalidArgument(
                    formatMessage("Failed to load Picard style interval list %s: %s\n",
                                  path.c_str(), in.errors().c_str()));
            }
            break;
        case IntervalList::kBedFile:
            if (!loadBedIntervals(in)) {
                throw InvalidArgument(formatMessage("Failed to load BED file %s: %s\n",
                                                    path.c_str(), in.errors().c_str()));
            }
            break;
        case IntervalList::kVcfFile:
            if (!loadVcfIntervals(in)) {
                throw InvalidArgument(
                    formatMessage("Failed to load VCF file %s as interval list: %s\n",
                                  path.c_str(), in.errors().c_str()));
            }
            break;
        default:
            if (!loadIntervalStrings(in)) {
                throw InvalidArgument(formatMessage("Failed to load intervals from file %s: %s\n",
                                                    path.c_str(), in.errors().c_str()));
            }
    }
    in.close();
    return kind;
}

}  // namespace

void IntervalList::load(const std::string& path) {
    setSource("interval file " + path);
    try {
        kinds_ |= loadIntervalFile(*this, path);
    } catch (...) {
        countIntervals();
        throw;
    }
    countIntervals();
}
