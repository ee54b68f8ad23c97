// Integer tuning and debug switches read from environment variables, strictly: a value that
// is not a whole number of the variable's type is an error naming the variable, not a
// silent 0. Read them lazily (on first use), so that the error can reach the user as an
// exception instead of ending the process during static initialisation.
#pragma once

// The variable's value as a decimal integer of type T, or fallback when it is not set.
// Throws InvalidArgument "Invalid value '<text>' of the environment variable <name>: expected
// an integer from <min> to <max>" when the text is not such a number (empty, "abc", "150x",
// out of T's range, negative for an unsigned T).
template <typename T>
T integerFromEnvironment(const char* name, T fallback);
