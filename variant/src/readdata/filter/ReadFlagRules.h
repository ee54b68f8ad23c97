// Drop/pass rules on read flags ("drop=DUP+QCFAIL,pass=all"): the read filter
// AlgoFlagFilterModifier and the algos' read_flag_mask option.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/reads/ReadFilter.h"

struct FlagRule {
    uint8_t pass = 0;  // 1 "pass", 0 "drop"
    // Named flags only (bits 0-11); 0xfff stands for "all".
    uint32_t flags = 0;
};

// Pass mode: the mask lists flags that drop a read. Drop mode: the mask lists the flags
// that let a read through.
inline constexpr uint8_t kFlagPassMode = 1;
inline constexpr uint8_t kFlagDropMode = 0;

// Applies the rules in order to mode and mask: a rule on all twelve flags sets the mode
// ("pass" pass mode, "drop" drop mode) and clears the mask; any other rule adds its flags
// to the mask when it goes against the mode (a "drop" in pass mode, a "pass" in drop mode)
// and removes them otherwise.
void applyFlagRules(const std::vector<FlagRule>& rules, uint8_t& mode, uint32_t& mask);

// Passes or drops reads by their flag word under the drop/pass rules of its parameters.
// In pass mode a read passes when it has none of the mask's flags; in drop mode when it
// has at least one.
class AlgoFlagFilterModifier : public ReadFilter {
public:
    explicit AlgoFlagFilterModifier(std::string name) : ReadFilter(std::move(name)) {}

    Read* apply(Read* read) override;
    // Prints one line per fault and returns false when there was any.
    bool parse(const char* params) override;
    std::unique_ptr<ReadFilter> clone(FAHandle* reference) const override;
    static void printHelp(const char* name);

    std::vector<FlagRule> rules;
    uint8_t mode = kFlagPassMode;
    uint32_t mask = 0;
};

// The help of the rule syntax for the option or filter name, then the flag table.
void printDropPassHelp(const char* name);

// The algos' read_flag_mask option: the drop mask after applying the rules of text (null:
// none) to defaultMask, where the bits of fixedBits keep their default value. In drop mode
// the mask becomes every named flag the rules do not let through. Throws InvalidArgument
// after printing the faults of a bad text. With PRINT_READ_FLAG_MASK set in the
// environment, prints the result as flag letters.
uint32_t parseReadFlagMask(uint32_t defaultMask, const char* text, uint32_t fixedBits);
