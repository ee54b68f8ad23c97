// Picard interval lists: SAM-style header lines (only @SQ counts, for contig lengths), then
// five tab-separated columns per interval: contig, start, end (1-based, closed), strand, name.
#include <map>
#include <string>

#include "base/Logger.h"
#include "base/TextFields.h"
#include "base/TextParse.h"
#include "readdata/interval/IntervalFileReader.h"
#include "readdata/interval/VcfCoordinates.h"

namespace {

// Used only for the out-of-bound warning on data lines.
const Logger kLog("IntervalList");

// One @SQ line: every problem is recorded and the header goes on.
void readSequenceLine(IntervalFileReader& in, std::string_view attributesText) {
    // emplace keeps the first value of a repeated key; a field without ':' gets an empty value.
    std::map<std::string, std::string> attributes;
    splitTabFields(attributesText, in.fields);
    for (std::string_view field : in.fields) {
        size_t colon = field.find(':');
        attributes.emplace(std::string(field.substr(0, colon)),
                           colon == std::string_view::npos ? std::string()
                                                           : std::string(field.substr(colon + 1)));
    }
    auto sn = attributes.find("SN");
    auto ln = attributes.find("LN");
    int64_t length;
    // Only the first problem of a line is recorded. parseCoordinate with low 1 keeps LN in 1 ..
    // kMaxVcfCoordinate, so the uint32_t cast keeps its value.
    if (sn == attributes.end()) {
        in.error("Missing SN in @SQ header at line %d", in.lineNumber());
    } else if (ln == attributes.end()) {
        in.error("Missing LN in @SQ header at line %d", in.lineNumber());
    } else if (parseCoordinate(ln->second, 1, length) != 0) {
        in.error("Invalid LN %s in @SQ header at line %d", in.quoted(ln->second).c_str(),
                 in.lineNumber());
    } else if (!in.declareLength(sn->second, uint32_t(length))) {
        in.error("Inconsistent LN in @SQ header at line %d", in.lineNumber());
    }
}

}  // namespace

bool loadPicardIntervals(IntervalFileReader& in) {
    bool more = in.next();
    for (; more; more = in.next()) {
        const std::string& line = in.line();
        if (startsWith(line, "#")) continue;
        // The first line that is neither '#' nor '@' ends the header and, as more is still true,
        // is the first line the data loop reads.
        if (!startsWith(line, "@")) break;
        std::string_view text = trimSpace(line);
        size_t tab = text.find('\t');
        // For @SQ<tab>SN:chr1 the tab is at 3, so substr(1, 2) is SQ; other @ lines and lines
        // without a tab are skipped.
        if (tab == std::string_view::npos || text.substr(1, tab - 1) != "SQ") continue;
        readSequenceLine(in, text.substr(tab + 1));
    }
    // Header problems are all gathered first, so one message lists each of them before any
    // interval is added.
    if (in.errorCount()) return false;
    const std::vector<std::string_view>& fields = in.fields;
    for (; more; more = in.next()) {
        if (!in.splitTabDataLine()) continue;
        const int lineNumber = in.lineNumber();
        if (fields.size() != 5) {
            in.error("5 tab separated columns expected, got %zu at line %d", fields.size(),
                     lineNumber);
            return false;
        }
        // The contig must already be in the list, from an @SQ line here or an earlier load; data
        // lines never add one.
        int32_t index = in.findContig(fields[0]);
        if (index < 0) {
            in.error("Cannot find contig %s at line %d", in.quoted(fields[0]).c_str(), lineNumber);
            return false;
        }
        int64_t first, end;
        // Start at least 1, end at least 0 and not below start. Example: 10 and 20 become [9,20);
        // 1 and 1 become [0,1).
        if (parseCoordinate(fields[1], 1, first) != 0 || parseCoordinate(fields[2], 0, end) != 0 ||
            end < first) {
            in.error("Invalid interval [%s,%s] at line %d", in.quoted(fields[1]).c_str(),
                     in.quoted(fields[2]).c_str(), lineNumber);
            return false;
        }
        if (fields[3] != "-" && fields[3] != "+") {
            in.error("Invalid strand flag %s at line %d", in.quoted(fields[3]).c_str(),
                     lineNumber);
            return false;
        }
        uint32_t length = in.contigLength(index);
        // An end past the declared length only warns; the interval is still added as read.
        if (length != kUnknownContigLength && end > length) {
            kLog.log(Logger::kWarn, "Warning: target out of bound at line %d in %s", lineNumber,
                     in.path().c_str());
        }
        in.addInterval(index, uint32_t(first - 1), uint32_t(end), fields[3] == "-" ? 1 : 0,
                       std::string(fields[4]));
    }
    return true;
}
