// Reading and writing `.fai` files: one line per contig, its name, a tab, then its length,
// the offset of its first base, bases per line and bytes per line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "base/TextFields.h"
#include "base/TextParse.h"
#include "readdata/fasta/FAHandle.h"

namespace {

constexpr size_t kIndexLineSize = 4096;

bool isNameByte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
}

// Parses the four numbers of an index line (more fields may follow, as in FASTQ indexes). A
// layout that fetch could not walk (no bases per line, or lines narrower than their bases)
// counts as malformed too.
bool parseEntry(std::string_view numbers, std::vector<std::string_view>& fields, FaiEntry& e) {
    splitWhitespaceFields(numbers, fields);
    uint32_t length, lineBases, lineWidth;
    uint64_t offset;
    if (fields.size() < 4 || parseInteger(fields[0], length) != 0 ||
        parseInteger(fields[1], offset) != 0 || parseInteger(fields[2], lineBases) != 0 ||
        parseInteger(fields[3], lineWidth) != 0) {
        return false;
    }
    if ((length > 0 && lineBases == 0) || lineWidth < lineBases) return false;
    e.length = length;
    e.offset = offset;
    e.lineBases = lineBases;
    e.lineWidth = lineWidth;
    return true;
}

[[noreturn]] void throwBadIndex(const std::string& indexPath, const char* cause) {
    throw InvalidArgument(formatMessage("Invalid input file %s: %s\n", indexPath.c_str(), cause));
}

}  // namespace

void FAHandle::loadIndex(FaiTable& table, const std::string& indexPath) {
    std::unique_ptr<IOHandle> in = IOHandle::open(indexPath, "r");
    char cause[512];
    if (!in) {
        snprintf(cause, sizeof cause, "Failed to open FASTA index file %s: %s", indexPath.c_str(),
                 IOHandle::openErrorText(indexPath));
        throwBadIndex(indexPath, cause);
    }
    char line[kIndexLineSize];
    std::vector<std::string_view> fields;
    for (int lineNumber = 1;; ++lineNumber) {
        int64_t n = in->read_until(line, kIndexLineSize - 1, '\n');
        if (n < 0) {
            snprintf(cause, sizeof cause, "Failed to read FASTA index file %s: %s at line %d",
                     indexPath.c_str(), in->errorText(), lineNumber);
            throwBadIndex(indexPath, cause);
        }
        if (n == 0) break;
        line[n] = '\0';
        // A line that fills the buffer without ending is not an index line.
        bool whole = line[n - 1] == '\n' || size_t(n) < kIndexLineSize - 1;
        char* tab = strchr(line, '\t');
        FaiEntry entry{};
        if (!whole || !tab || !parseEntry(std::string_view(tab + 1), fields, entry)) {
            snprintf(cause, sizeof cause, "FASTA: Malformed index entry at line %d", lineNumber);
            throwBadIndex(indexPath, cause);
        }
        char* nameEnd = line;
        while (nameEnd < tab && isNameByte(*nameEnd)) ++nameEnd;
        std::string name(line, nameEnd);
        if (table.entries.count(name)) {
            snprintf(cause, sizeof cause, "FASTA: Duplicate index entry at line %d", lineNumber);
            throwBadIndex(indexPath, cause);
        }
        entry.index = int32_t(table.names.size());
        table.entries.emplace(name, entry);
        table.names.push_back(std::move(name));
    }
    if (in->close() != 0) {
        snprintf(cause, sizeof cause, "Failed to close file %s: %s", indexPath.c_str(),
                 in->errorText());
        throwBadIndex(indexPath, cause);
    }
}

void FAHandle::writeIndex(const FaiTable& table, const std::string& indexPath) {
    std::unique_ptr<IOHandle> out = IOHandle::open(indexPath, "w");
    if (!out) {
        throw RuntimeError(formatMessage("Failed to create FASTA index file %s: %s\n",
                                         indexPath.c_str(), IOHandle::openErrorText(indexPath)));
    }
    // Contig order, so that loading the file gives back the same table.
    for (const std::string& name : table.names) {
        const FaiEntry& e = table.entries.find(name)->second;
        out->printf("%s\t%u\t%lu\t%u\t%u\n", name.c_str(), e.length, e.offset, e.lineBases,
                    e.lineWidth);
    }
    if (out->close() != 0) {
        throw RuntimeError(formatMessage("Failed to close file %s: %s\n", indexPath.c_str(),
                                         out->errorText()));
    }
}
