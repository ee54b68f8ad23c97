/*
 * Supplies the fuzz targets with an in-memory BGZF compressor and a per-process scratch folder;
 * the folder is made on the first writeScratchFile call and removed by its static owner's
 * destructor when the process exits normally.
 */
#include "FuzzScratch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "readdata/bgzf/BGZFHandle.h"
#include "readdata/io/MemoryIOHandle.h"

namespace {

class ScratchDir {
public:
    ScratchDir() {
        // /dev/shm keeps scratch writes in memory when it is writable; otherwise the C library's
        // P_tmpdir is used.
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir;
        std::string pattern = std::string(base) + "/hx-fuzz-XXXXXX";
        // mkdtemp rewrites the XXXXXX inside the buffer, so pattern holds the created folder's
        // name afterwards.
        if (!mkdtemp(pattern.data())) {
            perror("fuzz scratch folder");
            abort();
        }
        path_ = pattern;
    }
    ~ScratchDir() {
        // Removal errors are swallowed so that cleanup at exit cannot throw out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::vector<uint8_t> bgzfCompress(const uint8_t* data, size_t size) {
    auto sink = std::make_unique<MallocIOHandle>();
    // The handle takes ownership of the sink, so a raw pointer is kept to read the bytes; they are
    // copied into the returned vector before bgzf is destroyed.
    MallocIOHandle* bytes = sink.get();
    BGZFHandle bgzf(std::move(sink), 1);
    if ((size && bgzf.write(data, size) != int64_t(size)) || bgzf.close() != 0) {
        fprintf(stderr, "BGZF compression in memory failed: %s\n", bgzf.errorText());
        abort();
    }
    return bytes->bytes();
}

std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    static ScratchDir dir;
    std::string path = dir.path() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        perror(path.c_str());
        abort();
    }
    return path;
}
