// Serves http://, https://, s3:// and oss:// URLs through IOHandle::open.
#include "readdata/io/UrlScheme.h"
#include "readdata/remote/HTTPFile.h"
#include "readdata/remote/ObjectStoreFile.h"

namespace {

// Each opener builds its handle with the default process-wide client.
std::unique_ptr<IOHandle> openHttp(const std::string& url, const char* mode) {
    return std::make_unique<HTTPFile>(url, mode);
}

std::unique_ptr<IOHandle> openS3(const std::string& url, const char* mode) {
    return std::make_unique<S3File>(url, mode);
}

std::unique_ptr<IOHandle> openOss(const std::string& url, const char* mode) {
    return std::make_unique<OSSFile>(url, mode);
}

// Registration runs during static initialisation. The && chain stops at the first registration
// that fails.
const bool kRegistered =
    registerUrlScheme("http://", openHttp) && registerUrlScheme("https://", openHttp) &&
    registerUrlScheme("s3://", openS3) && registerUrlScheme("oss://", openOss);

}  // namespace
