#include "readdata/io/UrlScheme.h"

#include <iterator>

#include "base/TextParse.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemmapIOHandle.h"
#include "readdata/io/POSIXIOHandle.h"

namespace {

constexpr char kMemmapPrefix[] = "mmap://";
constexpr char kNoRemote[] = "remote URLs (http, https, s3, oss) are not supported yet";

std::unique_ptr<IOHandle> openLocal(const std::string& path, const char* mode) {
    return std::make_unique<POSIXIOHandle>(path, mode);
}

std::unique_ptr<IOHandle> openMapped(const std::string& url, const char* mode) {
    std::string path = url.substr(sizeof kMemmapPrefix - 1);
    // Writing through a mapping gains nothing over a buffered file.
    if (isWriteMode(mode)) return std::make_unique<POSIXIOHandle>(path, mode);
    return std::make_unique<MemmapIOHandle>(path, mode);
}

// Searched in order: the empty prefix matches everything and stays last.
const UrlScheme kSchemes[] = {
    {"s3://", nullptr, true, kNoRemote},
    {"oss://", nullptr, true, kNoRemote},
    {"http://", nullptr, true, kNoRemote},
    {"https://", nullptr, true, kNoRemote},
    {kMemmapPrefix, openMapped, false, nullptr},
    {"", openLocal, false, nullptr},
};

}  // namespace

const UrlScheme& findUrlScheme(const std::string& url) {
    for (const UrlScheme& scheme : kSchemes) {
        if (startsWith(url, scheme.prefix)) return scheme;
    }
    return kSchemes[std::size(kSchemes) - 1];
}
