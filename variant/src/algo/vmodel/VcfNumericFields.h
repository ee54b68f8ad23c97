// Chosen single-number INFO and FORMAT fields of VCF records as one flat array of doubles per
// record: the INFO fields in the order given, then per header sample the FORMAT fields in the
// order given. Every position starts as NaN, which stays where a value is absent or is not
// wholly a number.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "readdata/vcf/VCFEvent.h"

class VCFHeader;
class VCFRecord;

class VcfNumericFields {
public:
    // Throws RuntimeError for a field the header does not define, one that is not a single
    // value (Number other than 1), or one that is neither Integer nor Float. The header must
    // outlive this object.
    VcfNumericFields(const VCFHeader& header, const std::vector<std::string>& infoNames,
                     const std::vector<std::string>& formatNames);

    // Reads one cached line. False, with the values read so far, when the line has more
    // sample columns than the header has samples. A line without FORMAT and sample columns
    // gives its INFO values only.
    bool readLine(const VCFEvent& event, std::vector<double>& out) const;
    // Reads one decoded record; always true.
    bool readRecord(const VCFRecord& record, std::vector<double>& out) const;

    // Length of the arrays the readers fill.
    size_t width() const;

private:
    void reset(std::vector<double>& out) const;

    const VCFHeader& header_;
    std::map<std::string, unsigned, std::less<>> infoIndex_;
    std::map<std::string, unsigned, std::less<>> formatIndex_;
    size_t infoCount_;
    size_t formatCount_;
};
