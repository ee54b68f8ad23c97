// One pass over one interval file on behalf of the loader of its format: the lines with
// their numbers, the per-line problems gathered for the file-level message, and the
// changes a loader may make to the IntervalList being filled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/interval/IntervalList.h"
#include "readdata/io/IOHandle.h"

class IntervalFileReader {
public:
    // Opens the file (a ".gz" name is read as BGZF); throws InvalidArgument "Failed to open
    // file" naming it.
    IntervalFileReader(IntervalList& list, const std::string& path);

    const std::string& path() const { return path_; }

    // Reads the next line; false at the end of the file. A failed read throws RuntimeError
    // "Failed to read file" naming the file, the line and the handle's cause.
    [[nodiscard]] bool next();
    const std::string& line() const { return line_; }
    int lineNumber() const { return lineNumber_; }
    // For the tab-separated formats: false for a "#" or blank line, else true with the
    // line's tab-separated fields in `fields`.
    bool splitTabDataLine();
    // Back to the first line; a handle that cannot seek is opened again.
    void rewind();
    void close() { in_->close(); }

    // Records one problem; the format names the line itself.
    [[gnu::format(printf, 2, 3)]] void error(const char* format, ...);
    int errorCount() const { return errorCount_; }
    // The problems so far, joined with "; ".
    const std::string& errors() const { return errors_; }

    // A field as messages quote it: long ones are cut.
    static std::string quoted(std::string_view field);

    // The list being filled.
    int32_t findContig(std::string_view name) const { return list_.findContig(name); }
    int32_t addContig(std::string_view name) { return list_.addContig(name, kUnknownContigLength); }
    uint32_t contigLength(int32_t index) const { return list_.contigs_[size_t(index)].length; }
    // The contig's length as the file declares it: the first declaration sets it (adding the
    // contig when new), a later one must agree; false when it does not.
    [[nodiscard]] bool declareLength(std::string_view name, uint32_t length);
    void addInterval(int32_t contig, uint32_t start, uint32_t end, uint8_t strand,
                     std::string name) {
        list_.addInterval(contig, start, end, strand, std::move(name));
    }

    // Scratch for the loaders' field splitting, kept to spare an allocation per line.
    std::vector<std::string_view> fields;

private:
    IntervalList& list_;
    const std::string& path_;
    std::unique_ptr<IOHandle> in_;
    std::string line_;
    int lineNumber_ = 0;
    std::string errors_;
    int errorCount_ = 0;
};

// The loaders of the four formats, each from the first line of the file. Each records its
// problems with error() and returns false when there was any; intervals added before the
// first problem stay.
[[nodiscard]] bool loadPicardIntervals(IntervalFileReader& in);
[[nodiscard]] bool loadBedIntervals(IntervalFileReader& in);
[[nodiscard]] bool loadVcfIntervals(IntervalFileReader& in);
[[nodiscard]] bool loadIntervalStrings(IntervalFileReader& in);
