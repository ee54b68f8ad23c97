// Whole-text integers in C notation, for the option values and table fields whose users may
// write "0x1f" or "017": decimal, "0x"/"0X" hexadecimal or a leading "0" octal, with an
// optional '-' for signed types, and nothing before or after (no blanks, no '+').
#pragma once

#include <string_view>

// 0, 22 (EINVAL) for anything that is not such a number, 34 (ERANGE) when it does not fit
// T; out is set only on 0. Plain decimal text reads exactly as parseInteger reads it.
template <typename T>
[[nodiscard]] int parseIntegerInCNotation(std::string_view text, T& out);
