// Reading and writing `.fai` files: one line per contig, its name, a tab, then its length,
// the offset of its first base, bases per line and bytes per line.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "readdata/fasta/FAHandle.h"

#define FA_REPORT(fmt, ...) fprintf(stderr, lookupErrorFormat(fmt), ##__VA_ARGS__)

namespace {

constexpr size_t kIndexLineSize = 4096;

bool isNameByte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
}

// Scans an unsigned decimal after optional white space; false when there is none or it is
// larger than `max`.
bool scanNumber(const char*& p, uint64_t max, uint64_t& value) {
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    uint64_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        uint64_t digit = uint64_t(*p - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// Parses the four numbers of an index line. A layout that fetch could not walk (no bases per
// line, or lines narrower than their bases) counts as malformed too.
bool parseEntry(const char* p, FaiEntry& e) {
    uint64_t length, offset, lineBases, lineWidth;
    if (!scanNumber(p, UINT32_MAX, length) || !scanNumber(p, UINT64_MAX, offset) ||
        !scanNumber(p, UINT32_MAX, lineBases) || !scanNumber(p, UINT32_MAX, lineWidth)) {
        return false;
    }
    if ((length > 0 && lineBases == 0) || lineWidth < lineBases) return false;
    e.length = uint32_t(length);
    e.offset = offset;
    e.lineBases = uint32_t(lineBases);
    e.lineWidth = uint32_t(lineWidth);
    return true;
}

}  // namespace

int FAHandle::loadIndex(FaiTable& table, const std::string& indexPath) {
    std::unique_ptr<IOHandle> in = IOHandle::open(indexPath, "r");
    if (!in) {
        FA_REPORT("Failed to open FASTA index file %s: %s\n", indexPath.c_str(),
                  IOHandle::openErrorText(indexPath));
        return -1;
    }
    char line[kIndexLineSize];
    bool failed = false;
    for (int lineNumber = 1; !failed; ++lineNumber) {
        int64_t n = in->read_until(line, kIndexLineSize - 1, '\n');
        if (n < 0) {
            FA_REPORT("Failed to read FASTA index file %s: %s\n", indexPath.c_str(),
                      in->errorText());
            failed = true;
            break;
        }
        if (n == 0) break;
        line[n] = '\0';
        // A line that fills the buffer without ending is not an index line.
        bool whole = line[n - 1] == '\n' || size_t(n) < kIndexLineSize - 1;
        char* tab = strchr(line, '\t');
        FaiEntry entry{};
        if (!whole || !tab || !parseEntry(tab + 1, entry)) {
            FA_REPORT("FASTA: Malformed index entry at line %d\n", lineNumber);
            failed = true;
            break;
        }
        char* nameEnd = line;
        while (nameEnd < tab && isNameByte(*nameEnd)) ++nameEnd;
        std::string name(line, nameEnd);
        if (table.entries.count(name)) {
            FA_REPORT("FASTA: Duplicate index entry at line %d\n", lineNumber);
            failed = true;
            break;
        }
        entry.index = int32_t(table.names.size());
        table.entries.emplace(name, entry);
        table.names.push_back(std::move(name));
    }
    if (in->close() != 0) {
        FA_REPORT("Failed to close file %s: %s\n", indexPath.c_str(), in->errorText());
        return -1;
    }
    return failed ? -1 : 0;
}

int FAHandle::writeIndex(const FaiTable& table, const std::string& indexPath) {
    std::unique_ptr<IOHandle> out = IOHandle::open(indexPath, "w");
    if (!out) {
        FA_REPORT("Failed to create FASTA index file %s: %s\n", indexPath.c_str(),
                  IOHandle::openErrorText(indexPath));
        return -1;
    }
    // Contig order, so that loading the file gives back the same table.
    for (const std::string& name : table.names) {
        const FaiEntry& e = table.entries.find(name)->second;
        out->printf("%s\t%u\t%lu\t%u\t%u\n", name.c_str(), e.length, e.offset, e.lineBases,
                    e.lineWidth);
    }
    if (out->close() != 0) {
        FA_REPORT("Failed to close file %s: %s\n", indexPath.c_str(), out->errorText());
        return -1;
    }
    return 0;
}
