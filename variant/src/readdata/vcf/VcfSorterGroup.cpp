// One group's sort in a VcfSorter: each temporary file is sorted in memory and rewritten in
// place, then the group's files are merged into its indexed group file.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/Exception.h"
#include "base/TempFile.h"
#include "readdata/interval/VcfCoordinates.h"
#include "readdata/vcf/VcfSorter.h"
#include "readdata/vcf/VcfSorterFiles.h"
#include "readdata/vcf/VcfTextArena.h"
#include "readdata/vcf/VcfTextMerge.h"
#include "readdata/vcf/VcfTextRecord.h"

using vcfsort::closeOrThrow;
using vcfsort::kStreamBuffer;
using vcfsort::LineBuffer;

namespace {

// The POS text of a line: from behind CHROM's tab to the next tab or the line's end.
std::string_view posColumn(const char* tab, const char* end) {
    // start skips the tab itself; the scan also stops at a line ending, so a line of only two
    // columns still yields POS without its "\n" or "\r".
    const char* start = tab + 1;
    const char* stop = start;
    while (stop < end && *stop != '\t' && *stop != '\n' && *stop != '\r') ++stop;
    return std::string_view(start, size_t(stop - start));
}

}  // namespace

// Each of the group's temporary files is read back, its lines sorted in memory and written over
// the same file, then all of them are merged into the group file, and data.count gets their summed
// line count. Once cancel_ is set, the loop returns before the next file, leaving count at 0 and
// no merge done.
void VcfSorter::sortGroup(Data& data) {
    // data.path is set before any other work, so it names the job's file even when the group is
    // empty or a later step throws.
    data.path = tempfile(tempDir_, outputPath_ + "_tmp_" + std::to_string(data.group), 0);
    const int32_t chunkSize = vcfMaxLen();
    std::vector<std::string> sortedPaths;
    int64_t total = 0;
    std::vector<VcfTextRecord> records;
    // One arena serves every file of the group: clear() after each file keeps its first chunk, so
    // lines are copied without an allocation per line.
    VcfTextArena texts{size_t(chunkSize)};
    LineBuffer line;
    for (TempFile& file : groups_[size_t(data.group)]) {
        if (cancel_) return;
        FILE* in = fopen(file.path.c_str(), "r");
        if (!in) {
            int err = errno;
            throw InvalidArgument(formatMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                file.path.c_str(), strerror(err)));
        }
        records.clear();
        int64_t lineNumber = 0;
        for (;;) {
            ssize_t length = getline(&line.data, &line.capacity, in);
            // getline gives -1 both at end of file and on error; ferror after the loop tells the
            // two apart.
            if (length <= 0) break;
            ++lineNumber;
            if (line.data[0] == '#') continue;
            // size counts the terminating zero getline writes, so each copied text is a C string,
            // as the strcmp in the record order needs.
            int32_t size = int32_t(length) + 1;
            const char* tab = static_cast<const char*>(memchr(line.data, '\t', size_t(length)));
            int32_t contig = tab ? findContig(line.data, size_t(tab - line.data)) : -1;
            // The spill stage already refuses over-long lines and unknown contigs, so either one
            // here means the file no longer holds what was written to it.
            if (length >= chunkSize - 1 || contig < 0) {
                fclose(in);
                throw RuntimeError(formatMessage("%s: %s is corrupted at line %lld", name_.c_str(),
                                                 file.path.c_str(), (long long)lineNumber));
            }
            int64_t pos = 0;
            std::string_view posText = posColumn(tab, line.data + length);
            if (parseVcfPos(posText, pos) != 0) {
                fclose(in);
                throwBadVcfValue("POS", posText, file.path, lineNumber);
            }
            VcfTextRecord record;
            record.contig = contig;
            record.pos = int32_t(pos);
            record.length = int32_t(length);
            // span only matters for indexing, and the merge below rereads these lines from the
            // files.
            record.span = 1;
            record.text = texts.copy(line.data, size_t(size));
            records.push_back(record);
        }
        // errno is taken before fclose, which may change it.
        bool readFailed = ferror(in) != 0;
        int readErr = errno;
        fclose(in);
        if (readFailed) {
            throw RuntimeError(formatMessage("%s: Failed to read from file %s, %s\n", name_.c_str(),
                                             file.path.c_str(), strerror(readErr)));
        }
        // Lines at chr1:200 then chr1:100 are swapped; two lines at chr1:100 are ordered by their
        // whole text.
        std::sort(records.begin(), records.end(), VcfTextRecordLess());
        // "w" truncates the file the records came from; their text now lives only in the arena, so
        // texts.clear() must wait until every record is written.
        FILE* out = fopen(file.path.c_str(), "w");
        if (!out) {
            int err = errno;
            throw InvalidArgument(formatMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                file.path.c_str(), strerror(err)));
        }
        setvbuf(out, nullptr, _IOFBF, kStreamBuffer);
        for (const VcfTextRecord& record : records) {
            if (fwrite(record.text, 1, size_t(record.length), out) != size_t(record.length)) {
                int err = errno;
                fclose(out);
                throw RuntimeError(formatMessage("%s: Failed to write to file %s: %s\n",
                                                 name_.c_str(), file.path.c_str(), strerror(err)));
            }
        }
        // Buffered writes can fail only at the flush, which fclose reports here.
        closeOrThrow(out, name_, file.path);
        texts.clear();
        sortedPaths.push_back(file.path);
        total += file.lines;
    }
    // A group whose files held no lines gets no group file, and its count stays 0.
    if (total > 0) {
        mergeVcfTextFiles(name_, *contigs_, sortedPaths, groupFile(data), nullptr, 0, nullptr);
    }
    data.count = int32_t(total);
    // The sorted files are removed only after the merge returns.
    for (const std::string& path : sortedPaths) unlink(path.c_str());
}
