// Parsing header lines into the model and keeping its name tables and @PG chains.
#include "readdata/cram/CramSamHeader.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/TextParse.h"
#include "readdata/cram/CramFd.h"

// Each chunk was taken with malloc by dup, so each is freed once here, and every string handed out
// dies with the pool.
sam_string_pool::~sam_string_pool() {
    for (auto& c : chunks) free(c.first);
}

// Bump allocation: the copy and its NUL go at the used end of the last chunk, and a new chunk
// starts when they do not fit, leaving the rest of the old one unused. Chunks never move, so
// earlier copies stay put. Example: with chunk_size 8192 and 8190 bytes used, len 5 gives need 6,
// which starts a fresh chunk.
char* sam_string_pool::dup(const char* s, size_t len) {
    size_t need = len + 1;
    if (chunks.empty() || chunks.back().second + need > chunk_size) {
        // A string longer than a chunk raises chunk_size for its own chunk and for every later
        // one.
        if (need > chunk_size) chunk_size = need;
        char* chunk = static_cast<char*>(malloc(chunk_size));
        if (!chunk) return nullptr;
        chunks.push_back({chunk, 0});
    }
    auto& last = chunks.back();
    char* out = last.first + last.second;
    memcpy(out, s, len);
    out[len] = 0;
    last.second += need;
    return out;
}

// The pools hold every line and tag record, and the strings those records point to are freed by
// the string pool member.
sam_hdr::~sam_hdr() {
    cram_pool_destroy(type_pool);
    cram_pool_destroy(tag_pool);
}

namespace {

// One tag as found in the text being parsed: "KEY:value" (or the whole comment of @CO) without the
// tab before it, pointing into that text.
struct TagText {
    const char* p;
    size_t len;
};

// The value of the first tag with the key among the parsed tags, or null.
const TagText* findTag(const std::vector<TagText>& tags, const char* key) {
    // Only the two key characters are compared, and the first match wins.
    for (const TagText& t : tags)
        if (t.p[0] == key[0] && t.p[1] == key[1]) return &t;
    return nullptr;
}

// Skips the three characters of "KEY:". parseLine ensures that every non-@CO tag has at least
// three.
std::string_view valueOf(const TagText& t) { return std::string_view(t.p + 3, t.len - 3); }

// Checks the tags the tables need; the problem, or null.
const char* tableProblem(sam_hdr* sh, uint32_t code, const std::vector<TagText>& tags) {
    // Runs before anything is joined, so a rejected line leaves the tables and lists unchanged.
    if (code == sam_type_code("SQ")) {
        const TagText* sn = findTag(tags, "SN");
        if (!sn) return "@SQ line without an SN tag";
        if (sh->sq_names.find(std::string(valueOf(*sn)))) return "Repeated @SQ SN";
        const TagText* ln = findTag(tags, "LN");
        int64_t len = 0;
        // Example: "LN:0", "LN:abc" or a missing LN all fail here, so updateTables can read LN
        // without checking it.
        if (!ln || parseInteger(valueOf(*ln), len) != 0 || len < 1 || len > INT32_MAX)
            return "@SQ LN is not a length from 1 to 2147483647";
    } else if (code == sam_type_code("RG")) {
        if (!findTag(tags, "ID")) return "@RG line without an ID tag";
    }
    return nullptr;
}

// Enters a new line into the tables.
void updateTables(sam_hdr* sh, uint32_t code, sam_hdr_type* line) {
    // Reads from the joined line's pooled copies, so the values outlive the parsed text.
    auto tagValue = [&](const char* key) -> const char* {
        for (sam_hdr_tag* t = line->tag; t; t = t->next)
            if (t->str[0] == key[0] && t->str[1] == key[1]) return t->str + 3;
        return nullptr;
    };
    if (code == sam_type_code("SQ")) {
        const char* sn = tagValue("SN");
        int64_t len = 0;
        // The parse was already checked by tableProblem, so its result is not looked at again.
        if (const char* ln = tagValue("LN")) (void)parseInteger(std::string_view(ln), len);
        sh->sq.push_back({sn, len, line, line->tag});
        sh->sq_names.put(sn, int(sh->sq.size() - 1));
    } else if (code == sam_type_code("RG")) {
        const char* id = tagValue("ID");
        int index = int(sh->rg.size());
        sh->rg.push_back({id, line, line->tag, index});
        sh->rg_names.put(id, index);
    } else if (code == sam_type_code("PG")) {
        int index = int(sh->pg.size());
        const char* id = tagValue("ID");
        sh->pg.push_back({id ? id : "", line, line->tag, index, -1});
        // A PP naming a line already seen links to that line, which stops being a chain end. A PP
        // naming an unknown or later ID stays unlinked until linkPgChains runs.
        if (const char* pp = tagValue("PP")) {
            if (int* prev = sh->pg_names.find(pp)) {
                sh->pg.back().prev_id = *prev;
                auto& ends = sh->pg_end;
                // The usual case, a PP naming the newest end, is a pop. Otherwise the end is
                // searched for and removed.
                if (!ends.empty() && ends.back() == *prev) {
                    ends.pop_back();
                } else {
                    for (size_t i = 0; i < ends.size(); ++i) {
                        if (ends[i] != *prev) continue;
                        ends.erase(ends.begin() + long(i));
                        break;
                    }
                }
            }
        }
        // A @PG line without ID gets an empty name and no name-table entry, so no PP can reach it.
        if (id) sh->pg_names.put(id, index);
        sh->pg_end.push_back(index);
    }
}

// Makes the line record from checked tags and joins it to its type; null when memory runs
// out.
sam_hdr_type* joinLine(sam_hdr* sh, uint32_t code, const std::vector<TagText>& tags) {
    // On a null return, the records already taken are not given back here; they go with the pools.
    sam_hdr_type* line = static_cast<sam_hdr_type*>(cram_pool_alloc(sh->type_pool));
    if (!line) return nullptr;
    sam_hdr_tag** tail = &line->tag;
    for (const TagText& t : tags) {
        sam_hdr_tag* tag = static_cast<sam_hdr_tag*>(cram_pool_alloc(sh->tag_pool));
        char* str = tag ? sh->strings.dup(t.p, t.len) : nullptr;
        if (!str) return nullptr;
        tag->str = str;
        tag->len = int(t.len);
        *tail = tag;
        tail = &tag->next;
    }
    // A new line goes between the type's last line and its first, becoming the last, with order
    // one past the old last. Example: with lines of order 0 and 1, it gets 2.
    if (sam_hdr_type** first = sh->types.find(code)) {
        sam_hdr_type* head = *first;
        sam_hdr_type* last = head->prev;
        line->order = last->order + 1;
        line->next = head;
        line->prev = last;
        last->next = line;
        head->prev = line;
    } else {
        // The first line of a type forms a one-line ring and becomes the table's entry for the
        // type.
        line->order = 0;
        line->next = line->prev = line;
        sh->types.put(code, line);
    }
    return line;
}

// Parses one line (without its newline). 0, 1 for a line skipped, or -1 after logging.
int parseLine(sam_hdr* sh, const char* line, size_t len, int lineNo, sam_hdr_type** added) {
    auto fail = [&](const char* problem) {
        cram_fail(nullptr, 0, "%s at line %d: \"%.*s\"", problem, lineNo, int(len), line);
        return -1;
    };
    if (len < 1 || line[0] != '@') return fail("Header line does not start with '@'");
    // The checks run in this order: '@', then two key characters from 'A' to 'z', then the tags.
    // Each rejection is logged with the line.
    if (len < 3 || line[1] < 'A' || line[1] > 'z' || line[2] < 'A' || line[2] > 'z')
        return fail("Header line does not have a two character key");
    // A bare "@XY" adds nothing and returns 1.
    if (len == 3) return 1;
    uint32_t code = sam_type_code(line + 1);
    std::vector<TagText> tags;
    if (code == sam_type_code("CO")) {
        // htslib also takes a space here; the rebuilt line has a tab.
        if (line[3] != '\t' && line[3] != ' ') return fail("Missing tab");
        // The whole text after the separator is one tag with no key, and renderType writes it back
        // after a tab.
        tags.push_back({line + 4, len - 4});
    } else {
        for (size_t pos = 3; pos < len;) {
            if (line[pos] != '\t') return fail("Missing tab");
            size_t start = ++pos;
            while (pos < len && line[pos] != '\t') ++pos;
            // Each tag must begin with a tab and hold at least "XY:", so a trailing tab gives an
            // empty tag and fails. Example: "@SQ\tSN:c1\tLN:9" gives "SN:c1" and "LN:9".
            if (pos - start < 3 || line[start + 2] != ':') return fail("Malformed key:value pair");
            tags.push_back({line + start, pos - start});
        }
    }
    // The steps go check, then join, then tables, so updateTables only sees complete, valid lines.
    if (const char* problem = tableProblem(sh, code, tags)) return fail(problem);
    sam_hdr_type* joined = joinLine(sh, code, tags);
    if (!joined) return -1;
    updateTables(sh, code, joined);
    if (added) *added = joined;
    return 0;
}

sam_hdr* newModel() {
    // nothrow new, so an allocation failure shows as null rather than as an exception.
    sam_hdr* sh = new (std::nothrow) sam_hdr;
    if (!sh) return nullptr;
    sh->type_pool = cram_pool_create(sizeof(sam_hdr_type));
    sh->tag_pool = cram_pool_create(sizeof(sam_hdr_tag));
    if (!sh->type_pool || !sh->tag_pool) {
        delete sh;
        return nullptr;
    }
    return sh;
}

// Links every @PG line to the line its PP names; the chain ends are the lines no PP names.
// -1 when a PP names an unknown ID.
int linkPgChains(sam_hdr* sh) {
    int rc = 0;
    // Rebuilds prev_id and pg_end from scratch over all lines, so PPs naming later lines also
    // resolve. Example: A (ID a), B (PP a) and C (PP a) mark only A, leaving ends B and C.
    std::vector<bool> named(sh->pg.size(), false);
    for (sam_hdr_pg& p : sh->pg) {
        p.prev_id = -1;
        sam_hdr_tag* pp = nullptr;
        for (sam_hdr_tag* t = p.tag; t && !pp; t = t->next)
            if (t->str[0] == 'P' && t->str[1] == 'P') pp = t;
        if (!pp) continue;
        // Only the first PP tag counts. An unknown ID gives -1, but the remaining lines are still
        // linked.
        if (int* prev = sh->pg_names.find(pp->str + 3)) {
            p.prev_id = *prev;
            named[size_t(*prev)] = true;
        } else {
            rc = -1;
        }
    }
    sh->pg_end.clear();
    for (size_t i = 0; i < named.size(); ++i)
        if (!named[i]) sh->pg_end.push_back(int(i));
    return rc;
}

}  // namespace

int sam_hdr_add_lines(sam_hdr* sh, const char* text, size_t len) {
    // The text is appended to the model's text first and parsed in place there. Each line is
    // copied into the pools, so later growth of the text moves nothing in the model.
    if (len == 0) len = strlen(text);
    size_t start = sh->text.size();
    sh->text.append(text, len);
    int lineNo = 0;
    for (size_t i = 0; i < len;) {
        const char* line = sh->text.data() + start + i;
        size_t end = i;
        while (end < len && line[end - i] != '\n') ++end;
        ++lineNo;
        // On failure, the appended text and the lines before the bad one stay in the model. Line
        // numbers count from 1 in each call.
        if (parseLine(sh, line, end - i, lineNo, nullptr) < 0) return -1;
        i = end + 1;
    }
    return 0;
}

sam_hdr* sam_hdr_parse(const char* text, size_t len) {
    sam_hdr* sh = newModel();
    if (!sh) return nullptr;
    if (!text) return sh;
    // A model that fails to parse is freed whole; it has a single user, so this deletes it.
    if (sam_hdr_add_lines(sh, text, len) != 0) {
        sam_hdr_free(sh);
        return nullptr;
    }
    (void)linkPgChains(sh);  // an unknown PP leaves its line unlinked
    return sh;
}

namespace {

int addLine(sam_hdr* sh, const char* type, va_list* direct, va_list* caller) {
    // Builds "@XY\tKEY:value..." and hands it to parseLine, so added lines pass the same checks as
    // parsed text. A null value gives an empty value.
    std::string line = "@";
    line.append(type, 2);
    for (va_list* list : {direct, caller}) {
        if (!list) continue;
        while (const char* key = va_arg(*list, const char*)) {
            const char* value = va_arg(*list, const char*);
            line += '\t';
            line += key;
            line += ':';
            line += value ? value : "";
        }
    }
    sam_hdr_type* added = nullptr;
    int rc = parseLine(sh, line.data(), line.size(), 1, &added);
    if (rc != 0 || !added) return -1;
    // The text grows only after the line is accepted, so text and model agree for added lines.
    sh->text += line;
    sh->text += '\n';
    return added->order;
}

}  // namespace

int sam_hdr_vadd(sam_hdr* sh, const char* type, va_list ap, ...) {
    va_list direct, caller;
    // The direct pairs follow ap itself. ap is read through a copy, so the caller's list stays
    // where it was.
    va_start(direct, ap);
    va_copy(caller, ap);
    int rc = addLine(sh, type, &direct, &caller);
    va_end(caller);
    va_end(direct);
    return rc;
}

int sam_hdr_add(sam_hdr* sh, const char* type, ...) {
    va_list pairs;
    va_start(pairs, type);
    // Only the pairs given directly are added, with no second list.
    int rc = addLine(sh, type, &pairs, nullptr);
    va_end(pairs);
    return rc;
}
