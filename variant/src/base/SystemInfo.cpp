/*
 * Builds a short text of the operating system and the CPU's cpuid leaves in a fixed buffer.
 * formatSystemInfo takes the cpuid query as a function, so any register source can be passed in.
 * getSystemInfo fills a 1024-byte static buffer once, using uname and the real query, and returns
 * that buffer on every call. BoundedText keeps each append within the buffer.
 */
#include "base/SystemInfo.h"

#include <sys/utsname.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

constexpr size_t kSystemInfoSize = 1024;

// Appends with a bound of the space left; the position never passes the buffer's end.
class BoundedText {
public:
    BoundedText(char* out, size_t size) : out_(out), size_(size) {
        if (size_) out_[0] = '\0';
    }
    __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
        if (left() == 0) return;
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(out_ + len_, left(), format, ap);
        va_end(ap);
        // vsnprintf returns the untruncated length. When the text does not fit, len_ stops at
        // size_ - 1: 15 bytes into 10 free leave len_ at 9 and one byte, so later appends write
        // only a terminator.
        if (n > 0) len_ = n < static_cast<int>(left()) ? len_ + n : size_ - 1;
    }
    size_t left() const { return size_ > len_ ? size_ - len_ : 0; }
    size_t length() const { return len_; }

private:
    char* out_;
    size_t size_;
    size_t len_ = 0;
};

}  // namespace

CpuidRegisters queryCpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidRegisters r{0, 0, 0, 0};
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return r;
}

size_t formatSystemInfo(char* out, size_t size, const char* osName, const char* osRelease,
                        CpuidQuery cpuid) {
    BoundedText text(out, size);
    if (osName) text.add("os version: %s %s\n", osName, osRelease ? osRelease : "");

    CpuidRegisters r = cpuid(0, 0);
    const uint32_t maxLeaf = r.eax;
    char vendor[13];
    memcpy(vendor, &r.ebx, 4);
    memcpy(vendor + 4, &r.edx, 4);
    memcpy(vendor + 8, &r.ecx, 4);
    vendor[12] = '\0';
    text.add("cpu vendor: %s\n", vendor);

    // Without x86 cpuid every register is 0, so only an empty vendor line is printed.
    if (maxLeaf != 0) {
        r = cpuid(1, 0);
        text.add(" signature: %08x\n", r.eax);
        text.add("  features: %08x %08x\n", r.edx, r.ecx);
    }
    // Leaf 7 exists only when the highest basic leaf is at least 7.
    if (maxLeaf > 6) {
        r = cpuid(7, 0);
        text.add("  extended: %08x %08x\n", r.ebx, r.ecx);
    }

    const uint32_t maxExtended = cpuid(0x80000000u, 0).eax;
    if (maxExtended > 0x80000000u) {
        r = cpuid(0x80000001u, 0);
        text.add("  amd bits: %08x %08x\n", r.edx, r.ecx);
    }
    // The brand needs leaves up to 0x80000004. The check against 61 keeps the line whole: 12
    // characters of label, 48 of brand and a newline, plus the terminator.
    if (maxExtended > 0x80000003u && text.left() > 61) {
        char brand[49];
        for (uint32_t i = 0; i < 3; ++i) {
            r = cpuid(0x80000002u + i, 0);
            memcpy(brand + 16 * i, &r, 16);
        }
        brand[48] = '\0';
        text.add("     brand: %s\n", brand);
    }
    return text.length();
}

const char* getSystemInfo() {
    static char info[kSystemInfoSize];
    // A function-local static runs the lambda only once, even when several threads make the first
    // call together.
    static const bool built = [] {
        struct utsname os;
        bool haveOs = uname(&os) == 0;
        formatSystemInfo(info, sizeof info, haveOs ? os.sysname : nullptr,
                         haveOs ? os.release : nullptr, queryCpuid);
        return true;
    }();
    (void)built;
    return info;
}
