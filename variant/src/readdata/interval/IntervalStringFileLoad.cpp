// Interval-string files: the first field of each line is an interval string; "#" lines are
// skipped and further fields are ignored.
#include <string>

#include "base/TextFields.h"
#include "base/TextParse.h"
#include "readdata/interval/IntervalFileReader.h"

bool loadIntervalStrings(IntervalFileReader& in) {
    std::string field;
    std::vector<std::string_view>& fields = in.fields;
    while (in.next()) {
        if (startsWith(in.line(), "#")) continue;
        splitWhitespaceFields(in.line(), fields);
        if (fields.empty()) continue;
        field.assign(fields[0]);
        GenomicInterval interval;
        if (!parseIntervalString(interval, field.data())) {
            in.error("Failed to parse interval string %s at line %d",
                     in.quoted(fields[0]).c_str(), in.lineNumber());
            return false;
        }
        if (*interval.contig == '\0') continue;
        in.addInterval(in.addContig(interval.contig), interval.start, interval.end, 0,
                       std::string());
    }
    return true;
}
