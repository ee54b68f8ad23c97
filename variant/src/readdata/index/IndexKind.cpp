// Which kind of index belongs to a data file.
#include <unistd.h>

#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"

namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The text after the last '.' of the file name (after the last '/').
std::string extension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < name) return std::string();
    return path.substr(dot + 1);
}

}  // namespace

std::unique_ptr<GenomeIndex> openIndexFor(const std::string& dataPath,
                                          const GenomeIndex::Param& param) {
    if (exists(dataPath + ".idx")) return std::make_unique<LinearIndex>(param);
    if (exists(dataPath + ".tbi") || extension(dataPath) == "gz")
        return std::make_unique<Tabix>(param);
    return std::make_unique<LinearIndex>(param);
}
