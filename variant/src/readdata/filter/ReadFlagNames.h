// The names of the twelve SAM flag bits as read selection spells them ("PAIRED" ...
// "SUPPLEMENTARY", any case), the tokens of flag texts ("DUP+QCFAIL", "0x400") and the
// table the help texts print.
#pragma once

#include <cstdint>
#include <string_view>

struct ReadFlagName {
    const char* name;
    uint32_t bit;
    const char* description;
};

// The twelve named flags, in bit order.
extern const ReadFlagName kReadFlagNames[12];

// The twelve named bits together: the "all" of the drop/pass rules.
inline constexpr uint32_t kNamedReadFlags = 0xfff;

// The number a token holds (decimal, "0x" hexadecimal or "0" octal, text after it ignored),
// else the bit of the flag named by the token in any case, else -1. A number of 2^31 or
// more comes back negative, which callers treat as naming no flag.
int32_t parseFlagValue(const char* token);

// ORs the flags of the "+"-separated tokens into result (which starts at 0). False at the
// first token that names no flag; an empty text gives 0.
[[nodiscard]] bool parseFlagCombination(std::string_view text, uint32_t& result);

// Prints the table of flag names, bits and descriptions to standard error: the
// "read_flag_bits" help topic, also ending the flag-filter help texts.
void printFlagTable();
