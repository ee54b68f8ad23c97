// BED files: contig, chromStart, chromEnd (0-based, half-open, taken as they are) and an
// optional name; "#", "browser" and "track" lines are skipped.
#include <string>

#include "base/TextFields.h"
#include "base/TextParse.h"
#include "readdata/interval/IntervalFileReader.h"
#include "readdata/interval/VcfCoordinates.h"

namespace {

// After the first error the file is still checked, so that more errors show, up to this many.
constexpr int kMaxBedErrors = 10;

}  // namespace

bool loadBedIntervals(IntervalFileReader& in) {
    std::vector<std::string_view>& fields = in.fields;
    while (in.errorCount() < kMaxBedErrors && in.next()) {
        const std::string& line = in.line();
        if (startsWith(line, "#") || startsWith(line, "browser") || startsWith(line, "track")) {
            continue;
        }
        splitWhitespaceFields(line, fields);
        if (fields.empty()) continue;
        const int lineNumber = in.lineNumber();
        if (fields.size() < 3) {
            in.error("Failed to parse line %d", lineNumber);
            continue;
        }
        int32_t index = in.addContig(fields[0]);
        int64_t start = 0, end = 0;
        int errorsBefore = in.errorCount();
        if (parseCoordinate(fields[1], 0, start) != 0) {
            in.error("Invalid chromStart value %s at line %d", in.quoted(fields[1]).c_str(),
                     lineNumber);
        }
        if (parseCoordinate(fields[2], 0, end) != 0) {
            in.error("Invalid chromEnd value %s at line %d", in.quoted(fields[2]).c_str(),
                     lineNumber);
        }
        if (in.errorCount() == errorsBefore && end < start) {
            in.error("chromStart > chromEnd at line %d", lineNumber);
        }
        if (in.errorCount() == 0) {
            in.addInterval(index, uint32_t(start), uint32_t(end), 0,
                           fields.size() > 3 ? std::string(fields[3]) : std::string());
        }
    }
    return in.errorCount() == 0;
}
