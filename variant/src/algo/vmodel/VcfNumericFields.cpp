/*
 * Fills one flat array of doubles per VCF record, either by scanning a cached text line (readLine)
 * or by looking fields up in a decoded record's maps (readRecord). The constructor checks each
 * chosen field against the header and maps its name to its position, in the INFO block for INFO
 * fields or within one sample's block for FORMAT fields. Both readers first reset every slot to
 * NaN and then write only through store. Sample s's block starts at infoCount_ + s * formatCount_.
 */
#include "algo/vmodel/VcfNumericFields.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

using Getter = bool (VCFHeader::*)(const char*, const char**, const char**, const char**) const;

// Checks that the header defines the field as one Integer or Float.
void checkField(const VCFHeader& header, Getter get, const std::string& name, const char* kind) {
    const char *number, *type, *description;
    // The getter is a member-function pointer, so this one check serves both the INFO and the
    // FORMAT definitions of the header.
    if (!(header.*get)(name.c_str(), &number, &type, &description)) {
        throw RuntimeError(formatMessage("Unknown %s field %s\n", kind, name.c_str()));
    }
    if (!number || strcmp(number, "1") != 0) {
        throw RuntimeError(formatMessage("Cannot handle array %s field %s\n", kind, name.c_str()));
    }
    if (!type || (strcmp(type, "Integer") != 0 && strcmp(type, "Float") != 0)) {
        throw RuntimeError(formatMessage("Non-numeric %s field %s\n", kind, name.c_str()));
    }
}

// Stores the text's value when the whole text is one number.
void store(std::string_view text, double& slot) {
    double value;
    // Any other parseReal result leaves the slot as it was, which is NaN after reset.
    if (parseReal(text, value) == 0) slot = value;
}

}  // namespace

VcfNumericFields::VcfNumericFields(const VCFHeader& header,
                                   const std::vector<std::string>& infoNames,
                                   const std::vector<std::string>& formatNames)
    : header_(header), infoCount_(infoNames.size()), formatCount_(formatNames.size()) {
    for (size_t i = 0; i < infoNames.size(); ++i) {
        checkField(header, &VCFHeader::getInfo, infoNames[i], "info");
        // A repeated name keeps the later index, so the earlier position is never written and
        // stays NaN.
        infoIndex_[infoNames[i]] = unsigned(i);
    }
    for (size_t i = 0; i < formatNames.size(); ++i) {
        checkField(header, &VCFHeader::getFormat, formatNames[i], "genotype");
        formatIndex_[formatNames[i]] = unsigned(i);
    }
}

size_t VcfNumericFields::width() const {
    // For example, 3 INFO fields, 2 header samples and 2 FORMAT fields give 3 + 2 * 2 = 7 slots.
    return infoCount_ + header_.samples().size() * formatCount_;
}

void VcfNumericFields::reset(std::vector<double>& out) const { out.assign(width(), std::nan("")); }

bool VcfNumericFields::readLine(const VCFEvent& event, std::vector<double>& out) const {
    reset(out);
    EventFieldIterator it;
    for (it.init(&event, -1); it.index >= 0; it.next()) {
        // Keys without a value, and keys with an empty value, leave their slot NaN.
        if (!it.value || it.valueLength == 0) continue;
        // The std::less<> comparator lets find take a string_view, so no std::string is built for
        // each key.
        auto found = infoIndex_.find(std::string_view(it.key, size_t(it.keyLength)));
        if (found != infoIndex_.end()) {
            store(std::string_view(it.value, size_t(it.valueLength)), out[found->second]);
        }
    }
    if (!event.hasColumn(VCFEvent::kSamples)) return true;

    // Each FORMAT key's column, or -1 for a key not chosen.
    std::vector<int> columns;
    const char* key = event.column(VCFEvent::kFormat);
    for (;;) {
        // strchrnul returns the terminating NUL when no colon is left, so the last key is still
        // counted. For "GT:DP:GQ" with only DP chosen, columns becomes {-1, 0, -1}.
        const char* stop = strchrnul(key, ':');
        auto found = formatIndex_.find(std::string_view(key, size_t(stop - key)));
        columns.push_back(found == formatIndex_.end() ? -1 : int(found->second));
        if (*stop == '\0') break;
        key = stop + 1;
    }

    const char* p = event.column(VCFEvent::kSamples);
    const char* lineEnd = event.line + event.offsets[VCFEvent::kLineEnd] - 1;
    for (size_t offset = infoCount_;; offset += formatCount_) {
        // When a sample column appears beyond the header's samples, the line is refused and the
        // values read so far are kept.
        if (offset + formatCount_ > out.size()) return false;
        const char* columnEnd = static_cast<const char*>(memchr(p, '\t', size_t(lineEnd - p)));
        if (!columnEnd) columnEnd = lineEnd;
        // The p <= columnEnd test stops a sample that has fewer subfields than FORMAT keys, and
        // its remaining slots stay NaN. Subfields beyond the key count are skipped, because p then
        // jumps past the tab.
        for (size_t j = 0; j < columns.size() && p <= columnEnd; ++j) {
            const char* stop = static_cast<const char*>(memchr(p, ':', size_t(columnEnd - p)));
            if (!stop) stop = columnEnd;
            if (columns[j] >= 0) {
                store(std::string_view(p, size_t(stop - p)), out[offset + size_t(columns[j])]);
            }
            p = stop + 1;
        }
        if (columnEnd == lineEnd) return true;
        p = columnEnd + 1;
    }
}

bool VcfNumericFields::readRecord(const VCFRecord& record, std::vector<double>& out) const {
    reset(out);
    // Only the first value of each chosen INFO entry is read.
    for (const auto& [name, column] : infoIndex_) {
        auto found = record.INFO.find(name);
        if (found != record.INFO.end() && !found->second.empty()) {
            store(found->second.front(), out[column]);
        }
    }
    const std::vector<std::string>& samples = header_.samples();
    // Samples are placed in header order, and a sample absent from record.FORMAT leaves its block
    // NaN.
    for (size_t s = 0; s < samples.size(); ++s) {
        auto sample = record.FORMAT.find(samples[s]);
        if (sample == record.FORMAT.end()) continue;
        for (const auto& [name, column] : formatIndex_) {
            auto found = sample->second.find(name);
            if (found != sample->second.end() && !found->second.empty()) {
                store(found->second.front(), out[infoCount_ + s * formatCount_ + column]);
            }
        }
    }
    return true;
}
