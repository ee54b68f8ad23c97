// A change to the input headers that the header merge applies line by line, with the
// raw-record transform that keeps the reads consistent with it.
#pragma once

#include <memory>
#include <string>

#include "readdata/reads/ReadFilter.h"
#include "readdata/reads/ReadGroupRecord.h"

class ReadHeaderModifier {
public:
    virtual ~ReadHeaderModifier();
    // May rewrite the fields of one header line (tag without "@") of input inputIndex;
    // true when it changed them. Fields left empty drop the line.
    virtual bool modifyLine(const std::string& tag, HeaderAttributeMap& fields, int inputIndex) = 0;
    // The transform the reads need after the header change, or null when they need none.
    virtual std::unique_ptr<RawReadFilter> createReadTransform() const = 0;
};
