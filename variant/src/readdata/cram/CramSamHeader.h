// The SAM header of a CRAM file as a parsed model: the text, each line as its type and
// tags, tables from @SQ names and @RG/@PG IDs to their lines, and the @PG chains. Lines
// and tags come from pools and live until the model is freed.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/cram/CramHashTable.h"
#include "readdata/cram/CramPool.h"

struct sam_hdr_tag {
    sam_hdr_tag* next;
    char* str;  // "KEY:value" (the whole comment of @CO), NUL-terminated
    int len;
};

// One header line; the lines of a type form a circular list (first->prev is the last).
struct sam_hdr_type {
    sam_hdr_type* next;
    sam_hdr_type* prev;
    sam_hdr_tag* tag;
    int order;  // 0 for the first line of its type
};

struct sam_hdr_sq {
    std::string name;  // SN
    int64_t len;       // LN
    sam_hdr_type* ty;
    sam_hdr_tag* tag;
};

struct sam_hdr_rg {
    std::string name;  // ID
    sam_hdr_type* ty;
    sam_hdr_tag* tag;
    int id;  // index among the @RG lines
};

struct sam_hdr_pg {
    std::string name;  // ID
    sam_hdr_type* ty;
    sam_hdr_tag* tag;
    int id;
    int prev_id;  // index of the line its PP names, -1 for none
};

// Strings of the model, copied into chunks that live as long as it does.
struct sam_string_pool {
    size_t chunk_size = 8192;
    std::vector<std::pair<char*, size_t>> chunks;  // start, bytes used
    ~sam_string_pool();
    // A NUL-terminated copy of len bytes; null when memory runs out.
    char* dup(const char* s, size_t len);
};

struct IdentityHash {
    uint32_t operator()(uint32_t k) const { return k; }
};
struct EqualU32 {
    bool operator()(uint32_t a, uint32_t b) const { return a == b; }
};
struct NameHash {
    uint32_t operator()(const std::string& k) const { return cram_name_hash(k.c_str()); }
};
struct EqualName {
    bool operator()(const std::string& a, const std::string& b) const { return a == b; }
};
using sam_type_table = CramHashTable<uint32_t, sam_hdr_type*, IdentityHash, EqualU32>;
using sam_name_table = CramHashTable<std::string, int, NameHash, EqualName>;

struct sam_hdr {
    std::string text;
    sam_type_table types;  // type code (c1 << 8 | c2) -> first line
    sam_string_pool strings;
    cram_pool* type_pool = nullptr;
    cram_pool* tag_pool = nullptr;
    std::vector<sam_hdr_sq> sq;
    sam_name_table sq_names;
    std::vector<sam_hdr_rg> rg;
    sam_name_table rg_names;
    std::vector<sam_hdr_pg> pg;
    sam_name_table pg_names;
    std::vector<int> pg_end;  // @PG lines no PP names
    int ref_count = 1;
    ~sam_hdr();
};

// A new model of the text (length 0: up to its NUL; null text: an empty model), or null
// after a parse error, which is logged as "<problem> at line <n>: \"<line>\"".
sam_hdr* sam_hdr_parse(const char* text, size_t len);
// Appends the text and parses its lines; 0, or -1 (lines parsed before the error stay).
int sam_hdr_add_lines(sam_hdr* sh, const char* text, size_t len);
// Adds a line of the type with the key/value pairs given directly (ending with a null
// key), then those of `ap` (also ending with a null key); the line's order within its type,
// or -1.
int sam_hdr_vadd(sam_hdr* sh, const char* type, va_list ap, ...);
int sam_hdr_add(sam_hdr* sh, const char* type, ...);
// The (latest) line of the type whose key has the value; without a key, the type's first
// line. Null when none.
sam_hdr_type* sam_hdr_find(sam_hdr* sh, const char* type, const char* key, const char* value);
// The line's first tag with the key; *prev gets the tag before it, or the line's last tag
// when the key is absent.
sam_hdr_tag* sam_hdr_find_key(sam_hdr* sh, sam_hdr_type* line, const char* key,
                              sam_hdr_tag** prev);
// Sets each key/value pair (ending with a null key) on the line; 0 or -1. The text is
// stale until the next rebuild.
int sam_hdr_update(sam_hdr* sh, sam_hdr_type* line, ...);
sam_hdr_rg* sam_hdr_find_rg(sam_hdr* sh, const char* id);
// Renders the text from the model: @HD first, then the other types in table order.
int sam_hdr_rebuild(sam_hdr* sh);
const char* sam_hdr_str(const sam_hdr* sh);
size_t sam_hdr_length(const sam_hdr* sh);
// Drops one user; frees the model with the last. Null is ignored.
void sam_hdr_free(sam_hdr* sh);

inline uint32_t sam_type_code(const char* type) {
    return uint32_t(uint8_t(type[0])) << 8 | uint8_t(type[1]);
}
