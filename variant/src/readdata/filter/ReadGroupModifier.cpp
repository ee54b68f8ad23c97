/*
 * Rewrites one input's read group from an option "OLD=KEY:VALUE\tKEY:VALUE". The constructor
 * splits the decoded option into the old ID and the new line's fields. modifyLine swaps those
 * fields into the matching @RG header line. createReadTransform supplies a per-record transform
 * that rewrites the RG tag, but only when the ID itself changes.
 */
#include "readdata/filter/ReadGroupModifier.h"

#include <cstring>
#include <new>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bam/BamAux.h"

ReadHeaderModifier::~ReadHeaderModifier() = default;

namespace {

// Only the four escapes are decoded; a backslash before any other character stays as it is.
std::string decodeEscapes(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\' || !p[1]) {
            out += *p;
            continue;
        }
        switch (p[1]) {
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case '\\':
                out += '\\';
                break;
            case '\r':
                out += '\r';
                break;
            // Any other escape keeps the backslash and does not skip, so the next character is
            // read normally: "\q" stays "\q".
            default:
                out += *p;
                continue;
        }
        // Skips the escape's second character.
        ++p;
    }
    return out;
}

}  // namespace

ReadGroupModifier::ReadGroupModifier(const char* text, int32_t index) : inputIndex(index) {
    if (!text || !*text) throw InvalidArgument(formatMessage("%s: Empty option\n", "replace_rg"));
    // Decoding happens before the split, so escapes in the old ID are decoded too. Example:
    // "grp1=ID:grp2\tSM:s1" gives oldId "grp1", fields ID "grp2" and SM "s1", and idChanged true.
    option = decodeEscapes(text);
    const size_t eq = option.find('=');
    if (eq == std::string::npos)
        throw InvalidArgument(formatMessage("%s: Invalid option \"%s\"\n", "replace_rg", text));
    oldId = option.substr(0, eq);
    parseKeyValueMap(std::string_view(option).substr(eq + 1), "\t", ":", fields);
    auto id = fields.find("ID");
    if (id == fields.end())
        throw InvalidArgument(formatMessage("%s: Invalid option \"%s\", no ID for readgroup %s\n",
                                            "replace_rg", text, oldId.c_str()));
    newId = id->second;
    idChanged = newId != oldId;
}

bool ReadGroupModifier::modifyLine(const std::string& tag, HeaderAttributeMap& lineFields,
                                   int index) {
    if (tag != "RG" || index != inputIndex) return false;
    auto id = lineFields.find("ID");
    if (id == lineFields.end() || id->second != oldId) return false;
    // Returning false when the line already holds the new fields reports that nothing changed.
    if (lineFields == fields) return false;
    lineFields = fields;
    return true;
}

std::unique_ptr<RawReadFilter> ReadGroupModifier::createReadTransform() const {
    // When only non-ID fields change, reads keep their tag and no transform is needed.
    if (!idChanged) return nullptr;
    return std::make_unique<ReadGroupReadTransform>(oldId, newId, inputIndex);
}

ReadGroupReadTransform::ReadGroupReadTransform(std::string oldId, std::string newId,
                                               int32_t inputIndex)
    : RawReadFilter("ReadGroupReadTransform"),
      oldId(std::move(oldId)),
      newId(std::move(newId)),
      inputIndex(inputIndex) {}

BamRecord* ReadGroupReadTransform::apply(BamRecord* record, int index) {
    if (index != inputIndex) return record;
    if (uint8_t* field = bam_aux_find(record, "RG")) {
        const char* value = bam_aux_as_string(field);
        // A tag that is not a string, or that names another group, leaves the record alone; with
        // an empty oldId only an empty tag value matches.
        if (!value || oldId != value) return record;
        bam_aux_remove(record, field);
    } else if (!oldId.empty()) {
        return record;
    }
    // The size counts the terminating NUL of the 'Z' string, and a nonzero result from bam_aux_add
    // is thrown as std::bad_alloc.
    if (bam_aux_add(record, "RG", 'Z', int(newId.size() + 1),
                    reinterpret_cast<const uint8_t*>(newId.c_str())) != 0)
        throw std::bad_alloc();
    return record;
}

std::unique_ptr<RawReadFilter> ReadGroupReadTransform::clone() const {
    return std::make_unique<ReadGroupReadTransform>(oldId, newId, inputIndex);
}
