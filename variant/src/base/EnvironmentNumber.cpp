/*
 * Reads a named environment variable as an integer of type T. It returns the fallback when the
 * variable is unset, and throws InvalidArgument, naming the type's range, when parseInteger
 * rejects the text.
 */
#include "base/EnvironmentNumber.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/Exception.h"
#include "base/TextParse.h"

template <typename T>
T integerFromEnvironment(const char* name, T fallback) {
    const char* text = getenv(name);
    if (!text) return fallback;
    T value{};
    if (parseInteger(text, value) != 0) {
        throw InvalidArgument(formatMessage(
            "Invalid value '%s' of the environment variable %s: expected an integer from %lld "
            "to %llu\n",
            text, name, (long long)std::numeric_limits<T>::min(),
            (unsigned long long)std::numeric_limits<T>::max()));
    }
    return value;
}

// The template is defined only here, so int and uint32_t are the types callers can use.
template int integerFromEnvironment<int>(const char*, int);
template uint32_t integerFromEnvironment<uint32_t>(const char*, uint32_t);
