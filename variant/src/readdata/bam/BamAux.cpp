/*
 * Reads and edits the aux fields of a BAM record, each a two-byte tag, a type byte and a value.
 * bam_aux_field_size measures a field against the end of the data and gives 0 when it would run
 * past it, which stops every walk. bam_aux_find returns a pointer to the type byte, which the
 * typed accessors and bam_aux_remove take; bam_aux_format takes the tag's start instead. Each edit
 * changes data_len and l_aux by the same amount.
 */
#include "readdata/bam/BamAux.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Unaligned.h"

namespace {

bool isTag(const uint8_t* fieldStart, const char* tag) {
    return fieldStart[0] == uint8_t(tag[0]) && fieldStart[1] == uint8_t(tag[1]);
}

const uint8_t* dataEnd(const BamRecord* b) { return b->data + b->data_len; }

}  // namespace

// Fixed value sizes. Z, H, B and unknown types give 0, since Z, H and B sizes depend on the data.
int bam_aux_type_size(char type) {
    switch (type) {
        case 'A':
        case 'c':
        case 'C':
            return 1;
        case 's':
        case 'S':
            return 2;
        case 'i':
        case 'I':
        case 'f':
        case 'F':
            return 4;
        case 'd':
            return 8;
        default:
            return 0;
    }
}

size_t bam_aux_field_size(const uint8_t* field, const uint8_t* end) {
    if (end - field < 3) return 0;
    const uint8_t* value = field + 3;
    size_t room = size_t(end - value);
    uint64_t n = uint64_t(bam_aux_type_size(char(field[2])));
    // Example: i takes 3 + 4 = 7 bytes; Z holding AB and its NUL takes 3 + 3 = 6; B of type S with
    // count 3 takes 3 + 5 + 6 = 14. The size is computed in 64 bits so a large B count cannot wrap
    // before it is compared with the room left.
    if (field[2] == 'Z' || field[2] == 'H') {
        const void* nul = memchr(value, 0, room);
        if (!nul) return 0;
        n = uint64_t(static_cast<const uint8_t*>(nul) - value) + 1;
    } else if (field[2] == 'B') {
        if (room < 5) return 0;
        n = 5 + uint64_t(loadUnaligned<uint32_t>(value + 1)) * bam_aux_type_size(char(value[0]));
    }
    return n > room ? 0 : size_t(3 + n);
}

int bam_aux_value_class(char type) {
    switch (type) {
        case 'c':
        case 'C':
        case 's':
        case 'S':
        case 'i':
        case 'I':
            return 1;
        case 'f':
            return 2;
        case 'd':
            return 3;
        case 'A':
            return 4;
        case 'Z':
        case 'H':
            return 5;
        default:
            return 0;
    }
}

uint8_t* bam_aux_find(const BamRecord* b, const char* tag) {
    const uint8_t* end = dataEnd(b);
    // Fields are walked from the first aux byte; the first field with matching tag bytes wins, and
    // its type byte is returned.
    for (uint8_t* p = bam_aux(b); p < end;) {
        size_t size = bam_aux_field_size(p, end);
        if (size == 0) return nullptr;  // a field that runs past the data ends the walk
        if (isTag(p, tag)) return p + 2;
        p += size;
    }
    return nullptr;
}

void bam_aux_list(const BamRecord* b, std::vector<uint8_t*>& fields) {
    fields.clear();
    const uint8_t* end = dataEnd(b);
    for (uint8_t* p = bam_aux(b); p < end;) {
        size_t size = bam_aux_field_size(p, end);
        if (size == 0) return;
        fields.push_back(p);
        p += size;
    }
}

int bam_aux_add(BamRecord* b, const char* tag, char type, int len, const uint8_t* value) {
    // A negative len fails without touching the record; the new field goes after all existing
    // data.
    if (len < 0 || !bam_reserve(b, int64_t(b->data_len) + 3 + len)) return -1;
    uint8_t* p = b->data + b->data_len;
    p[0] = uint8_t(tag[0]);
    p[1] = uint8_t(tag[1]);
    p[2] = uint8_t(type);
    // Nothing adds a terminator, so a Z or H value must count its NUL in len for later walks to
    // measure the field.
    if (len) memcpy(p + 3, value, size_t(len));
    b->data_len += 3 + len;
    b->l_aux += 3 + len;
    return 0;
}

int bam_aux_update(BamRecord* b, const char* tag, char type, int len, const uint8_t* value) {
    uint8_t* field = bam_aux_find(b, tag);
    if (!field) return bam_aux_add(b, tag, type, len, value);
    if (len < 0) return -1;
    // The field is found again from its offset after bam_reserve, so the edit holds even if
    // reserving moves the buffer.
    int64_t start = field - 2 - b->data;
    int64_t oldSize = int64_t(bam_aux_field_size(field - 2, dataEnd(b)));
    int64_t diff = 3 + int64_t(len) - oldSize;
    if (diff > 0 && !bam_reserve(b, b->data_len + diff)) return -1;
    uint8_t* p = b->data + start;
    // The tail after the old field moves to its new place before the value is written; a field
    // growing from 7 to 9 bytes (diff 2) shifts the tail 2 bytes right. The tag bytes stay as they
    // are.
    memmove(p + oldSize + diff, p + oldSize, size_t(b->data_len - start - oldSize));
    p[2] = uint8_t(type);
    if (len) memcpy(p + 3, value, size_t(len));
    b->data_len += int32_t(diff);
    b->l_aux += int32_t(diff);
    return 0;
}

int bam_aux_remove(BamRecord* b, uint8_t* field) {
    uint8_t* start = field - 2;
    uint8_t* end = b->data + b->data_len;
    size_t size = bam_aux_field_size(start, end);
    // A field that cannot be measured is removed together with everything after it.
    if (size == 0) size = size_t(end - start);
    memmove(start, start + size, size_t(end - start) - size);
    b->data_len -= int32_t(size);
    b->l_aux -= int32_t(size);
    return 0;
}

void bam_strip_pg(BamRecord* b) {
    if (uint8_t* pg = bam_aux_find(b, "PG")) bam_aux_remove(b, pg);
}

// Each integer type is widened to int64_t with its own sign; other types or null give 0.
int64_t bam_aux_as_int(const uint8_t* field) {
    if (!field) return 0;
    switch (field[0]) {
        case 'c':
            return loadUnaligned<int8_t>(field + 1);
        case 'C':
            return loadUnaligned<uint8_t>(field + 1);
        case 's':
            return loadUnaligned<int16_t>(field + 1);
        case 'S':
            return loadUnaligned<uint16_t>(field + 1);
        case 'i':
            return loadUnaligned<int32_t>(field + 1);
        case 'I':
            return loadUnaligned<uint32_t>(field + 1);
        default:
            return 0;
    }
}

char bam_aux_as_char(const uint8_t* field) { return field && field[0] == 'A' ? char(field[1]) : 0; }

const char* bam_aux_as_string(const uint8_t* field) {
    if (!field || (field[0] != 'Z' && field[0] != 'H')) return nullptr;
    return reinterpret_cast<const char*>(field + 1);
}

float bam_aux_as_float(const uint8_t* field) {
    return field && field[0] == 'f' ? loadUnaligned<float>(field + 1) : 0.0f;
}

double bam_aux_as_double(const uint8_t* field) {
    return field && field[0] == 'd' ? loadUnaligned<double>(field + 1) : 0.0;
}

char bam_aux_array_type(const uint8_t* field) {
    return field && field[0] == 'B' ? char(field[1]) : 0;
}

// A B field holds the element type at field[1], a 32-bit count at field + 2 and the elements from
// field + 6.
uint32_t bam_aux_array_count(const uint8_t* field) {
    return field && field[0] == 'B' ? loadUnaligned<uint32_t>(field + 2) : 0;
}

int64_t bam_aux_array_int(const uint8_t* field, uint32_t i) {
    const uint8_t* elems = field + 6;
    switch (bam_aux_array_type(field)) {
        case 'c':
            return loadUnaligned<int8_t>(elems + i);
        case 'C':
        case 'A':
            return loadUnaligned<uint8_t>(elems + i);
        case 's':
            return loadUnaligned<int16_t>(elems + 2 * size_t(i));
        case 'S':
            return loadUnaligned<uint16_t>(elems + 2 * size_t(i));
        case 'i':
            return loadUnaligned<int32_t>(elems + 4 * size_t(i));
        case 'I':
            return loadUnaligned<uint32_t>(elems + 4 * size_t(i));
        default:
            return 0;
    }
}

float bam_aux_array_float(const uint8_t* field, uint32_t i) {
    char t = bam_aux_array_type(field);
    return t == 'f' || t == 'F' ? loadUnaligned<float>(field + 6 + 4 * size_t(i)) : 0.0f;
}

// Returns snprintf's result. Every integer type prints as type i, a B field prints - in place of
// its elements, and an unknown type leaves an empty string when there is room.
int bam_aux_format(char* buf, size_t size, const uint8_t* s) {
    char t0 = char(s[0]), t1 = char(s[1]), type = char(s[2]);
    const uint8_t* field = s + 2;
    switch (type) {
        case 'A':
            return snprintf(buf, size, "%c%c:%c:%c", t0, t1, type, char(s[3]));
        case 'B':
            return snprintf(buf, size, "%c%c:%c:-", t0, t1, type);
        case 'c':
        case 'C':
        case 's':
        case 'S':
        case 'i':
        case 'I':
            return snprintf(buf, size, "%c%c:i:%" PRId64, t0, t1, bam_aux_as_int(field));
        case 'Z':
        case 'H':
            return snprintf(buf, size, "%c%c:%c:%s", t0, t1, type, s + 3);
        case 'd':
            return snprintf(buf, size, "%c%c:%c:%lf", t0, t1, type, bam_aux_as_double(field));
        case 'f':
            return snprintf(buf, size, "%c%c:%c:%f", t0, t1, type, double(bam_aux_as_float(field)));
        default:
            if (size) buf[0] = 0;
            return 0;
    }
}

// With no BI or BD string field, returns aux itself with newSize equal to size, so only a
// different non-null pointer was allocated here. Otherwise each such value loses cutStart
// characters in front and cutEnd at the back, with negative cuts counting as 0, and other fields
// are copied unchanged. Example: BI:Z:ABCDEF (10 bytes) with cuts 1 and 2 becomes BI:Z:BCD. No
// field grows, so size bytes always suffice.
uint8_t* bam_aux_trim_bibd(const uint8_t* aux, int size, int* newSize, int cutStart, int cutEnd) {
    const uint8_t* end = aux + size;
    auto isTrimmed = [](const uint8_t* p) {
        return (isTag(p, "BI") || isTag(p, "BD")) && (p[2] == 'Z' || p[2] == 'H');
    };
    bool found = false;
    for (const uint8_t* p = aux; p < end && !found;) {
        size_t n = bam_aux_field_size(p, end);
        if (n == 0) break;
        found = isTrimmed(p);
        p += n;
    }
    *newSize = size;
    if (!found) return const_cast<uint8_t*>(aux);

    uint8_t* out = static_cast<uint8_t*>(malloc(size_t(size)));
    if (!out) return nullptr;
    cutStart = cutStart > 0 ? cutStart : 0;
    cutEnd = cutEnd > 0 ? cutEnd : 0;
    uint8_t* o = out;
    const uint8_t* p = aux;
    while (p < end) {
        size_t n = bam_aux_field_size(p, end);
        if (n == 0) {  // a malformed tail is kept as it is
            n = size_t(end - p);
        } else if (isTrimmed(p)) {
            // n counts tag, type, characters and NUL; when the cuts cover every character, only
            // the empty string remains.
            int64_t len = int64_t(n) - 4;  // value characters without the NUL
            int64_t keep = len - cutStart - cutEnd;
            memcpy(o, p, 3);
            o += 3;
            if (keep > 0) {
                memcpy(o, p + 3 + cutStart, size_t(keep));
                o += keep;
            }
            *o++ = 0;
            p += n;
            continue;
        }
        memcpy(o, p, n);
        o += n;
        p += n;
    }
    *newSize = int(o - out);
    return out;
}
