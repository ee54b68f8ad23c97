// IOHandle::openDecompressed lives with the BGZF layer, so that the plain handles need not
// link the codec.
#include <cerrno>
#include <cstring>

#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/io/IOHandle.h"

namespace {

// "gz" after the last '.' of the last '/'-separated component.
bool hasGzExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    return dot != std::string::npos && dot >= start &&
           path.compare(dot, std::string::npos, ".gz") == 0;
}

}  // namespace

std::unique_ptr<IOHandle> IOHandle::openDecompressed(const std::string& path, const char* mode) {
    auto handle = open(path, mode);
    if (!handle || !hasGzExtension(path)) return handle;
    auto bgzf = std::make_unique<BGZFHandle>(std::move(handle), -1);
    if (bgzf->errorCode() != 0) {
        // The codec could not start: the handle's text says which, for openErrorText.
        int err = bgzf->errnoValue();
        noteOpenFailure(path, err, bgzf->errorText());
        bgzf.reset();  // closing may change errno
        errno = err;
        return nullptr;
    }
    return bgzf;
}
