// Repeat-based caps of insertion and deletion qualities (PCR indel error models).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class IndelQualModel {
public:
    virtual ~IndelQualModel();
    // Caps ins and del for a position followed by `count` copies of the unit of unitLen bases.
    virtual void apply(const char* unit, int32_t unitLen, int32_t count, uint8_t& ins,
                       uint8_t& del) const = 0;
};

// Caps from a rate factor f: cap[k] = max(10, round(40 - e^(k / (f pi)) + 1)), k = 0..20.
class OriginalIndelQualModel : public IndelQualModel {
public:
    explicit OriginalIndelQualModel(double rateFactor);
    void apply(const char* unit, int32_t unitLen, int32_t count, uint8_t& ins,
               uint8_t& del) const override;

    uint8_t cap[21];
};

// Caps per repeat unit and repeat count, from a PCR indel model file: lines of a unit, a
// repeat length and the insertion and deletion caps, in increasing repeat length per unit.
class IndelQualCalTable : public IndelQualModel {
public:
    // Throws RuntimeError when the file cannot be read or a line's repeat length does not
    // exceed the unit's previous ones; malformed lines are reported and skipped.
    explicit IndelQualCalTable(const std::string& path);
    void apply(const char* unit, int32_t unitLen, int32_t count, uint8_t& ins,
               uint8_t& del) const override;

    // Entry k caps a repeat count of k + 1; larger counts use the last entry.
    std::map<std::string, std::vector<std::pair<uint8_t, uint8_t>>, std::less<>> table;
};
