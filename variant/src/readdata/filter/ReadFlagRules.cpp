/*
 * Parses drop/pass rule lists into FlagRule values and folds them, in order, into a mode and a
 * mask. The filter AlgoFlagFilterModifier folds its rules starting from pass mode with an empty
 * mask and tests each read's flag word against the result. parseReadFlagMask uses the filter only
 * to parse; it then folds the same rules onto a caller's default mask and turns the outcome into a
 * drop mask.
 */
#include "readdata/filter/ReadFlagRules.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/Exception.h"
#include "base/TextParse.h"
#include "readdata/bam/BamFlags.h"
#include "readdata/filter/ReadFilterLog.h"
#include "readdata/filter/ReadFilterRegistry.h"
#include "readdata/filter/ReadFlagNames.h"
#include "readdata/reads/Read.h"

namespace {

TemplateReadFilterBuilder<AlgoFlagFilterModifier> gBuilder("AlgoFlagFilterModifier", false);

// The flags of one rule's value; prints a line per fault and counts it.
uint32_t parseRuleFlags(const std::string& filter, const std::string& key, const std::string& value,
                        int& faults) {
    std::vector<std::string> tokens;
    splitString(value, "+", tokens);
    if (tokens.empty()) {
        readFilterLog().log(Logger::kError, "%s: Empty %s", filter.c_str(), key.c_str());
        ++faults;
    }
    uint32_t flags = 0;
    for (const std::string& token : tokens) {
        // "all" counts only as the sole token of a value; "DUP+all" is a fault and adds no flags.
        if (token == "all") {
            if (tokens.size() == 1) {
                flags |= kNamedReadFlags;
            } else {
                readFilterLog().log(Logger::kError,
                                    "%s: \"all\" cannot be combined with other flags with \"+\"",
                                    filter.c_str());
                ++faults;
            }
            continue;
        }
        int32_t value = parseFlagValue(token.c_str());
        if (value < 0) {
            readFilterLog().log(Logger::kError, "%s: Unknown bam flag value %s", filter.c_str(),
                                token.c_str());
            ++faults;
            continue;
        }
        flags |= uint32_t(value);
    }
    // Own bits (16-22) have no place in the rules.
    return flags & kNamedReadFlags;
}

}  // namespace

void applyFlagRules(const std::vector<FlagRule>& rules, uint8_t& mode, uint32_t& mask) {
    for (const FlagRule& rule : rules) {
        // The test is equality, so a value naming all twelve flags, such as "0xfff", also acts as
        // "all". Example: "pass=all,drop=DUP" gives pass mode with mask 0, then the drop in pass
        // mode adds 0x400, so duplicates are dropped.
        if (rule.flags == kNamedReadFlags) {
            mode = rule.pass ? kFlagPassMode : kFlagDropMode;
            mask = 0;
        } else if ((mode == kFlagPassMode) != bool(rule.pass)) {
            mask |= rule.flags;
        } else {
            mask &= ~rule.flags;
        }
    }
}

Read* AlgoFlagFilterModifier::apply(Read* read) {
    // Example: drop mode with mask 0x1 (from "drop=all,pass=PAIRED") passes only reads with PAIRED
    // set, while pass mode with the same mask would drop them.
    bool shared = (read->flagWord() & mask) != 0;
    return shared == (mode == kFlagDropMode) ? read : nullptr;
}

bool AlgoFlagFilterModifier::parse(const char* params) {
    if (!params) return true;
    rules.clear();
    std::vector<std::pair<std::string, std::string>> items;
    parseKeyValueList(params, ",", "=", items);
    int faults = 0;
    for (const auto& [key, value] : items) {
        if (key != "pass" && key != "drop") {
            readFilterLog().log(Logger::kError, "%s: Unknown option %s", name.c_str(), key.c_str());
            ++faults;
            continue;
        }
        FlagRule rule;
        rule.pass = key == "pass";
        // A rule is kept even when its value had faults; such a value may contribute no flags, so
        // the rule changes nothing.
        rule.flags = parseRuleFlags(name, key, value, faults);
        rules.push_back(rule);
    }
    // Mode and mask are rebuilt from this call's rules alone, since the rule list was cleared
    // above.
    mode = kFlagPassMode;
    mask = 0;
    applyFlagRules(rules, mode, mask);
    return faults == 0;
}

std::unique_ptr<ReadFilter> AlgoFlagFilterModifier::clone(FAHandle*) const {
    return std::make_unique<AlgoFlagFilterModifier>(*this);
}

void AlgoFlagFilterModifier::printHelp(const char* name) {
    fprintf(stderr, "%s option:\n", name);
    fprintf(stderr, "\n  --read_filter %s,drop=xxx,pass=yyy\n\n", name);
    printDropPassHelp(name);
}

void printDropPassHelp(const char* name) {
    fprintf(stderr,
            "  %s option supports any combinations of drop and pass,\n"
            "  separated by ',', while drop/pass value could be 'all' or \n"
            "  combination of bam flags separated by '+'.\n"
            "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n",
            name);
    printFlagTable();
}

uint32_t parseReadFlagMask(uint32_t defaultMask, const char* text, uint32_t fixedBits) {
    AlgoFlagFilterModifier rules("read_flag_mask");
    if (!rules.parse(text))
        throw InvalidArgument(formatMessage("%s: Invalid value \"%s\"\n", "read_flag_mask", text));
    uint8_t mode = kFlagPassMode;
    uint32_t mask = defaultMask;
    applyFlagRules(rules.rules, mode, mask);
    // In drop mode the mask lists the flags that let a read through, so its complement within the
    // named flags is what gets dropped. Example: "drop=all,pass=PAIRED" gives mask 0x1 and wanted
    // 0xffe.
    uint32_t wanted = mode == kFlagPassMode ? mask : kNamedReadFlags & ~mask;
    // Bits in fixedBits keep the default's value whatever the rules say. In pass mode, bits above
    // 0xfff in defaultMask survive unless an "all" rule reset the mask to 0. A null text parses to
    // no rules, so the result is defaultMask.
    uint32_t result = (defaultMask & fixedBits) | (wanted & ~fixedBits);
    if (getenv("PRINT_READ_FLAG_MASK")) {
        char letters[24];
        bam_flag_letters(result, letters);
        fprintf(stderr, "%s: %s\n", "read_flag_mask", letters);
    }
    return result;
}
