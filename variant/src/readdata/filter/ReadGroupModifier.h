// Read-group rewriting (--replace_rg OLD=NEW): in one input, the @RG line with ID OLD
// becomes the line NEW ("KEY:VALUE" fields separated by tabs, with an ID), and the input's
// reads tagged OLD are re-tagged with the new ID. An empty OLD adds the read group to the
// input and tags its untagged reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/reads/ReadHeaderModifier.h"

class ReadGroupModifier : public ReadHeaderModifier {
public:
    // Parses the option text; "\t", "\n", "\\" and a backslash before a carriage return are
    // escapes. Throws InvalidArgument for an empty option, one without "=" and one whose
    // new line has no ID.
    ReadGroupModifier(const char* option, int32_t inputIndex);

    // Replaces the fields of input inputIndex's @RG line with ID oldId by the new fields.
    bool modifyLine(const std::string& tag, HeaderAttributeMap& fields, int inputIndex) override;
    // A ReadGroupReadTransform when the ID changes, else null.
    std::unique_ptr<RawReadFilter> createReadTransform() const override;

    int32_t inputIndex;
    bool idChanged = false;
    // The option after escape decoding.
    std::string option;
    std::string oldId;
    std::string newId;
    HeaderAttributeMap fields;
};

// Re-tags the records of one input: the "RG" value oldId (or, when oldId is empty, a
// missing "RG") becomes newId. Other records pass unchanged.
class ReadGroupReadTransform : public RawReadFilter {
public:
    ReadGroupReadTransform(std::string oldId, std::string newId, int32_t inputIndex);

    BamRecord* apply(BamRecord* record, int inputIndex) override;
    std::unique_ptr<RawReadFilter> clone() const override;

    std::string oldId;
    std::string newId;
    int32_t inputIndex;
};
