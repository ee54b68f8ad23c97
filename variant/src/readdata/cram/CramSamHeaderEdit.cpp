// Looking up, updating and rendering the SAM header model.
#include <cstdio>
#include <cstring>

#include "readdata/cram/CramSamHeader.h"

namespace {

// Compares only the first two characters, so a longer key matches on its prefix.
bool keyIs(const sam_hdr_tag* t, const char* key) {
    return t->str[0] == key[0] && t->str[1] == key[1];
}

// The name table of types whose lines are found by one key, or null.
sam_name_table* nameTable(sam_hdr* sh, uint32_t code, const char* key) {
    // Only SN of @SQ and ID of @RG and @PG have name tables. Any other key, or none, falls back to
    // the scan in sam_hdr_find.
    if (!key) return nullptr;
    if (code == sam_type_code("SQ") && !strncmp(key, "SN", 2)) return &sh->sq_names;
    if (code == sam_type_code("RG") && !strncmp(key, "ID", 2)) return &sh->rg_names;
    if (code == sam_type_code("PG") && !strncmp(key, "ID", 2)) return &sh->pg_names;
    return nullptr;
}

void renderType(const sam_hdr* sh, uint32_t code, sam_hdr_type* first, std::string& out) {
    (void)sh;
    // Walks the ring once from the type's first line, writing each tag's stored text after a tab,
    // so a @CO line comes out as "@CO\t<comment>".
    sam_hdr_type* line = first;
    do {
        out += '@';
        out += char(code >> 8);
        out += char(code & 0xFF);
        for (sam_hdr_tag* t = line->tag; t; t = t->next) {
            out += '\t';
            out.append(t->str, size_t(t->len));
        }
        out += '\n';
        line = line->next;
    } while (line != first);
}

}  // namespace

sam_hdr_type* sam_hdr_find(sam_hdr* sh, const char* type, const char* key, const char* value) {
    uint32_t code = sam_type_code(type);
    // A table hit goes straight to the indexed record's line, and a table miss returns null
    // without scanning.
    if (sam_name_table* names = nameTable(sh, code, key)) {
        int* index = names->find(value);
        if (!index) return nullptr;
        if (names == &sh->sq_names) return sh->sq[size_t(*index)].ty;
        if (names == &sh->rg_names) return sh->rg[size_t(*index)].ty;
        return sh->pg[size_t(*index)].ty;
    }
    sam_hdr_type** first = sh->types.find(code);
    if (!first) return nullptr;
    if (!key) return *first;
    sam_hdr_type* line = *first;
    do {
        // Scans the lines in order and returns the first whose tag with the key has exactly the
        // value. The length check keeps shorter tags out of the comparison.
        for (sam_hdr_tag* t = line->tag; t; t = t->next)
            if (keyIs(t, key) && t->len >= 3 && strcmp(t->str + 3, value) == 0) return line;
        line = line->next;
    } while (line != *first);
    return nullptr;
}

sam_hdr_tag* sam_hdr_find_key(sam_hdr* sh, sam_hdr_type* line, const char* key,
                              sam_hdr_tag** prev) {
    (void)sh;
    // When the key is absent, before ends as the last tag (null for a line with no tags), which
    // sam_hdr_update uses to append.
    sam_hdr_tag* before = nullptr;
    for (sam_hdr_tag* t = line->tag; t; before = t, t = t->next) {
        if (keyIs(t, key)) {
            if (prev) *prev = before;
            return t;
        }
    }
    if (prev) *prev = before;
    return nullptr;
}

int sam_hdr_update(sam_hdr* sh, sam_hdr_type* line, ...) {
    va_list pairs;
    va_start(pairs, line);
    int rc = 0;
    while (const char* key = va_arg(pairs, const char*)) {
        const char* value = va_arg(pairs, const char*);
        // The stored key is cut to at most two characters. The line's first tag with that key is
        // then overwritten in place, or else a new tag is appended, and the old string stays in
        // the pool. Only the tags change: the name tables and the sq, rg and pg records keep their
        // old values.
        std::string text = std::string(key, strnlen(key, 2)) + ":" + (value ? value : "");
        char* str = sh->strings.dup(text.data(), text.size());
        if (!str) {
            rc = -1;
            // A failure stops at that pair, and the pairs before it stay set.
            break;
        }
        sam_hdr_tag* prev = nullptr;
        sam_hdr_tag* tag = sam_hdr_find_key(sh, line, key, &prev);
        if (!tag) {
            tag = static_cast<sam_hdr_tag*>(cram_pool_alloc(sh->tag_pool));
            if (!tag) {
                rc = -1;
                break;
            }
            tag->next = nullptr;
            if (prev)
                prev->next = tag;
            else
                line->tag = tag;
        }
        tag->str = str;
        tag->len = int(text.size());
    }
    va_end(pairs);
    return rc;
}

sam_hdr_rg* sam_hdr_find_rg(sam_hdr* sh, const char* id) {
    int* index = sh->rg_names.find(id);
    return index ? &sh->rg[size_t(*index)] : nullptr;
}

int sam_hdr_rebuild(sam_hdr* sh) {
    std::string text;
    const uint32_t hd = sam_type_code("HD");
    // @HD is written first and skipped in the walk. The other types follow in the table's
    // iteration order, each type's lines in ring order, and the result replaces the whole text.
    if (sam_hdr_type** first = sh->types.find(hd)) renderType(sh, hd, *first, text);
    sh->types.forEach([&](uint32_t code, sam_hdr_type* first) {
        if (code != hd) renderType(sh, code, first, text);
    });
    sh->text.swap(text);
    return 0;
}

const char* sam_hdr_str(const sam_hdr* sh) { return sh->text.c_str(); }
size_t sam_hdr_length(const sam_hdr* sh) { return sh->text.size(); }

void sam_hdr_free(sam_hdr* sh) {
    if (!sh) return;
    // Each user drops one count, and the model is deleted when none remain.
    if (--sh->ref_count > 0) return;
    delete sh;
}
