/*
 * Maps flag tokens to bits. A token is first read as a number, then matched without regard to case
 * against the table of twelve SAM flag names. Tokens joined by "+" are ORed together, and the same
 * table is printed for the help texts.
 */
#include "readdata/filter/ReadFlagNames.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/TextParse.h"
#include "readdata/filter/ReadFilterParams.h"

const ReadFlagName kReadFlagNames[12] = {
    {"PAIRED", 0x1, "paired-end (or multiple-segment) sequencing technology"},
    {"PROPER_PAIR", 0x2, "each segment properly aligned according to the aligner"},
    {"UNMAP", 0x4, "segment unmapped"},
    {"MUNMAP", 0x8, "next segment in the template unmapped"},
    {"REVERSE", 0x10, "SEQ is reverse complemented"},
    {"MREVERSE", 0x20, "SEQ of the next segment in the template is reversed"},
    {"READ1", 0x40, "the first segment in the template"},
    {"READ2", 0x80, "the last segment in the template"},
    {"SECONDARY", 0x100, "secondary alignment"},
    {"QCFAIL", 0x200, "not passing quality controls"},
    {"DUP", 0x400, "PCR or optical duplicate"},
    {"SUPPLEMENTARY", 0x800, "supplementary alignment"},
};

int32_t parseFlagValue(const char* token) {
    uint32_t value = 0;
    // A token that reads as a number is never looked up by name, and the whole uint32 range is
    // accepted before the cast.
    if (parseUnsignedInRange(token, 0, UINT32_MAX, value) == 0) return int32_t(value);
    for (const ReadFlagName& flag : kReadFlagNames)
        if (strcasecmp(token, flag.name) == 0) return int32_t(flag.bit);
    return -1;
}

bool parseFlagCombination(std::string_view text, uint32_t& result) {
    std::vector<std::string> tokens;
    splitString(text, "+", tokens);
    result = 0;
    for (const std::string& token : tokens) {
        int32_t value = parseFlagValue(token.c_str());
        // On failure, result keeps the bits of the tokens before the bad one. Example:
        // "DUP+QCFAIL" gives 0x400 | 0x200 = 0x600.
        if (value < 0) return false;
        result |= uint32_t(value);
    }
    return true;
}

void printFlagTable() {
    // The name column is right-aligned to a width of 12.
    fprintf(stderr, "  %*s\tflag\tdescr\n", 12, "abbr");
    fprintf(stderr, "  --------------------------------------------------------------------\n");
    for (const ReadFlagName& flag : kReadFlagNames)
        fprintf(stderr, "  %*s\t0x%x\t%s\n", 12, flag.name, flag.bit, flag.description);
    fprintf(stderr, "\n");
}
