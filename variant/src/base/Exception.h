// The exception types every layer throws, and the formatter that builds their messages.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(const std::string& message) : message_(message) {}
    explicit Exception(const char* message) : message_(message ? message : "") {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Failed input or output, corrupt data.
class RuntimeError : public Exception {
public:
    using Exception::Exception;
};

// Bad options, bad arguments, unusable input files.
class InvalidArgument : public Exception {
public:
    using Exception::Exception;
};

// printf-style formatting into the calling thread's 4096-byte message buffer. The result
// begins with "Error: " (or the registered entry for the format) and stays valid until
// the same thread formats again. Never allocates, never fails; long results are cut.
const char* formatMessageAt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text to print in place of a format, for callers that print directly.
const char* lookupErrorFormatAt(const char* format) __attribute__((format_arg(1)));

// Every call site records its format in the "hx_error_formats" link section, so the
// program's whole table of error formats is known without a hand-kept list.
#define HX_ERROR_FORMAT_SITE(fmt)                                                        \
    ({                                                                                   \
        static const char* const hx_error_site_                                          \
            __attribute__((used, section("hx_error_formats"))) = "" fmt "";              \
        (void)hx_error_site_;                                                            \
    })

#define formatMessage(fmt, ...) (HX_ERROR_FORMAT_SITE(fmt), formatMessageAt(fmt, ##__VA_ARGS__))
#define lookupErrorFormat(fmt) (HX_ERROR_FORMAT_SITE(fmt), lookupErrorFormatAt(fmt))
