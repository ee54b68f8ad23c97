// Serves http:// and https:// URLs through IOHandle::open.
#include "readdata/io/UrlScheme.h"
#include "readdata/remote/HTTPFile.h"

namespace {

std::unique_ptr<IOHandle> openHttp(const std::string& url, const char* mode) {
    return std::make_unique<HTTPFile>(url, mode);
}

const bool kRegistered =
    registerUrlScheme("http://", openHttp) && registerUrlScheme("https://", openHttp);

}  // namespace
