#include "base/ErrorCatalog.h"

extern "C" {
extern const char* const __start_hx_error_formats[] __attribute__((weak));
extern const char* const __stop_hx_error_formats[] __attribute__((weak));
}

namespace ErrorCatalog {

const char* registeredEntry(const char*) { return nullptr; }

std::vector<const char*> callSiteFormats() {
    std::vector<const char*> table;
    if (__start_hx_error_formats && __stop_hx_error_formats)
        table.assign(__start_hx_error_formats, __stop_hx_error_formats);
    return table;
}

}  // namespace ErrorCatalog
