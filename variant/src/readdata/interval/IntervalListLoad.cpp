// Interval files: telling the four kinds apart by their content, and loading each kind into
// an IntervalList. Interval-string files hold one interval string per line; Picard interval
// lists have @SQ header lines and five tab-separated columns (1-based, closed); BED lines
// are taken as they are (0-based, half-open); a VCF file gives one interval per record,
// from POS over REF or to its INFO END.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exception.h"
#include "base/TextUtil.h"
#include "readdata/io/IOHandle.h"
#include "readdata/interval/IntervalList.h"
#include "readdata/io/ReadLine.h"

namespace {

// BED loading goes on after its first error to report more, up to this many.
constexpr int kMaxBedErrors = 10;

// Field texts quoted in messages are cut to this many characters.
constexpr size_t kMaxQuotedField = 200;

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Fields separated by a single tab or by a run of blanks, after trimming. The split ends at
// the first empty field (a tab or blank where a field should begin).
void splitWhitespaceFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::string_view text = trim(line);
    size_t at = 0;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') {
        size_t end = text.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = text.size();
        fields.push_back(text.substr(at, end - at));
        if (end == text.size()) break;
        at = end + 1;
        if (text[end] == ' ') {
            while (at < text.size() && text[at] == ' ') ++at;
        }
    }
}

// Fields between every tab, empty ones kept, after trimming.
void splitTabFields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::string_view text = trim(line);
    for (;;) {
        size_t tab = text.find('\t');
        fields.push_back(text.substr(0, tab));
        if (tab == std::string_view::npos) break;
        text.remove_prefix(tab + 1);
    }
}

// The whole text as an unsigned 32-bit decimal.
bool parseDecimal32(std::string_view text, uint32_t& value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
        if (v > 0xFFFFFFFFu) return false;
    }
    value = uint32_t(v);
    return true;
}

// The whole text as an unsigned 32-bit number in C notation: decimal, "0x" hexadecimal or
// octal after a leading 0.
bool parseCNumber32(std::string_view text, uint32_t& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    std::string copy(text);
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(copy.c_str(), &end, 0);
    if (errno || *end != '\0' || v > 0xFFFFFFFFu) return false;
    value = uint32_t(v);
    return true;
}

// A field as messages quote it.
std::string quoted(std::string_view field) {
    if (field.size() <= kMaxQuotedField) return std::string(field);
    return std::string(field.substr(0, kMaxQuotedField)) + "...";
}

}  // namespace

// One load of one file into a list. Per-line problems are gathered into a detail text; the
// loader that finds them throws with the file-level message and that detail.
class IntervalFileLoader {
public:
    IntervalFileLoader(IntervalList& list, const std::string& path) : list_(list), path_(path) {
        in_ = IOHandle::openDecompressed(path, "r");
        if (!in_) {
            throw InvalidArgument(formatMessage("Failed to open file %s: %s\n", path.c_str(),
                                                IOHandle::openErrorText(path)));
        }
    }

    // Loads the file and returns its kind (0 for a file without any interval line).
    uint32_t load() {
        uint32_t kind = sniff();
        if (kind == 0) return 0;
        rewind();
        switch (kind) {
            case IntervalList::kPicardFile:
                if (!loadPicard()) {
                    throw InvalidArgument(
                        formatMessage("Failed to load Picard style interval list %s: %s\n",
                                      path_.c_str(), errors_.c_str()));
                }
                break;
            case IntervalList::kBedFile:
                if (!loadBed()) {
                    throw InvalidArgument(formatMessage("Failed to load BED file %s: %s\n",
                                                        path_.c_str(), errors_.c_str()));
                }
                break;
            case IntervalList::kVcfFile:
                if (!loadVcf()) {
                    throw InvalidArgument(
                        formatMessage("Failed to load VCF file %s as interval list: %s\n",
                                      path_.c_str(), errors_.c_str()));
                }
                break;
            default:
                if (!loadIntervalStrings()) {
                    throw InvalidArgument(
                        formatMessage("Failed to load intervals from file %s: %s\n", path_.c_str(),
                                      errors_.c_str()));
                }
        }
        in_->close();
        return kind;
    }

private:
    // Reads the next line into line_; false at the end of the file. A failed read throws.
    bool next() {
        if (readLine(*in_, line_)) {
            ++lineNumber_;
            return true;
        }
        if (in_->errorCode() != 0) {
            throw RuntimeError(formatMessage("Failed to read file %s at line %d: %s\n",
                                             path_.c_str(), lineNumber_ + 1, in_->errorText()));
        }
        return false;
    }

    bool blankLine() const { return trim(line_).empty(); }

    // Records one problem; the format names the line itself.
    [[gnu::format(printf, 2, 3)]] void error(const char* format, ...) {
        char text[512];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (!errors_.empty()) errors_ += "; ";
        errors_ += text;
        ++errorCount_;
    }

    uint32_t sniff() {
        while (next()) {
            std::string_view line = line_;
            if (startsWith(line, "@HD\t")) return IntervalList::kPicardFile;
            if (startsWith(line, "##fileformat=VCF")) return IntervalList::kVcfFile;
            if (startsWith(line, "@") || startsWith(line, "#")) continue;
            if (startsWith(line, "browser") || startsWith(line, "track")) {
                return IntervalList::kBedFile;
            }
            splitWhitespaceFields(line, fields_);
            if (fields_.size() > 2) return IntervalList::kBedFile;
            if (!fields_.empty()) return IntervalList::kIntervalStringFile;
        }
        return 0;
    }

    // Back to the first line; a handle that cannot seek is opened again.
    void rewind() {
        lineNumber_ = 0;
        if (in_->seek(0, SEEK_SET) == 0) return;
        in_->close();
        in_ = IOHandle::openDecompressed(path_, "r");
        if (!in_) {
            throw RuntimeError(formatMessage("Failed to open file %s: %s\n", path_.c_str(),
                                             IOHandle::openErrorText(path_)));
        }
    }

    // The contig's length as a file declares it: the first declaration sets it, a later one
    // must agree.
    bool declareLength(std::string_view name, uint32_t length) {
        int32_t index = list_.findContig(name);
        if (index < 0) {
            list_.addContig(name, length);
            return true;
        }
        Contig& contig = list_.contigs_[size_t(index)];
        if (contig.length == kUnknownContigLength) contig.length = length;
        return length == kUnknownContigLength || contig.length == length;
    }

    bool loadPicard() {
        bool more = next();
        for (; more; more = next()) {
            if (startsWith(line_, "#")) continue;
            if (!startsWith(line_, "@")) break;
            std::string_view text = trim(line_);
            size_t tab = text.find('\t');
            if (tab == std::string_view::npos || text.substr(1, tab - 1) != "SQ") continue;
            std::map<std::string, std::string> attributes;
            splitTabFields(text.substr(tab + 1), fields_);
            for (std::string_view field : fields_) {
                size_t colon = field.find(':');
                attributes.emplace(std::string(field.substr(0, colon)),
                                   colon == std::string_view::npos
                                       ? std::string()
                                       : std::string(field.substr(colon + 1)));
            }
            auto sn = attributes.find("SN");
            auto ln = attributes.find("LN");
            uint32_t length;
            if (sn == attributes.end()) {
                error("Missing SN in @SQ header at line %d", lineNumber_);
            } else if (ln == attributes.end()) {
                error("Missing LN in @SQ header at line %d", lineNumber_);
            } else if (!parseDecimal32(ln->second, length) || length == kUnknownContigLength) {
                error("Invalid LN %s in @SQ header at line %d", quoted(ln->second).c_str(),
                      lineNumber_);
            } else if (!declareLength(sn->second, length)) {
                error("Inconsistent LN in @SQ header at line %d", lineNumber_);
            }
        }
        if (errorCount_) return false;
        for (; more; more = next()) {
            if (startsWith(line_, "#") || blankLine()) continue;
            splitTabFields(line_, fields_);
            if (fields_.size() != 5) {
                error("5 tab separated columns expected, got %zu at line %d", fields_.size(),
                      lineNumber_);
                return false;
            }
            int32_t index = list_.findContig(fields_[0]);
            if (index < 0) {
                error("Cannot find contig %s at line %d", quoted(fields_[0]).c_str(), lineNumber_);
                return false;
            }
            uint32_t first, end;
            if (!parseDecimal32(fields_[1], first) || !parseDecimal32(fields_[2], end) ||
                first == 0 || first - 1 >= end) {
                error("Invalid interval [%s,%s] at line %d", quoted(fields_[1]).c_str(),
                      quoted(fields_[2]).c_str(), lineNumber_);
                return false;
            }
            if (fields_[3] != "-" && fields_[3] != "+") {
                error("Invalid strand flag %s at line %d", quoted(fields_[3]).c_str(), lineNumber_);
                return false;
            }
            uint32_t length = list_.contigs_[size_t(index)].length;
            if (length != kUnknownContigLength && end > length) {
                fprintf(stderr, "Warning: target out of bound at line %d\n", lineNumber_);
            }
            list_.addInterval(index, first - 1, end, fields_[3] == "-" ? 1 : 0,
                              std::string(fields_[4]));
        }
        return true;
    }

    bool loadBed() {
        while (errorCount_ < kMaxBedErrors && next()) {
            std::string_view line = line_;
            if (startsWith(line, "#") || startsWith(line, "browser") || startsWith(line, "track")) {
                continue;
            }
            splitWhitespaceFields(line, fields_);
            if (fields_.empty()) continue;
            if (fields_.size() < 3) {
                error("Failed to parse line %d", lineNumber_);
                continue;
            }
            int32_t index = list_.addContig(fields_[0], kUnknownContigLength);
            uint32_t start, end;
            int errorsBefore = errorCount_;
            if (!parseCNumber32(fields_[1], start)) {
                error("Invalid chromStart value %s at line %d", quoted(fields_[1]).c_str(),
                      lineNumber_);
            }
            if (!parseCNumber32(fields_[2], end)) {
                error("Invalid chromEnd value %s at line %d", quoted(fields_[2]).c_str(),
                      lineNumber_);
            }
            if (errorCount_ == errorsBefore && end < start) {
                error("chromStart > chromEnd at line %d", lineNumber_);
            }
            // After the first error the rest is only checked, so that more errors show.
            if (errorCount_ == 0) {
                list_.addInterval(index, start, end, 0,
                                  fields_.size() > 3 ? std::string(fields_[3]) : std::string());
            }
        }
        return errorCount_ == 0;
    }

    bool loadVcf() {
        bool more = next();
        for (; more && startsWith(line_, "#"); more = next()) {
            std::string_view text = trim(line_);
            size_t open = text.find('<');
            size_t close = text.rfind('>');
            if (!startsWith(text, "##contig=") || open != 9 || close == std::string_view::npos ||
                close < open) {
                continue;
            }
            std::map<std::string, std::string> attributes;
            parseKeyValuePairs(text.substr(open + 1, close - open - 1), attributes, ',', '=');
            auto id = attributes.find("ID");
            auto lengthText = attributes.find("length");
            uint32_t length = kUnknownContigLength;
            if (id == attributes.end()) {
                error("Missing ID in contig header at line %d", lineNumber_);
            } else if (lengthText != attributes.end() &&
                       (!parseDecimal32(lengthText->second, length) ||
                        length == kUnknownContigLength)) {
                error("Invalid length %s in contig header at line %d",
                      quoted(lengthText->second).c_str(), lineNumber_);
            } else if (!declareLength(id->second, length)) {
                error("Inconsistent length in contig header at line %d", lineNumber_);
            }
        }
        if (errorCount_) return false;
        for (; more; more = next()) {
            if (startsWith(line_, "#") || blankLine()) continue;
            splitTabFields(line_, fields_);
            if (fields_.size() < 4) {
                error("Too few columns at line %d", lineNumber_);
                return false;
            }
            int32_t index = list_.addContig(fields_[0], kUnknownContigLength);
            uint32_t pos;
            if (!parseDecimal32(fields_[1], pos) || pos == 0 ||
                uint64_t(pos) - 1 + fields_[3].size() > kIntervalOpenEnd) {
                error("Invalid POS %s at line %d", quoted(fields_[1]).c_str(), lineNumber_);
                return false;
            }
            uint32_t start = pos - 1;
            uint32_t end = start + uint32_t(fields_[3].size());
            if (fields_.size() >= 8) {
                std::string_view info = fields_[7];
                for (size_t at = 0; at < info.size();) {
                    size_t semicolon = info.find(';', at);
                    if (semicolon == std::string_view::npos) semicolon = info.size();
                    std::string_view pair = info.substr(at, semicolon - at);
                    if (startsWith(pair, "END=")) {
                        std::string_view value = pair.substr(4);
                        if (!parseDecimal32(value, end)) {
                            error("Invalid END value %s at line %d", quoted(value).c_str(),
                                  lineNumber_);
                            return false;
                        }
                        if (end <= start) {
                            error("Invalid END value %u < %u at line %d", end, pos, lineNumber_);
                            return false;
                        }
                        break;
                    }
                    at = semicolon + 1;
                }
            }
            list_.addInterval(index, start, end, 0, std::string());
        }
        return true;
    }

    bool loadIntervalStrings() {
        std::string field;
        while (next()) {
            if (startsWith(line_, "#")) continue;
            splitWhitespaceFields(line_, fields_);
            if (fields_.empty()) continue;
            field.assign(fields_[0]);
            GenomicInterval interval;
            if (!parseIntervalString(interval, field.data())) {
                error("Failed to parse interval string %s at line %d", quoted(fields_[0]).c_str(),
                      lineNumber_);
                return false;
            }
            if (*interval.contig == '\0') continue;
            list_.addInterval(list_.addContig(interval.contig, kUnknownContigLength),
                              interval.start, interval.end, 0, std::string());
        }
        return true;
    }

    IntervalList& list_;
    const std::string& path_;
    std::unique_ptr<IOHandle> in_;
    std::string line_;
    int lineNumber_ = 0;
    std::vector<std::string_view> fields_;
    std::string errors_;
    int errorCount_ = 0;
};

void IntervalList::load(const std::string& path) {
    try {
        IntervalFileLoader loader(*this, path);
        kinds_ |= loader.load();
    } catch (...) {
        countIntervals();
        throw;
    }
    countIntervals();
}
