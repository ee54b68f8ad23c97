/*
 * Builds a process-wide catalogue of error message formats and prints it. Registered entries tie
 * each format to a label holding a numeric code. Call-site formats come from the hx_error_formats
 * linker section and are counted by use. instance builds the catalogue once, before main, and
 * never frees it. dumpErrorFormats lists registered formats by code, then every format without a
 * code under -1, each followed on standard error by its nearest registered formats by edit
 * distance.
 */
#include "base/ErrorCatalog.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "base/EnvironmentNumber.h"
#include "base/TextParse.h"

extern "C" {
// These are weak, so both are null when no object file fills the hx_error_formats section;
// otherwise the linker defines them as that section's bounds.
extern const char* const __start_hx_error_formats[] __attribute__((weak));
extern const char* const __stop_hx_error_formats[] __attribute__((weak));
}

namespace {

// Entries read "<label holding the code>) <format>". No format is registered yet.
const char* const kRegisteredErrorFormats[] = {nullptr};

// Gives FormatSet its rule: two formats that differ only in letter case count as one.
struct CaseInsensitiveLess {
    bool operator()(const char* a, const char* b) const { return strcasecmp(a, b) < 0; }
};
using FormatSet = std::set<const char*, CaseInsensitiveLess>;

// The value of the first run of decimal digits, or -1 when the text holds no digit.
int entryCode(const char* entry) {
    // For example, "E1042) bad %s" gives 1042.
    const char* digit = entry;
    while (*digit && (*digit < '0' || *digit > '9')) ++digit;
    if (!*digit) return -1;
    const char* end = digit;
    while (*end >= '0' && *end <= '9') ++end;
    int code = 0;
    // A code too long for int sorts last.
    return parseInteger(std::string_view(digit, size_t(end - digit)), code) == 0 ? code : INT_MAX;
}

// Levenshtein distance kept in two rolling rows. For example, "abc" and "abd" give 1.
size_t editDistance(const char* a, const char* b) {
    size_t n = strlen(a), m = strlen(b);
    std::vector<size_t> prev(m + 1), row(m + 1);
    for (size_t j = 0; j <= m; ++j) prev[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        row[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            size_t diagonal = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({diagonal, row[j - 1] + 1, prev[j] + 1});
        }
        // After the swap, prev holds row i, which is why the answer is read from prev.
        prev.swap(row);
    }
    return prev[m];
}

int matchTopFromEnvironment() {
    // Read on the first call only, with default 1. A malformed value throws InvalidArgument from
    // this call.
    static const int top = integerFromEnvironment("match_error_format_top", 1);
    return top;
}

// Never destroyed: pool threads and static destructors may still format errors at exit.
const ErrorCatalog* buildProcessCatalog() {
    auto* catalog = new ErrorCatalog;
    buildErrorCatalog(*catalog, kRegisteredErrorFormats, ErrorCatalog::callSiteFormats());
    return catalog;
}

// Build the catalogue before main, so that no thread races to build it.
const bool kCatalogBuilt = (ErrorCatalog::instance(), true);

}  // namespace

const ErrorCatalog& ErrorCatalog::instance() {
    static const ErrorCatalog* catalog = buildProcessCatalog();
    return *catalog;
}

const char* ErrorCatalog::registeredEntry(const char* format) {
    const auto* e = instance().registrations.find(format);
    return e ? e->value : nullptr;
}

std::vector<const char*> ErrorCatalog::callSiteFormats() {
    std::vector<const char*> table;
    if (__start_hx_error_formats && __stop_hx_error_formats)
        table.assign(__start_hx_error_formats, __stop_hx_error_formats);
    return table;
}

void buildErrorCatalog(ErrorCatalog& catalog, const char* const* registered,
                       const std::vector<const char*>& callSites) {
    catalog.registrations.clear();
    catalog.callSiteCounts.clear();
    // Stops at the array's null entry. A null array registers nothing.
    for (const char* const* entry = registered; entry && *entry; ++entry) {
        const char* paren = strchr(*entry, ')');
        if (!paren) continue;
        // The format follows ") "; an entry ending at ')' registers the empty text.
        const char* format = paren[1] ? paren + 2 : paren + 1;
        catalog.registrations.findOrInsert(format) = *entry;
    }
    // Every occurrence counts, so a format used at three call sites is counted three times.
    for (const char* format : callSites) ++catalog.callSiteCounts.findOrInsert(format);
}

int matchErrorFormat(const ErrorCatalog& catalog, const char* format,
                     std::vector<const char*>& candidates, int topN) {
    // A topN of 0 or less keeps nothing, and the function returns 0.
    const size_t keep = topN > 0 ? static_cast<size_t>(topN) : 0;
    std::map<size_t, const char*> nearest;
    for (const auto& reg : catalog.registrations) {
        // Keyed by distance, so a format at an equal distance replaces the earlier one. Erasing
        // the largest key leaves at most keep entries, nearest first.
        nearest[editDistance(format, reg.key)] = reg.key;
        if (nearest.size() > keep) nearest.erase(std::prev(nearest.end()));
    }
    // Appended after whatever candidates already holds.
    for (const auto& kv : nearest) candidates.push_back(kv.second);
    return static_cast<int>(nearest.size());
}

void dumpErrorFormats(std::ostream& out, const ErrorCatalog& catalog, int topN) {
    std::map<int, FormatSet> byCode;
    // A registration whose entry holds no digits lands under -1, together with the uncoded
    // call-site formats.
    for (const auto& reg : catalog.registrations) byCode[entryCode(reg.value)].insert(reg.key);

    // Most used first, so that of two texts differing only in case the commoner is listed.
    std::vector<std::pair<int, const char*>> used;
    for (const auto& site : catalog.callSiteCounts) used.emplace_back(site.value, site.key);
    std::stable_sort(used.begin(), used.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Inserting into the case-insensitive set ignores a text equal to one already present, so the
    // sort order decides which spelling survives.
    for (const auto& u : used)
        if (!catalog.registrations.find(u.second)) byCode[-1].insert(u.second);

    // Coded formats are printed first, in ascending code order.
    for (const auto& [code, formats] : byCode) {
        if (code < 0) continue;
        for (const char* f : formats) out << code << '\t' << f;
    }
    for (const auto& [code, formats] : byCode) {
        if (code >= 0) continue;
        for (const char* f : formats) {
            out << code << '\t' << f;
            // Flushed before the candidates go to standard error, so the two streams stay in order
            // when they share a terminal.
            out.flush();
            std::vector<const char*> candidates;
            matchErrorFormat(catalog, f, candidates, topN);
            for (const char* c : candidates) fprintf(stderr, "???\t%s", c);
        }
    }
    out.flush();
}

void dumpErrorFormats(std::ostream& out) {
    dumpErrorFormats(out, ErrorCatalog::instance(), matchTopFromEnvironment());
}
