// HTTP dates (RFC 9110 §5.6.7) as seconds since 1970-01-01 UTC.
#pragma once

#include <cstdint>
#include <string>

// Reads the IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94
// 08:49:37 GMT", two- or four-digit year) and asctime ("Sun Nov  6 08:49:37 1994") forms;
// -1 for any other text.
int64_t parseHttpDate(const std::string& text);
