#include "readdata/vcf/VCFEvent.h"

#include <emmintrin.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Finds "END=" standing at the start of the INFO text or right after a ";" and reads its value.
bool findInfoEnd(const char* info, int32_t* end) {
    for (const char* p = info; (p = strstr(p, "END=")) != nullptr; p += 4) {
        if (p == info || p[-1] == ';') {
            long v = strtol(p + 4, nullptr, 10);
            *end = int32_t(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
            return true;
        }
    }
    return false;
}

// Cuts the columns from ID on (the tabs ending ID to FORMAT become NULs), recording their
// offsets and counting them; returns the line's terminating NUL.
char* cutColumns(VCFEvent& event, char* p) {
    // One pass over the line for its tabs and its end, 16 bytes at a time: most columns are a
    // few bytes long. Loads are aligned, so they never cross into a page past the line.
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i nul = _mm_setzero_si128();
    char* chunk = reinterpret_cast<char*>(uintptr_t(p) & ~uintptr_t(15));
    unsigned skip = unsigned(p - chunk);
    for (;;) {
        __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(chunk));
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, nul))));
        mask = mask >> skip << skip;
        skip = 0;
        for (; mask; mask &= mask - 1) {
            char* hit = chunk + __builtin_ctz(mask);
            if (*hit == '\0') return hit;
            *hit = '\0';
            event.offsets[event.fieldCount++] = uint32_t(hit + 1 - event.line);
            // The sample columns stay one tab-separated string.
            if (event.fieldCount == VCFEvent::kLineEnd) return hit + 1 + strlen(hit + 1);
        }
        chunk += 16;
    }
}

}  // namespace

int VCFEvent::parse(char* text) {
    line = text;
    char* p = strchr(text, '\t');
    if (!p) return -1;
    *p++ = '\0';

    if (*p == '\t') {
        pos = -1;
    } else {
        // Positions beyond 32 bits are refused rather than wrapped.
        int64_t number = 0;
        const char* digits = p;
        while (*p >= '0' && *p <= '9') {
            number = number * 10 + (*p++ - '0');
            if (number > INT32_MAX) return -1;
        }
        if (p == digits || *p != '\t') return -1;
        pos = int32_t(number - 1);
    }
    *p++ = '\0';

    offsets[kId] = uint32_t(p - line);
    fieldCount = 1;
    uint32_t pastEnd = uint32_t(cutColumns(*this, p) - line + 1);
    for (uint32_t i = fieldCount; i <= kLineEnd; ++i) offsets[i] = pastEnd;

    if (fieldCount <= kInfo || !findInfoEnd(line + offsets[kInfo], &end)) {
        end =
            offsets[kAlt] == offsets[kRef] ? pos : pos + int32_t(offsets[kAlt] - offsets[kRef] - 1);
    }
    return 0;
}

void EventFieldIterator::init(const VCFEvent* e, int s) {
    event = e;
    sample = s;
    index = 0;
    sampleEnd = nullptr;
    keyLength = valueLength = 0;
    if (s < 0) {
        if (!e->hasColumn(VCFEvent::kInfo)) {
            index = -1;
            return;
        }
        key = value = e->column(VCFEvent::kInfo);
        next();
        return;
    }
    if (!e->hasColumn(VCFEvent::kSamples)) {
        index = -1;
        return;
    }
    key = e->column(VCFEvent::kFormat);
    value = e->column(VCFEvent::kSamples);
    for (int i = 0; i < s; ++i) {
        value = strchr(value, '\t');
        if (!value) {
            index = -1;
            return;
        }
        ++value;
    }
    sampleEnd = strchrnul(value, '\t');
    next();
}

void EventFieldIterator::next() {
    if (index < 0) return;
    if (sample < 0) {
        nextInfo();
    } else {
        nextFormat();
    }
}

void EventFieldIterator::nextInfo() {
    const char* p = value ? value + valueLength : key + keyLength;
    if (*p == '\0' || *p == '\t') {
        index = -1;
        return;
    }
    // Pairs after the first start behind their ';'; an empty first piece is a pair too.
    if (index > 0 && *p == ';') ++p;
    const char* stop = p;
    while (*stop && *stop != ';' && *stop != '\t') ++stop;
    const char* eq = static_cast<const char*>(memchr(p, '=', size_t(stop - p)));
    key = p;
    if (eq) {
        keyLength = int32_t(eq - p);
        value = eq + 1;
        valueLength = int32_t(stop - value);
    } else {
        keyLength = int32_t(stop - p);
        value = nullptr;
        valueLength = 0;
    }
    ++index;
}

void EventFieldIterator::nextFormat() {
    const char* p = key + keyLength;
    if (*p == '\0' || *p == '\t') {
        index = -1;
        return;
    }
    if (index > 0 && *p == ':') ++p;
    key = p;
    while (*p && *p != ':' && *p != '\t') ++p;
    keyLength = int32_t(p - key);

    // The first value starts the column: a leading ':' there is an empty first value.
    const char* v = value + valueLength;
    if (index > 0 && v < sampleEnd && *v == ':') ++v;
    const char* stop = v;
    while (stop < sampleEnd && *stop != ':') ++stop;
    value = v;
    valueLength = int32_t(stop - v);
    ++index;
}
