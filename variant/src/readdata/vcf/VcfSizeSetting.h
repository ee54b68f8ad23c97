// How the VCF readers' size settings (VCF_MAX_LEN, MAX_VCF_RECORD_SIZE, VCFCACHE_BLOCKSIZE,
// VCFCACHE_MINSKIP) are written: a positive decimal with an optional binary multiplier.
#pragma once

#include <cstdint>

// A positive whole decimal, then nothing or k, m or g in either case (1024, 1024^2, 1024^3;
// text after that letter is ignored). False for null, empty, non-positive, too large or
// otherwise written text.
[[nodiscard]] bool parseVcfSizeSetting(const char* text, int64_t& value, int64_t& scale);
