// The catalogue of error formats: every format the program's call sites use, and the
// registered entries (numeric code and text) that formats can be mapped to.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

namespace ErrorCatalog {

// The registered entry for a format, or null when none is registered.
const char* registeredEntry(const char* format);

// The call-site table gathered from the "hx_error_formats" link section.
std::vector<const char*> callSiteFormats();

}  // namespace ErrorCatalog
