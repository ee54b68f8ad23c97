/*
 * Reads an interval file line by line through a decompressing handle, counting lines and turning
 * open and read failures into exceptions. Parse problems reported by the loaders through error are
 * gathered as one "; "-joined message with a count. declareLength adds or reconciles contig
 * lengths in the IntervalList the reader was made for.
 */
#include "readdata/interval/IntervalFileReader.h"

#include <cstdarg>
#include <cstdio>

#include "base/Exception.h"
#include "base/TextFields.h"
#include "base/TextParse.h"
#include "readdata/io/ReadLine.h"

namespace {

// Field texts quoted in messages are cut to this many characters.
constexpr size_t kMaxQuotedField = 200;

}  // namespace

IntervalFileReader::IntervalFileReader(IntervalList& list, const std::string& path)
    : list_(list), path_(path) {
    in_ = IOHandle::openDecompressed(path, "r");
    if (!in_) {
        throw InvalidArgument(formatMessage("Failed to open file %s: %s\n", path.c_str(),
                                            IOHandle::openErrorText(path)));
    }
}

bool IntervalFileReader::next() {
    if (readLine(*in_, line_)) {
        ++lineNumber_;
        return true;
    }
    // A false readLine with no error code is the clean end of file; the failing line is numbered
    // one past the last line read.
    if (in_->errorCode() != 0) {
        throw RuntimeError(formatMessage("Failed to read file %s at line %d: %s\n", path_.c_str(),
                                         lineNumber_ + 1, in_->errorText()));
    }
    return false;
}

bool IntervalFileReader::splitTabDataLine() {
    // Comment and blank lines return false and leave fields as they were.
    if (startsWith(line_, "#") || trimSpace(line_).empty()) return false;
    splitTabFields(line_, fields);
    return true;
}

void IntervalFileReader::rewind() {
    lineNumber_ = 0;
    // When seeking back fails the file is closed and reopened from the start.
    if (in_->seek(0, SEEK_SET) == 0) return;
    in_->close();
    in_ = IOHandle::openDecompressed(path_, "r");
    if (!in_) {
        throw RuntimeError(formatMessage("Failed to open file %s: %s\n", path_.c_str(),
                                         IOHandle::openErrorText(path_)));
    }
}

void IntervalFileReader::error(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Messages longer than the 512-byte buffer are cut short.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!errors_.empty()) errors_ += "; ";
    errors_ += text;
    ++errorCount_;
}

std::string IntervalFileReader::quoted(std::string_view field) {
    if (field.size() <= kMaxQuotedField) return std::string(field);
    return std::string(field.substr(0, kMaxQuotedField)) + "...";
}

// An unknown contig is added with the given length; a known one of unknown length takes this one.
// Returns false only when both are known and differ, e.g. 1000 declared again as 2000.
bool IntervalFileReader::declareLength(std::string_view name, uint32_t length) {
    int32_t index = list_.findContig(name);
    if (index < 0) {
        list_.addContig(name, length);
        return true;
    }
    Contig& contig = list_.contigs_[size_t(index)];
    if (contig.length == kUnknownContigLength) contig.length = length;
    return length == kUnknownContigLength || contig.length == length;
}
