// Auxiliary (tagged) fields of a BamRecord. A field pointer points at a field's type
// character inside the record data; its two tag bytes are just before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readdata/bam/BamRecord.h"

// Bytes of one value of a fixed-size type, alone or as a "B" array element: 1 for A, c, C;
// 2 for s, S; 4 for i, I, f, F; 8 for d; 0 for every other type. The one size table of
// the auxiliary fields.
int bam_aux_type_size(char type);

// Bytes of the field starting at its tag, as the walk counts them (unknown types have no
// value), or 0 when it would run past end.
size_t bam_aux_field_size(const uint8_t* field, const uint8_t* end);

// Value class used to order two values: 1 integer, 2 "f", 3 "d", 4 "A", 5 string, else 0.
int bam_aux_value_class(char type);

uint8_t* bam_aux_find(const BamRecord* b, const char* tag);
// Pointers to the start (tag) of every field, in record order.
void bam_aux_list(const BamRecord* b, std::vector<uint8_t*>& fields);

// Appends a field; 0, or -1 when the buffer cannot grow (record unchanged).
int bam_aux_add(BamRecord* b, const char* tag, char type, int len, const uint8_t* value);
// Replaces the type and value of the field with that tag, or appends it when absent.
int bam_aux_update(BamRecord* b, const char* tag, char type, int len, const uint8_t* value);
// Removes the field (from bam_aux_find on the same record). Returns 0.
int bam_aux_remove(BamRecord* b, uint8_t* field);
void bam_strip_pg(BamRecord* b);

// Typed getters; the wrong type or a null field gives 0 (null for strings).
int64_t bam_aux_as_int(const uint8_t* field);
char bam_aux_as_char(const uint8_t* field);
const char* bam_aux_as_string(const uint8_t* field);
float bam_aux_as_float(const uint8_t* field);
double bam_aux_as_double(const uint8_t* field);

// "B" arrays: element type (0 when not an array), element count, and element i read as an
// integer (integer element types and "A") or as a float ("f" and "F"). No bounds check on i.
char bam_aux_array_type(const uint8_t* field);
uint32_t bam_aux_array_count(const uint8_t* field);
int64_t bam_aux_array_int(const uint8_t* field, uint32_t i);
float bam_aux_array_float(const uint8_t* field, uint32_t i);

// The field (from its tag) as SAM text; snprintf's count. Arrays print as "XX:B:-", every
// integer type as "i"; an unknown type writes nothing and returns 0.
int bam_aux_format(char* buf, size_t size, const uint8_t* fieldStart);

// Auxiliary data with the "BI" and "BD" strings cut by cutStart characters at the front and
// cutEnd at the back. Without either tag returns aux itself; otherwise a new malloc'ed
// buffer of capacity size that the caller frees. The new size goes to *newSize.
uint8_t* bam_aux_trim_bibd(const uint8_t* aux, int size, int* newSize, int cutStart, int cutEnd);
