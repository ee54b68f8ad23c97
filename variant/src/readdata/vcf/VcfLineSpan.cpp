/*
 * Finds the reference span of a VCF data line from its text alone. readVcfLineSpan parses POS from
 * the second column, then lineEnd walks the tab-separated fields to take the REF length, or INFO's
 * END when it is there.
 */
#include "readdata/vcf/VcfLineSpan.h"

#include <cstring>

#include "readdata/interval/VcfCoordinates.h"

namespace {

constexpr int kRefColumn = 3;
constexpr int kInfoColumn = 7;

// The line without its trailing CR and LF.
std::string_view trimmed(const char* line, size_t length) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    return std::string_view(line, length);
}

// The text of a column, or an empty view at the end when the line has fewer columns.
std::string_view column(std::string_view line, int index) {
    size_t from = 0;
    for (int k = 0; k < index; ++k) {
        size_t tab = line.find('\t', from);
        if (tab == std::string_view::npos) return std::string_view(line.data() + line.size(), 0);
        from = tab + 1;
    }
    // For the last column find gives npos, and substr clamps that huge count to the rest of the
    // line.
    return line.substr(from, line.find('\t', from) - from);
}

// As vcfLineEnd; a bad END leaves the INFO column in `info`.
int64_t lineEnd(std::string_view text, int64_t start, std::string_view& info) {
    // Field boundaries up to INFO.
    const char* field = text.data();
    const char* end = text.data() + text.size();
    int64_t refLength = 0;
    // k is the column index from 0; field may equal end after a trailing tab, which gives an empty
    // last column.
    for (int k = 0; field <= end; ++k) {
        const char* tab = static_cast<const char*>(memchr(field, '\t', size_t(end - field)));
        const char* fieldEnd = tab ? tab : end;
        if (k == kRefColumn) refLength = fieldEnd - field;
        if (k == kInfoColumn) {
            info = std::string_view(field, size_t(fieldEnd - field));
            bool found = false;
            int64_t value = 0;
            // A nonzero status means END is there but not valid; -1 then makes readVcfLineSpan
            // throw with the INFO text.
            if (findVcfInfoEnd(info, start + 1, found, value) != 0) return -1;
            if (found) return value;
            break;
        }
        if (!tab) break;
        field = tab + 1;
    }
    // Without END, POS 100 and REF ACG give start 99 and end 102; a line with no REF column gives
    // end 99.
    return start + refLength;
}

}  // namespace

int64_t vcfLineEnd(const char* line, size_t length, int64_t start) {
    std::string_view info;
    return lineEnd(trimmed(line, length), start, info);
}

VcfLineSpan readVcfLineSpan(std::string_view line, const std::string& file, int64_t where,
                            bool isOffset) {
    std::string_view text = trimmed(line.data(), line.size());
    std::string_view posText = column(text, 1);
    int64_t pos = 0;
    if (parseVcfPos(posText, pos) != 0) throwBadVcfValue("POS", posText, file, where, isOffset);
    // start is 0-based: POS 1 becomes 0.
    VcfLineSpan span{pos - 1, 0};
    std::string_view info;
    span.end = lineEnd(text, span.start, info);
    if (span.end < 0) throwBadVcfValue("END", info, file, where, isOffset);
    return span;
}
