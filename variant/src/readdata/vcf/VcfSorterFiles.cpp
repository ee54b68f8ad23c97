/*
 * Closes a sorter's stream, turning an fclose failure into a RuntimeError naming the sorter, the
 * file and errno's text.
 */
#include "readdata/vcf/VcfSorterFiles.h"

#include <cerrno>
#include <cstring>

#include "base/Exception.h"

void vcfsort::closeOrThrow(FILE* stream, const std::string& name, const std::string& path) {
    if (fclose(stream) != 0) {
        int err = errno;
        throw RuntimeError(formatMessage("%s: Failed to close file %s: %s\n", name.c_str(),
                                         path.c_str(), strerror(err)));
    }
}
