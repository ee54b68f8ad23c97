// Spilling a VcfSorter's input: every data line goes, unsorted, to a temporary file of its
// contig's group, at most linesPerFile lines a file; each line's POS and END are checked
// here, where the message can still name the input and the line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/Exception.h"
#include "base/TempFile.h"
#include "readdata/vcf/VcfSorter.h"
#include "readdata/vcf/VcfLineSpan.h"
#include "readdata/vcf/VcfSorterFiles.h"
#include "readdata/vcf/VcfTextRecord.h"

using vcfsort::closeOrThrow;
using vcfsort::kStreamBuffer;
using vcfsort::LineBuffer;

// The stream is closed on both ways out: the catch closes it before rethrowing whatever addFrom
// threw, the normal path after addFrom returns.
void VcfSorter::addPath(const std::string& path) {
    FILE* stream = fopen(path.c_str(), "r");
    if (!stream) {
        int err = errno;
        throw RuntimeError(formatMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                         path.c_str(), strerror(err)));
    }
    try {
        addFrom(stream, path);
    } catch (...) {
        fclose(stream);
        throw;
    }
    fclose(stream);
}

// The label only names the source in messages; the caller keeps and closes the stream.
void VcfSorter::addFile(FILE* stream) { addFrom(stream, "input stream"); }

// Each data line goes unchanged to the newest temporary file of its contig's group. lineNumber
// counts every line read, comments and blank lines included, so messages match the input's own
// numbering.
void VcfSorter::addFrom(FILE* stream, const std::string& label) {
    if (sorted_) {
        throw RuntimeError(formatMessage("%s: Lines added to %s after it was sorted\n",
                                         name_.c_str(), outputPath_.c_str()));
    }
    LineBuffer line;
    int64_t lineNumber = 0, unknown = 0;
    std::string firstUnknown;
    for (;;) {
        ssize_t length = getline(&line.data, &line.capacity, stream);
        if (length <= 0) break;
        ++lineNumber;
        const char* text = line.data;
        // Skips header lines, empty lines and a line of only "\r" or "\r\n" (length 1 or 2).
        if (text[0] == '#' || text[0] == '\n' || (text[0] == '\r' && length <= 2)) continue;
        const char* tab = static_cast<const char*>(memchr(text, '\t', size_t(length)));
        if (!tab) {
            throw RuntimeError(formatMessage("%s: %s is corrupted at line %lld: no tab\n",
                                             name_.c_str(), label.c_str(), (long long)lineNumber));
        }
        // Found now rather than when its group is sorted, so the message names the input.
        if (length >= vcfMaxLen() - 1) {
            throw RuntimeError(formatMessage(
                "%s: %s is corrupted at line %lld: longer than VCF_MAX_LEN (%d bytes)\n",
                name_.c_str(), label.c_str(), (long long)lineNumber, vcfMaxLen()));
        }
        // The contig is looked up by the CHROM text, the bytes before the first tab.
        int32_t contig = findContig(text, size_t(tab - text));
        // POS and END are checked now, while the message can name the input and the line.
        readVcfLineSpan(std::string_view(text, size_t(length)), label, lineNumber);
        // Unknown contigs do not stop the read: they are counted so the error after the loop gives
        // the total and the first name; lines naming chrUn, chrM, chrUn report 3 and chrUn.
        if (contig < 0) {
            if (unknown++ == 0) firstUnknown.assign(text, size_t(tab - text));
            continue;
        }
        std::vector<TempFile>& files = groups_[size_t(contigGroup_[size_t(contig)])];
        // The first line of a group creates its first file entry, whose stream is opened below.
        if (files.empty()) files.emplace_back();
        // With linesPerFile 2, the third line of a group closes file 0 and starts file 1; the
        // closed entry keeps its path and count for the sort stage.
        if (files.back().lines >= linesPerFile_) {
            FILE* full = files.back().stream;
            // Cleared before closing, so that if closeOrThrow throws, no later step sees the
            // closed stream in the entry.
            files.back().stream = nullptr;
            if (full) closeOrThrow(full, name_, files.back().path);
            files.emplace_back();
        }
        TempFile& file = files.back();
        if (!file.stream) {
            char base[4096];
            // The name carries the group and the file's index within it, such as out.vcf_tmp_2_0;
            // tempfile places it in tempDir_ or beside the output.
            snprintf(base, sizeof base, "%s_tmp_%d_%d", outputPath_.c_str(),
                     contigGroup_[size_t(contig)], int(files.size() - 1));
            file.path = tempfile(tempDir_, base, 0);
            file.stream = fopen(file.path.c_str(), "w");
            if (!file.stream) {
                int err = errno;
                throw RuntimeError(formatMessage("%s: Cannot not open file %s, %s", name_.c_str(),
                                                 file.path.c_str(), strerror(err)));
            }
            setvbuf(file.stream, nullptr, _IOFBF, kStreamBuffer);
        }
        if (fwrite(text, 1, size_t(length), file.stream) != size_t(length)) {
            int err = errno;
            throw RuntimeError(formatMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                             file.path.c_str(), strerror(err)));
        }
        // sortGroup sums these counts into its job's line count.
        file.lines++;
    }
    // getline returning -1 covers both end of file and a read error; ferror tells them apart.
    if (ferror(stream)) {
        int err = errno;
        throw RuntimeError(formatMessage("%s: Failed to read from file %s, %s\n", name_.c_str(),
                                         label.c_str(), strerror(err)));
    }
    // The lines with known contigs stay spilled even when this throws.
    if (unknown > 0) {
        throw RuntimeError(formatMessage(
            "%s: %s has %lld lines whose contig is not in the contig list (the first names %s)",
            name_.c_str(), label.c_str(), (long long)unknown, firstUnknown.c_str()));
    }
}
