// Reading a recalibration table file into the model's maps: the sections in their fixed
// order, every number strict, every fault naming the file and the line.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>

#include "algo/qcal/QCalCovariates.h"
#include "algo/qcal/ReadQualCal.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/TextParse.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/ReadLine.h"

namespace {

// A line needs fewer bytes than this, its newline included.
constexpr size_t kMaxLineBytes = 4095;

struct SectionKind {
    const char* name;
    int columns;
};
// Each section must appear at its index in this order; the index picks the row parser and the
// column count the header must declare.
constexpr SectionKind kSections[] = {
    {"Arguments", 2}, {"Quantized", 3}, {"RecalTable0", 6}, {"RecalTable1", 6}, {"RecalTable2", 8},
};
// The number of entries in kSections; a sixth section faults.
constexpr int kSectionCount = 5;

const Logger& tableLog() {
    static const Logger log("QualCal");
    return log;
}

// The fault of the line being read; the reader turns it into the load error.
struct TableFault {
    // The message only; load adds the file and line number.
    std::string text;
};

// The printf format attribute lets the compiler check the arguments, and noreturn lets eventField
// and boolField end without a return. Longer messages are cut to 1023 characters.
[[noreturn]] void fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fault(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    throw TableFault{text};
}

// Faults on text that does not parse or falls outside lowest..highest, e.g.
// integerField<int>("300", "x", 0, 255).
template <typename T>
T integerField(const char* text, const char* what, T lowest, T highest = std::numeric_limits<T>::max()) {
    T value{};
    if (parseInteger(text, value) != 0 || value < lowest || value > highest) fault("invalid %s \"%s\"", what, text);
    return value;
}

double realField(const char* text, const char* what) {
    double value = 0;
    // Infinities and NaN fault as well, so every stored real is finite.
    if (parseReal(text, value) != 0 || !std::isfinite(value)) fault("invalid %s \"%s\"", what, text);
    return value;
}

int eventField(const char* text) {
    if (strcmp(text, "M") == 0) return ReadQualCal::M;
    if (strcmp(text, "I") == 0) return ReadQualCal::I;
    if (strcmp(text, "D") == 0) return ReadQualCal::D;
    fault("invalid operation %s", text);
}

bool boolField(const char* text, const char* key) {
    if (strcmp(text, "true") == 0) return true;
    if (strcmp(text, "false") == 0) return false;
    fault("invalid %s value \"%s\"", key, text);
}

// Accepts any integer from -128 to 127.
int8_t byteField(const char* text, const char* key) { return static_cast<int8_t>(integerField<int>(text, key, -128, 127)); }

// Context keys take 2 bits a base of 32; the cycle slots are a table of that many entries.
constexpr int kMaxContextSize = 8;
// The upper bound for maximum_cycle_value.
constexpr int kMaxCycleValue = 1 << 20;

QCalDataUnit cellOf(const char* reported, const char* observations, const char* errors) {
    QCalDataUnit cell;
    cell.reported = realField(reported, "reported quality");
    cell.observations = integerField<int64_t>(observations, "observation count", 0);
    const double e = realField(errors, "error count");
    // The bound keeps e times 2^kErrorFractionBits below 9e18, within int64_t.
    if (e < 0 || e > 9.0e18 / (1 << kErrorFractionBits)) fault("invalid error count \"%s\"", errors);
    // Ties to even, as the default rounding mode does.
    cell.errors = static_cast<int64_t>(std::nearbyint(e * (1 << kErrorFractionBits)));
    return cell;
}

class TableReader {
public:
    // path_ is a reference, so the reader must not outlive the string; load passes the model's own
    // tablePath_.
    TableReader(ReadQualCal& model, const std::string& path) : m_(model), path_(path) {}

    void read();
    int lineNumber() const { return lineNumber_; }

private:
    // The next line without its newline (and a carriage return before it); false at the end.
    bool next(std::string& line);
    void expectLine(std::string& line);
    std::vector<char*>& fields(std::string& line, char separator, size_t least, const char* what);

    void argumentRow(std::string& line);
    void quantizedRow(std::string& line, int rows);
    void table0Row(std::string& line);
    void table1Row(std::string& line);
    void table2Row(std::string& line);
    // The read group's ranges and the quality key of a row; false when the row is skipped.
    bool qualityKey(const char* group, const char* qualityText, int event, const std::string& line, int& key);

    ReadQualCal& m_;
    const std::string& path_;
    std::unique_ptr<IOHandle> in_;
    int lineNumber_ = 0;
    // Pointers into the line as splitInPlace cut it up; they hold only until the line is read into
    // again, which is why the row parsers copy the line first.
    std::vector<char*> fields_;
};

bool TableReader::next(std::string& line) {
    if (!readLine(*in_, line)) {
        if (in_->errorCode() != 0) fault("read error: %s", in_->errorText());
        return false;
    }
    ++lineNumber_;
    // An overlong line throws RuntimeError, not a TableFault, so it leaves load unchanged instead
    // of becoming InvalidArgument.
    if (line.size() >= kMaxLineBytes)
        throw RuntimeError(formatMessage("Recal table line is too long in file %s, line %d\n", path_.c_str(),
                                         lineNumber_));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void TableReader::expectLine(std::string& line) {
    if (!next(line)) {
        // Counts the missing line, so the fault points just past the last line read.
        ++lineNumber_;
        fault("failed to read table file %s", path_.c_str());
    }
}

std::vector<char*>& TableReader::fields(std::string& line, char separator, size_t least, const char* what) {
    fields_.clear();
    // The split writes into the line, so its earlier text is lost.
    splitInPlace(line.data(), std::string_view(&separator, 1), fields_);
    if (fields_.size() < least) fault("wrong format for %s", what);
    return fields_;
}

void TableReader::read() {
    in_ = IOHandle::open(path_, "r");
    if (!in_) fault("Failed to open file %s: %s", path_.c_str(), IOHandle::openErrorText(path_));
    std::string line;
    expectLine(line);
    // The third ':' field of the first line is the section count; 0 to 5 sections are accepted.
    const int sections = integerField<int>(fields(line, ':', 3, "quality table")[2], "section count", 0);
    for (int i = 0; i < sections; ++i) {
        expectLine(line);
        std::vector<char*>& header = fields(line, ':', 4, "quality table");
        const int columns = integerField<int>(header[2], "column count", 0);
        // A row count may end in ';', which is dropped before parsing.
        std::string rowText = header[3];
        if (!rowText.empty() && rowText.back() == ';') rowText.pop_back();
        const int rows = integerField<int>(rowText.c_str(), "row count", 0);
        expectLine(line);
        const std::string name = fields(line, ':', 3, "quality table")[2];
        if (i >= kSectionCount) fault("unsupported table %s", name.c_str());
        if (name != kSections[i].name)
            fault("expecting %d-th table %s but got %s", i, kSections[i].name, name.c_str());
        expectLine(line);  // column names
        if (columns != kSections[i].columns)
            fault("there should be %d columns but got %d in this table: %s", kSections[i].columns, columns,
                  name.c_str());
        // Sizing fileQuantization to the row count lets quantizedRow store any score below it.
        if (i == 1) {
            m_.fileQuantization.assign(static_cast<size_t>(rows), 0);
        }
        // Exactly the declared number of rows must follow, then one separator line that is read
        // but not checked.
        for (int r = 0; r < rows; ++r) {
            if (!next(line)) {
                ++lineNumber_;
                fault("table file terminates prematurely: %s", path_.c_str());
            }
            switch (i) {
                case 0: argumentRow(line); break;
                case 1: quantizedRow(line, rows); break;
                case 2: table0Row(line); break;
                case 3: table1Row(line); break;
                default: table2Row(line); break;
            }
        }
        expectLine(line);  // the separator after the section
    }
}

void TableReader::argumentRow(std::string& line) {
    const std::string whole = line;
    std::vector<char*>& f = fields(line, '\t', 0, "an argument row");
    if (f.size() != 2) fault("there should be 2 tokens in this line: %s", whole.c_str());
    const std::string key = f[0];
    const char* value = f[1];
    // A value of null leaves the argument's default; a key not listed here is ignored.
    if (strcmp(value, "null") == 0) return;
    // Arguments come first in the file, so the context sizes and maximum_cycle_value set here are
    // in force when RecalTable2 rows are checked against them.
    QCalArguments& a = m_.args;
    if (key == "binary_tag_name") a.binary_tag_name = value;
    else if (key == "covariate") { a.covariate.clear(); splitString(value, ",", a.covariate); }
    else if (key == "default_platform") a.default_platform = value;
    else if (key == "deletions_default_quality") a.deletions_default_quality = byteField(value, key.c_str());
    else if (key == "force_platform") a.force_platform = value;
    else if (key == "indels_context_size") a.indels_context_size = integerField<int>(value, key.c_str(), 1, kMaxContextSize);
    else if (key == "insertions_default_quality") a.insertions_default_quality = byteField(value, key.c_str());
    else if (key == "low_quality_tail") a.low_quality_tail = byteField(value, key.c_str());
    else if (key == "maximum_cycle_value") a.maximum_cycle_value = integerField<int>(value, key.c_str(), 1, kMaxCycleValue);
    else if (key == "mismatches_context_size") a.mismatches_context_size = integerField<int>(value, key.c_str(), 1, kMaxContextSize);
    else if (key == "mismatches_default_quality") a.mismatches_default_quality = byteField(value, key.c_str());
    else if (key == "no_standard_covs") a.no_standard_covs = boolField(value, key.c_str());
    else if (key == "quantizing_levels") a.quantizing_levels = integerField<int>(value, key.c_str(), 0);
    else if (key == "run_without_dbsnp") a.run_without_dbsnp = boolField(value, key.c_str());
}

void TableReader::quantizedRow(std::string& line, int rows) {
    const std::string whole = line;
    std::vector<char*>& f = fields(line, '\t', 0, "a quantization row");
    if (f.size() != 3) fault("there should be 3 tokens in this line: %s", whole.c_str());
    const int q = integerField<int>(f[0], "quality score", 0);
    // The score indexes fileQuantization, sized to the row count, so it must be below that count;
    // scores not listed stay 0 and a repeated score overwrites.
    if (q >= rows) fault("the quantization level %d exceeds the maximum %d in this line: %s", q, rows, whole.c_str());
    // The count is checked for format but not kept.
    integerField<int64_t>(f[1], "count", 0);
    const int level = integerField<int>(f[2], "quantized score", 0, 255);
    m_.fileQuantization[static_cast<size_t>(q)] = static_cast<uint8_t>(level);
}

void TableReader::table0Row(std::string& line) {
    const std::string whole = line;
    std::vector<char*>& f = fields(line, '\t', 0, "a table row");
    if (f.size() != 6) fault("there should be 6 tokens in this line: %s", whole.c_str());
    const int event = eventField(f[1]);
    // A repeated read group and event replaces the earlier cell.
    m_.readGroupRows[f[0]][event] = cellOf(f[3], f[4], f[5]);
    auto& ranges = m_.qualityRanges[f[0]];
    // Creates the group's three empty ranges, {255, 0}, which later quality rows need to exist.
    if (ranges.empty()) ranges.assign(3, ReadQualCal::DimensionIndex{});
}

bool TableReader::qualityKey(const char* group, const char* qualityText, int event, const std::string& line,
                             int& key) {
    auto ranges = m_.qualityRanges.find(group);
    // A quality or covariate row needs an earlier RecalTable0 row for its read group.
    if (ranges == m_.qualityRanges.end()) fault("read group %s has no RecalTable0 row", group);
    const int quality = integerField<int>(qualityText, "quality score", 0);
    // Insertion and deletion keys are shifted by kIndelQualityOffset, so all three events share
    // one key space.
    key = event == ReadQualCal::M ? quality : quality + kIndelQualityOffset;
    // A skipped key does not widen the range and its row is dropped.
    if (key > m_.args.maxQualityScore || key >= 256) {
        tableLog().log(Logger::kWarn, "skip this large score %s in this line: %s (file %s, line %d)", qualityText,
                       line.c_str(), path_.c_str(), lineNumber_);
        return false;
    }
    ReadQualCal::DimensionIndex& range = ranges->second[static_cast<size_t>(event)];
    // Widening the range with every kept key is what lets the build find the block of each stored
    // key.
    range.min = std::min<uint8_t>(range.min, static_cast<uint8_t>(key));
    range.max = std::max<uint8_t>(range.max, static_cast<uint8_t>(key));
    return true;
}

void TableReader::table1Row(std::string& line) {
    const std::string whole = line;
    std::vector<char*>& f = fields(line, '\t', 0, "a table row");
    if (f.size() != 6) fault("there should be 6 tokens in this line: %s", whole.c_str());
    const int event = eventField(f[2]);
    int key = 0;
    if (!qualityKey(f[0], f[1], event, whole, key)) return;
    // The quality text also serves as the cell's reported quality.
    m_.qualityRows[f[0]][event][key] = cellOf(f[1], f[4], f[5]);
}

void TableReader::table2Row(std::string& line) {
    const std::string whole = line;
    std::vector<char*>& f = fields(line, '\t', 0, "a table row");
    if (f.size() != 8) fault("there should be 8 tokens in this line: %s", whole.c_str());
    const int event = eventField(f[4]);
    int key = 0;
    if (!qualityKey(f[0], f[1], event, whole, key)) return;
    const QCalDataUnit cell = cellOf(f[1], f[6], f[7]);
    const std::string value = f[2];
    if (strcmp(f[3], "Cycle") == 0) {
        // The lower bound INT32_MIN + 1 keeps std::abs from overflowing.
        const int cycle = integerField<int>(f[2], "cycle", INT32_MIN + 1);
        if (std::abs(cycle) > m_.args.maximum_cycle_value) {
            tableLog().log(Logger::kWarn, "skip this large cycle %d in this line: %s (file %s, line %d)", cycle,
                           whole.c_str(), path_.c_str(), lineNumber_);
            return;
        }
        // Kept cycles widen the model-wide cycle range, which sets the slot count Y = maxCycle -
        // minCycle + 2 of every table.
        m_.minCycle = std::min(m_.minCycle, cycle);
        m_.maxCycle = std::max(m_.maxCycle, cycle);
        m_.cycleRows[f[0]][event][key][value] = cell;
    } else if (strcmp(f[3], "Context") == 0) {
        const size_t k = static_cast<size_t>(event == ReadQualCal::M ? m_.args.mismatches_context_size
                                                                     : m_.args.indels_context_size);
        // A context must have exactly the event's context size in letters, each one of
        // kContextLetters.
        if (value.size() != k)
            fault("length of context %s does not meet the requirement in this line: %s", value.c_str(), whole.c_str());
        if (value.find_first_not_of(kContextLetters) != std::string::npos)
            fault("context %s holds a letter other than A, C, G and T in this line: %s", value.c_str(), whole.c_str());
        m_.contextRows[f[0]][event][key][value] = cell;
    } else {
        // Any other covariate name is stored with the cycle rows, unchecked.
        m_.cycleRows[f[0]][event][key][value] = cell;
    }
}

}  // namespace

void ReadQualCal::load(bool deferBuild) {
    // Set before reading, so that prepare later knows whether a build is still owed.
    buildDeferred_ = deferBuild;
    TableReader reader(*this, tablePath_);
    try {
        reader.read();
    } catch (const TableFault& f) {
        // A fault before any line was counted, such as a failed open, carries no line number.
        if (reader.lineNumber() == 0)
            throw InvalidArgument(formatMessage("QualCal failed to load table file %s: %s\n",
                                                tablePath_.c_str(), f.text.c_str()));
        throw InvalidArgument(formatMessage("QualCal failed to load table file %s, line %d: %s\n",
                                            tablePath_.c_str(), reader.lineNumber(), f.text.c_str()));
    }
    if (plotOnly_) return;
    int32_t index = 0;
    // Read groups are numbered 0, 1, ... in name order, and only those with a RecalTable0 row; the
    // number places them at 3 * index in tables_.
    for (const auto& group : readGroupRows) readGroupIndex[group.first] = index++;
    if (!buildDeferred_) buildTables();
}
