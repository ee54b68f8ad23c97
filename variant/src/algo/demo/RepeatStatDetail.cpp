/*
 * Merges short-read repeat tables and moves them to and from the detail file.
 * writeRepeatStatDetail and readRepeatStatDetail both go through kRepeatDetailColumns, so a row
 * written and read back lands on the same counters. mergeRepeatStatTables combines tables row by
 * row through addRepeatRows.
 */
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string_view>

#include "algo/demo/RepeatStatTable.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextFields.h"
#include "base/TextParse.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/ReadLine.h"

// File column k after counter 0 holds counter kRepeatDetailColumns[k]. The order is deletions of
// 7+ down to 1 copy (counters 15..9), then reference reads (counter 1), then insertions of 1 to 7+
// copies (counters 2..8).
const int kRepeatDetailColumns[16] = {0, 15, 14, 13, 12, 11, 10, 9, 1, 2, 3, 4, 5, 6, 7, 8};

void addRepeatRows(std::vector<RepeatCounts>& into, const std::vector<RepeatCounts>& rows) {
    // Only rows present in both vectors are added; extra rows on either side are ignored.
    for (size_t r = 0; r < into.size() && r < rows.size(); ++r)
        for (size_t k = 0; k < 16; ++k) into[r][k] += rows[r][k];
}

void mergeRepeatStatTables(RepeatStatTable& a, RepeatStatTable&& b) {
    for (auto& entry : b) {
        auto it = a.find(entry.first);
        // A motif new to a takes b's rows by move rather than by copy.
        if (it == a.end())
            a.emplace(entry.first, std::move(entry.second));
        else
            addRepeatRows(it->second, entry.second);
    }
}

void writeRepeatStatDetail(FILE* out, const RepeatStatTable& table) {
    for (const auto& entry : table) {
        for (size_t r = 0; r < entry.second.size(); ++r) {
            const RepeatCounts& row = entry.second[r];
            // Rows without reference reads are left out, so every written line has a nonzero
            // reference count. Each line holds the motif, the copy count, counter 0 and 15 more
            // counters: 18 fields.
            if (row[1] == 0) continue;
            fprintf(out, "%s\t%zu\t%" PRId64, entry.first.c_str(), r + 1, row[0]);
            for (int k = 1; k < 16; ++k) fprintf(out, "\t%" PRId64, row[kRepeatDetailColumns[k]]);
            fputc('\n', out);
        }
    }
}

void readRepeatStatDetail(const std::string& algoName, const std::string& path,
                          uint32_t maxRepeatCount, RepeatStatTable& table) {
    static Logger log("RepeatStat");
    std::unique_ptr<IOHandle> in = IOHandle::open(path, "r");
    if (!in)
        throw RuntimeError(formatMessage("%s: Failed open detail file %s: %s", algoName.c_str(),
                                         path.c_str(), IOHandle::openErrorText(path)));
    std::string line;
    std::vector<std::string_view> fields;
    uint64_t lineNo = 0;
    while (readLine(*in, line)) {
        ++lineNo;
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        splitWhitespaceFields(text, fields);
        if (fields.empty()) continue;
        uint32_t copies = 0;
        RepeatCounts row{};
        bool ok = fields.size() == 18 && parseInteger(fields[1], copies) == 0 && copies >= 1 &&
                  copies <= maxRepeatCount && parseInteger(fields[2], row[0]) == 0;
        for (int k = 1; ok && k < 16; ++k) {
            uint64_t value = 0;
            // These counters are read unsigned and must fit in int64_t; only the net change in
            // field 2 may be negative.
            ok = parseInteger(fields[size_t(k) + 2], value) == 0 && value <= uint64_t(INT64_MAX);
            row[kRepeatDetailColumns[k]] = int64_t(value);
        }
        if (!ok) {
            log.log(Logger::kWarn, "%s: skipped line %" PRIu64 " of detail file %s: %s",
                    algoName.c_str(), lineNo, path.c_str(),
                    fields.size() != 18 ? "not 18 fields"
                                        : "a count that is not a number or a copy count without a row");
            continue;
        }
        auto it = table.find(fields[0]);
        if (it == table.end())
            it = table.emplace(std::string(fields[0]), std::vector<RepeatCounts>(maxRepeatCount))
                     .first;
        // A second line for the same motif and copy count replaces the earlier row rather than
        // adding to it.
        it->second[copies - 1] = row;
    }
    // A failing close is reported as a failure to read the whole file.
    if (in->close() != 0)
        throw RuntimeError(formatMessage("%s: Failed to read detail file %s: %s", algoName.c_str(),
                                         path.c_str(), strerror(errno)));
}
