// The catalogue of error formats: every format the program's call sites use, and the
// registered entries (numeric code and text) that formats can be mapped to.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "base/CStrHashMap.h"

class ErrorCatalog {
public:
    // Distinct call-site format -> number of call sites using it.
    CStrHashMap<int> callSiteCounts;
    // Format text -> whole registered entry ("<label with code>) <format>").
    CStrHashMap<const char*> registrations;

    // The process-wide catalogue, built before main from the registered list and the
    // call-site table.
    static const ErrorCatalog& instance();

    // The registered entry for a format, or null when none is registered.
    static const char* registeredEntry(const char* format);

    // The call-site table gathered from the "hx_error_formats" link section: one entry
    // per call site, so a format used at several sites occurs several times.
    static std::vector<const char*> callSiteFormats();
};

// Fills the catalogue from a null-terminated registered list and a call-site table.
// Entries without ')' are skipped; a later entry for the same format replaces an earlier.
void buildErrorCatalog(ErrorCatalog& catalog, const char* const* registered,
                       const std::vector<const char*>& callSites);

// Prints "<code>\t<format>" for every registered format (codes 0 and up, ascending), then
// every unregistered call-site format with code -1, each followed on standard error by
// its closest registered formats as "???\t<format>". The number of candidates comes from
// the environment variable match_error_format_top (default 1).
void dumpErrorFormats(std::ostream& out);
void dumpErrorFormats(std::ostream& out, const ErrorCatalog& catalog, int topN);

// Appends to `candidates` up to topN registered formats closest to `format` by edit
// distance, nearest first; returns how many were appended.
int matchErrorFormat(const ErrorCatalog& catalog, const char* format,
                     std::vector<const char*>& candidates, int topN);
