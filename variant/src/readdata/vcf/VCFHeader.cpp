/*
 * Holds a VCF header in three parts: plain "##key=value" lines, structured "##key=<ID=...,...>"
 * entries grouped by key, and the sample names of the column line. read takes every '#' line from
 * a handle and seeks back to the first data line, so the caller continues from there. write
 * rebuilds the text in a fixed order with its own fileformat line. The add, remove and set methods
 * edit these parts in place, and the find methods walk matches with a cursor held by the caller.
 * merge and uniquifySamples combine headers while keeping sample names distinct.
 */
#include "readdata/vcf/VCFHeader.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/TextParse.h"
#include "readdata/interval/VcfCoordinates.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/ReadLine.h"

namespace {

// The column line counts only when a tab, FORMAT and a tab follow these eight names, with at least
// one byte of sample text after them.
constexpr char kChromPrefix[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
constexpr size_t kChromPrefixLength = sizeof kChromPrefix - 1;
constexpr char kFormatColumn[] = "\tFORMAT\t";
constexpr size_t kFormatColumnLength = sizeof kFormatColumn - 1;

struct StandardFormat {
    const char* id;
    const char* number;
    const char* type;
    const char* description;
};

// Descriptions carry their own quotes, since attributes are written out exactly as given.
const StandardFormat kStandardFormats[] = {
    {"AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {"DP", "1", "Integer", "\"Read depth\""},
    {"GQ", "1", "Integer", "\"Genotype quality\""},
    {"GT", "1", "String", "\"Genotype\""},
    {"PL", "G", "Integer",
     "\"The phred-scaled genotype likelihoods rounded to the closest integer\""},
};

// The text after "key=" when the attribute begins with it, else null.
const char* valueAfter(const std::string& attribute, const char* key) {
    size_t n = strlen(key);
    // The key must be followed directly by '=': "lengthX=5" or a bare "length" gives null.
    if (attribute.size() <= n || attribute.compare(0, n, key) != 0 || attribute[n] != '=') {
        return nullptr;
    }
    return attribute.c_str() + n + 1;
}

// A contig line's length: VCF's rule, except that a header, unlike a record, may declare a
// contig beyond the 31-bit coordinate range as long as the length fits its 32 bits.
int readContigLength(const char* text, uint32_t& length) {
    int64_t value = 0;
    int code = parseVcfContigLength(text, value);
    // A value past the 31-bit range is retried as a plain 32-bit integer, so a length such as
    // 3000000000 can still be read.
    if (code == ERANGE) return parseInteger(text, length);
    if (code == 0) length = uint32_t(value);
    return code;
}

}  // namespace

// Clears any earlier content first. Returns true only when a fileformat line and a column line
// with samples were seen and the handle reports no error. A bad contig length is reported at once
// through throwBadVcfValue.
bool VCFHeader::read(IOHandle& in, const std::string& file) {
    lines_.clear();
    samples_.clear();
    structured_.clear();
    bool sawFileformat = false;
    bool sawChrom = false;
    std::string line;
    for (int64_t lineNumber = 1;; ++lineNumber) {
        // The start of each line is remembered so that the first data line can be given back to
        // the handle.
        int64_t lineStart = in.seek(0, SEEK_CUR);
        if (lineStart < 0 || !readLine(in, line)) break;
        if (line[0] != '#') {
            in.seek(lineStart, SEEK_SET);
            break;
        }
        if (line.size() > kChromPrefixLength + kFormatColumnLength &&
            startsWith(line, kChromPrefix) &&
            line.compare(kChromPrefixLength, kFormatColumnLength, kFormatColumn) == 0) {
            // A CRLF file must not leave its carriage return in the last sample name.
            size_t end = line.size();
            while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
            // A tab just before the line's end gives an empty last sample name, e.g.
            // "S1\tS2\t\r\n" yields S1, S2 and "".
            size_t at = kChromPrefixLength + kFormatColumnLength;
            for (;;) {
                size_t tab = line.find('\t', at);
                if (tab == std::string::npos || tab >= end) {
                    samples_.emplace_back(line, at, end - at);
                    break;
                }
                samples_.emplace_back(line, at, tab - at);
                at = tab + 1;
            }
            sawChrom = true;
            continue;
        }
        // Trailing tabs are stripped too, so "##key=<...>\t" still ends in '>' and parses as
        // structured.
        while (!line.empty() &&
               (line.back() == '\n' || line.back() == '\r' || line.back() == '\t')) {
            line.pop_back();
        }
        // Single-'#' lines other than the column line are ignored.
        if (line.size() < 2 || line[1] != '#') continue;
        parseMetaLine(line, sawFileformat);
        if (startsWith(line, "##contig=")) checkContigLength(file, lineNumber);
    }
    return in.errorCode() == 0 && sawFileformat && sawChrom;
}

void VCFHeader::parseMetaLine(const std::string& line, bool& sawFileformat) {
    // Only a value wrapped in '<' and '>' is structured. Its attributes are cut at every comma,
    // even one inside a quoted description, and write joins them with commas again, so the text is
    // unchanged.
    size_t eq = line.find('=', 2);
    size_t keyEnd = eq == std::string::npos ? line.size() : eq;
    if (eq != std::string::npos && eq + 1 < line.size() && line[eq + 1] == '<' &&
        line.back() == '>') {
        Entry entry;
        size_t at = eq + 2;
        size_t close = line.size() - 1;
        for (;;) {
            size_t comma = line.find(',', at);
            if (comma == std::string::npos || comma > close) comma = close;
            // The ID piece becomes the entry's id; every other piece keeps its "key=value" text,
            // in order.
            if (line.compare(at, 3, "ID=") == 0 && comma - at >= 3) {
                entry.id.assign(line, at + 3, comma - at - 3);
            } else {
                entry.attributes.emplace_back(line, at, comma - at);
            }
            if (comma == close) break;
            at = comma + 1;
        }
        // Keyed by the text between "##" and the first '=', e.g. "INFO" or "contig".
        structured_[line.substr(2, keyEnd - 2)].push_back(std::move(entry));
        return;
    }
    // The fileformat line is not stored; write emits its own VCFv4.2 line instead.
    if (line.compare(2, keyEnd - 2, "fileformat") == 0 && keyEnd - 2 == 10) {
        sawFileformat = true;
        return;
    }
    // Stored without the leading "##", e.g. "source=tool".
    lines_.emplace_back(line, 2);
}

void VCFHeader::checkContigLength(const std::string& file, int64_t lineNumber) const {
    auto found = structured_.find("contig");
    if (found == structured_.end() || found->second.empty()) return;
    // Only the last contig entry is checked, which is the one parseMetaLine just added.
    for (const std::string& attribute : found->second.back().attributes) {
        if (const char* v = valueAfter(attribute, "length")) {
            uint32_t length = 0;
            if (readContigLength(v, length) != 0) {
                throwBadVcfValue("contig length", v, file, lineNumber);
            }
        }
    }
}

// Sorts the INFO and FORMAT entries by ID in the header itself, keeping equal IDs in their order,
// then writes the whole text in one call.
bool VCFHeader::write(IOHandle& out) {
    std::string text = "##fileformat=VCFv4.2\n";
    for (auto& [type, entries] : structured_) {
        if (type == "FORMAT" || type == "INFO") {
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; });
        }
        for (const Entry& entry : entries) {
            text += "##";
            text += type;
            text += "=<ID=";
            text += entry.id;
            for (const std::string& attribute : entry.attributes) {
                text += ',';
                text += attribute;
            }
            text += ">\n";
        }
    }
    for (const std::string& line : lines_) {
        text += "##";
        text += line;
        text += '\n';
    }
    text += kChromPrefix;
    if (!samples_.empty()) {
        text += "\tFORMAT";
        for (const std::string& sample : samples_) {
            text += '\t';
            text += sample;
        }
    }
    text += '\n';
    out.write(text.data(), text.size());
    return out.errorCode() == 0;
}

// Appends all of other's samples, duplicates included, and maps each of their indexes to the new
// one: with two samples here and two there, sampleMap becomes {2, 3}. Plain lines are added when
// their text is new, and structured entries when their ID is new in their group. A contig ID not
// already present returns false, and whatever was merged before it stays.
bool VCFHeader::merge(const VCFHeader& other, std::vector<int>& sampleMap) {
    sampleMap.assign(other.samples_.size(), -1);
    for (size_t i = 0; i < other.samples_.size(); ++i) {
        sampleMap[i] = int(samples_.size());
        samples_.push_back(other.samples_[i]);
    }
    std::unordered_set<std::string> known(lines_.begin(), lines_.end());
    for (const std::string& line : other.lines_) {
        if (known.insert(line).second) lines_.push_back(line);
    }
    for (const auto& [type, entries] : other.structured_) {
        std::vector<Entry>& mine = structured_[type];
        for (const Entry& entry : entries) {
            bool present = std::any_of(mine.begin(), mine.end(),
                                       [&](const Entry& e) { return e.id == entry.id; });
            if (present) continue;
            if (type == "contig") return false;
            mine.push_back(entry);
        }
    }
    return true;
}

// Renames the second and later uses of a name to name:1, name:2 and so on, skipping any text
// already taken: samples A, A, A:1 become A, A:2, A:1. Returns true when any name was changed.
bool VCFHeader::uniquifySamples() {
    // Every original name is reserved, so a new name never takes the text of a later sample.
    std::unordered_set<std::string> taken(samples_.begin(), samples_.end());
    std::unordered_map<std::string, size_t> seen;
    bool changed = false;
    for (std::string& name : samples_) {
        size_t n = seen[name]++;
        if (n == 0) continue;
        std::string candidate;
        do {
            candidate = name + ':' + std::to_string(n++);
        } while (taken.count(candidate));
        taken.insert(candidate);
        name = std::move(candidate);
        changed = true;
    }
    return changed;
}

void VCFHeader::addMeta(const char* key, const char* value) {
    lines_.push_back(std::string(key) + '=' + value);
}

// Takes key and value strings in pairs, ending at a null key. An existing entry with the same ID
// keeps its place and has its attributes replaced.
void VCFHeader::addLine(const char* type, const char* id, ...) {
    std::vector<Entry>& entries = structured_[type];
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    if (it == entries.end()) {
        entries.emplace_back();
        it = entries.end() - 1;
    }
    it->id = id;
    it->attributes.clear();
    va_list args;
    va_start(args, id);
    while (const char* key = va_arg(args, const char*)) {
        const char* value = va_arg(args, const char*);
        it->attributes.push_back(std::string(key) + '=' + value);
    }
    va_end(args);
}

void VCFHeader::addInfo(const char* id, const char* number, const char* type,
                        const char* description) {
    addLine("INFO", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addFormat(const char* id, const char* number, const char* type,
                          const char* description) {
    addLine("FORMAT", id, "Number", number, "Type", type, "Description", description, nullptr);
}

// An ID missing from the table adds nothing.
void VCFHeader::addStandardFormat(const char* id) {
    for (const StandardFormat& f : kStandardFormats) {
        if (strcmp(f.id, id) == 0) {
            addFormat(f.id, f.number, f.type, f.description);
            return;
        }
    }
}

void VCFHeader::removeMeta(const char* key) {
    size_t n = strlen(key);
    // Removes every plain line that starts with "key=".
    lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                                [&](const std::string& line) {
                                    return line.size() > n && line.compare(0, n, key) == 0 &&
                                           line[n] == '=';
                                }),
                 lines_.end());
}

void VCFHeader::removeLine(const char* type, const char* id) {
    auto found = structured_.find(type);
    if (found == structured_.end()) return;
    std::vector<Entry>& entries = found->second;
    // A null id clears the whole group, and a group left empty is removed from the map.
    if (id) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const Entry& e) { return e.id == id; }),
                      entries.end());
    } else {
        entries.clear();
    }
    if (entries.empty()) structured_.erase(found);
}

// Start the cursor at 0 and call again to find later matches; a null key returns each line whole.
// The returned pointers point into the stored lines.
const char* VCFHeader::findMeta(const char* key, unsigned& cursor) const {
    while (cursor < lines_.size()) {
        const std::string& line = lines_[cursor++];
        if (!key) return line.c_str();
        if (const char* value = valueAfter(line, key)) return value;
    }
    return nullptr;
}

const VCFHeader::Entry* VCFHeader::findLine(const char* type, const char* id,
                                            unsigned& cursor) const {
    auto found = structured_.find(type);
    if (found == structured_.end()) return nullptr;
    const std::vector<Entry>& entries = found->second;
    while (cursor < entries.size()) {
        const Entry& entry = entries[cursor++];
        // A null id matches every entry of the type.
        if (!id || entry.id == id) return &entry;
    }
    return nullptr;
}

bool VCFHeader::getDefinition(const char* type, const char* id, const char** number,
                              const char** type_, const char** description) const {
    *number = *type_ = *description = nullptr;
    unsigned cursor = 0;
    const Entry* entry = findLine(type, id, cursor);
    if (!entry) return false;
    // The first attribute of each name wins, and the values keep their quotes as written.
    for (const std::string& attribute : entry->attributes) {
        const char* v;
        if (!*number && (v = valueAfter(attribute, "Number"))) *number = v;
        if (!*type_ && (v = valueAfter(attribute, "Type"))) *type_ = v;
        if (!*description && (v = valueAfter(attribute, "Description"))) *description = v;
    }
    return true;
}

bool VCFHeader::getInfo(const char* id, const char** number, const char** type,
                        const char** description) const {
    return getDefinition("INFO", id, number, type, description);
}

bool VCFHeader::getFormat(const char* id, const char** number, const char** type,
                          const char** description) const {
    return getDefinition("FORMAT", id, number, type, description);
}

std::map<std::string, std::vector<Contig>> VCFHeader::getContigs() const {
    std::map<std::string, std::vector<Contig>> byAssembly;
    auto found = structured_.find("contig");
    if (found == structured_.end()) return byAssembly;
    std::string assembly;
    // An assembly attribute applies to its own entry and to every later entry without one; entries
    // before the first such attribute go under the empty name. Contig names point into the stored
    // ids.
    for (const Entry& entry : found->second) {
        Contig contig;
        contig.name = entry.id.c_str();
        contig.length = kUnknownContigLength;
        for (const std::string& attribute : entry.attributes) {
            uint32_t length = 0;
            if (const char* v = valueAfter(attribute, "length")) {
                // Checked when read; an entry set in memory always holds a valid one.
                if (readContigLength(v, length) == 0) contig.length = length;
            } else if (const char* v = valueAfter(attribute, "assembly")) {
                assembly = v;
            }
        }
        byAssembly[assembly].push_back(contig);
    }
    return byAssembly;
}

void VCFHeader::setContigs(const std::vector<Contig>& contigs, const char* assembly) {
    std::vector<Entry>& entries = structured_["contig"];
    // Existing entries are reused in order, and the rest are dropped or added. An unknown length
    // writes no length attribute, and an empty list removes the group.
    entries.resize(contigs.size());
    for (size_t i = 0; i < contigs.size(); ++i) {
        Entry& entry = entries[i];
        entry.id = contigs[i].name;
        entry.attributes.clear();
        if (contigs[i].length != kUnknownContigLength) {
            entry.attributes.push_back("length=" + std::to_string(contigs[i].length));
        }
        if (assembly) entry.attributes.push_back(std::string("assembly=") + assembly);
    }
    if (entries.empty()) structured_.erase("contig");
}
