#include "readdata/io/UrlScheme.h"

#include <iterator>

#include "base/TextParse.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemmapIOHandle.h"
#include "readdata/io/POSIXIOHandle.h"

namespace {

constexpr char kMemmapPrefix[] = "mmap://";
constexpr char kNoObjectStore[] = "object-store URLs (s3://, oss://) cannot be read by this build";
constexpr char kNoHttp[] = "http:// and https:// URLs cannot be read by this build";

std::unique_ptr<IOHandle> openLocal(const std::string& path, const char* mode) {
    return std::make_unique<POSIXIOHandle>(path, mode);
}

std::unique_ptr<IOHandle> openMapped(const std::string& url, const char* mode) {
    std::string path = url.substr(sizeof kMemmapPrefix - 1);
    // Writing through a mapping gains nothing over a buffered file.
    if (isWriteMode(mode)) return std::make_unique<POSIXIOHandle>(path, mode);
    return std::make_unique<MemmapIOHandle>(path, mode);
}

// Searched in order: the empty prefix matches everything and stays last. Constant
// initialised, so registrations from other libraries' static initialisers find it filled.
UrlScheme kSchemes[] = {
    {"s3://", nullptr, true, kNoObjectStore},
    {"oss://", nullptr, true, kNoObjectStore},
    {"http://", nullptr, true, kNoHttp},
    {"https://", nullptr, true, kNoHttp},
    {kMemmapPrefix, openMapped, false, nullptr},
    {"", openLocal, false, nullptr},
};

}  // namespace

bool registerUrlScheme(const char* prefix, UrlScheme::Factory open) {
    for (UrlScheme& scheme : kSchemes) {
        if (scheme.remote && std::string(scheme.prefix) == prefix) {
            scheme.open = open;
            return true;
        }
    }
    return false;
}

const UrlScheme& findUrlScheme(const std::string& url) {
    for (const UrlScheme& scheme : kSchemes) {
        if (startsWith(url, scheme.prefix)) return scheme;
    }
    return kSchemes[std::size(kSchemes) - 1];
}
