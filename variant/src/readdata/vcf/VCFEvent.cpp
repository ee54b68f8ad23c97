#include "readdata/vcf/VCFEvent.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "readdata/interval/VcfCoordinates.h"

namespace {

// Cuts the columns from ID on (the tabs ending ID to FORMAT become NULs), recording their
// offsets and counting them; returns the line's terminating NUL, at or before `last`.
char* cutColumns(VCFEvent& event, char* p, const char* last) {
    auto cut = [&event](char* tab) {
        *tab = '\0';
        event.offsets[event.fieldCount++] = uint32_t(tab + 1 - event.line);
        // The sample columns stay one tab-separated string.
        return event.fieldCount == VCFEvent::kLineEnd;
    };
    // Most columns are a few bytes long: find tabs and the end 16 bytes at a time, as long as
    // a whole chunk lies inside the line and its NUL; the tail goes byte by byte, so no read
    // passes the buffer, however exactly it was sized.
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i nul = _mm_setzero_si128();
    for (; last - p >= 15; p += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, nul))));
        for (; mask; mask &= mask - 1) {
            char* hit = p + __builtin_ctz(mask);
            if (*hit == '\0') return hit;
            if (cut(hit)) return hit + 1 + strlen(hit + 1);
        }
    }
    for (;; ++p) {
        if (*p == '\0') return p;
        if (*p == '\t' && cut(p)) return p + 1 + strlen(p + 1);
    }
}

int refuse(VCFEventFault* fault, const char* field, std::string_view value) {
    if (fault) *fault = VCFEventFault{field, value};
    return -1;
}

}  // namespace

int VCFEvent::parse(char* text, size_t length, VCFEventFault* fault) {
    line = text;
    char* const last = text + length;
    char* p = static_cast<char*>(memchr(text, '\t', length));
    if (!p) return refuse(fault, nullptr, std::string_view(text, length));
    *p++ = '\0';

    char* posEnd = static_cast<char*>(memchr(p, '\t', size_t(last - p)));
    if (!posEnd) return refuse(fault, nullptr, std::string_view(text, length));
    if (posEnd == p) {
        pos = -1;
    } else {
        int64_t number = 0;
        std::string_view digits(p, size_t(posEnd - p));
        if (parseVcfPos(digits, number) != 0) return refuse(fault, "POS", digits);
        pos = int32_t(number - 1);
    }
    *posEnd = '\0';
    p = posEnd + 1;

    offsets[kId] = uint32_t(p - line);
    fieldCount = 1;
    uint32_t pastEnd = uint32_t(cutColumns(*this, p, last) - line + 1);
    for (uint32_t i = fieldCount; i <= kLineEnd; ++i) offsets[i] = pastEnd;

    bool found = false;
    if (fieldCount > kInfo) {
        const char* info = line + offsets[kInfo];
        std::string_view infoText(info, offsets[kInfo + 1] - offsets[kInfo] - 1);
        int64_t value = 0;
        if (findVcfInfoEnd(infoText, int64_t(pos) + 1, found, value) != 0) {
            return refuse(fault, "END", infoText);
        }
        if (found) end = int32_t(value);
    }
    if (!found) {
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
