/*
 * Parses the trainer's repeat error model text into a map from repeat key to log10 probabilities
 * per observed copy count. buildHiFiHPModelTable picks the parser by whether the text holds any
 * ':' and feeds each line or record through TableBuilder. TableBuilder creates each entry with 3n
 * zero values and records the largest trained count per unit. extendHiFiHPModelTable then copies
 * each unit's largest entry up to 50 copies, and fillHiFiHPModelGaps replaces the remaining zeros
 * by linear interpolation and extrapolation around the true count. Extension must see the raw
 * trained values, and filling runs over every entry, extended ones included.
 */
#include "algo/vcall/HiFiHPModelTable.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "algo/demo/RepeatUnit.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/MemoryFile.h"
#include "base/TextParse.h"

namespace {

constexpr uint32_t kExtendTo = 50;

const Logger& tableLog() {
    static const Logger log("GerlumenHP");
    return log;
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

class TableBuilder {
public:
    TableBuilder(const std::string& algoName, HiFiHPModelTable& table)
        : algoName_(algoName), table_(table) {}

    // The entry of (unit, n), created with 3n unknown values; null (after a warning) when
    // the key cannot hold the pair.
    std::vector<double>* entry(const char* unit, size_t unitLength, long long n, size_t line) {
        uint32_t key = 0;
        if (n < 1 || n > kRepeatKeyMaxCopies ||
            !makeRepeatKey(unit, uint32_t(unitLength), uint32_t(n), key)) {
            tableLog().log(Logger::kWarn,
                           "%s: skipped line %zu of the repeat model: unit %.*s with %lld copies "
                           "does not fit the model",
                           algoName_.c_str(), line, int(unitLength), unit, n);
            ++skipped_;
            return nullptr;
        }
        unitKey_ = repeatKeyUnitKey(key);
        count_ = uint32_t(n);
        std::vector<double>& values = table_[key];
        // A repeated (unit, n) reuses the existing entry, so a later line overwrites only the
        // indices it names.
        if (values.empty()) values.assign(3 * size_t(n), 0.0);
        return &values;
    }
    // An index o and its Phred value for the last entry.
    void set(std::vector<double>& values, long long o, double phred) {
        // Phred is stored as a log10 probability, e.g. 30 becomes -3.0. Indices outside the entry
        // are dropped, yet the count still marks the unit as trained.
        if (o >= 0 && o < (long long)values.size()) values[size_t(o)] = -0.1 * phred;
        // largest_ learns of a count only once a value is set for it, so an entry created by a
        // line with no items does not drive extension.
        uint32_t& top = largest_[unitKey_];
        if (count_ > top) top = count_;
    }
    void skipLine(size_t line, const char* why) {
        tableLog().log(Logger::kWarn, "%s: skipped line %zu of the repeat model: %s",
                       algoName_.c_str(), line, why);
        ++skipped_;
    }

    void readListForm(FILE* in);
    void readFourColumns(FILE* in);
    size_t skipped() const { return skipped_; }
    const std::map<uint32_t, uint32_t>& largest() const { return largest_; }

private:
    void readListLine(const char* p, size_t lineNumber);

    const std::string& algoName_;
    HiFiHPModelTable& table_;
    std::map<uint32_t, uint32_t> largest_;  // unit key -> largest trained count
    uint32_t unitKey_ = 0;
    uint32_t count_ = 0;
    size_t skipped_ = 0;
};

// Digits only: the trainer writes plain decimal numbers.
bool readUnsigned(const char*& p, long long& out) {
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    out = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        out = out * 10 + (*p - '0');
        // Values above 10^9 fail, which also keeps the accumulation far from overflowing a long
        // long.
        if (out > 1000000000LL) return false;
    }
    return true;
}

bool skipBlanks(const char*& p) {
    const char* from = p;
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    // Returns whether anything was skipped, so the caller can require a separator between fields.
    return p != from;
}

void TableBuilder::readListLine(const char* p, size_t lineNumber) {
    skipBlanks(p);
    const char* unit = p;
    while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
    const size_t unitLength = size_t(p - unit);
    long long n = 0, insCap = 0, delCap = 0;
    // The expected line is a unit, three blank-separated counts, then a tab before the items; only
    // n takes part in the entry key.
    if (unitLength == 0 || !skipBlanks(p) || !readUnsigned(p, n) || !skipBlanks(p) ||
        !readUnsigned(p, insCap) || !skipBlanks(p) || !readUnsigned(p, delCap) || *p != '\t') {
        skipLine(lineNumber, "not a unit, three counts and a tab");
        return;
    }
    ++p;
    std::vector<double>* values = entry(unit, unitLength, n, lineNumber);
    if (!values) return;
    // Items "index:phred" separated by ','; the line's end ends the last one.
    for (;;) {
        const char* colon = strchr(p, ':');
        if (!colon) return;
        const char* end = colon + strcspn(colon, ",");
        long long o = 0;
        double phred = 0;
        // A malformed item ends the line without a warning; items before it stay set.
        if (parseInteger(std::string_view(p, size_t(colon - p)), o) != 0 ||
            parseReal(std::string_view(colon + 1, size_t(end - colon - 1)), phred) != 0)
            return;
        set(*values, o, phred);
        if (*end == '\0') return;
        p = end + 1;
    }
}

void TableBuilder::readListForm(FILE* in) {
    char* line = nullptr;
    size_t capacity = 0;
    size_t lineNumber = 0;
    for (ssize_t n; (n = getline(&line, &capacity, in)) != -1;) {
        ++lineNumber;
        // The trailing newline is removed, and empty lines are neither parsed nor counted as
        // skipped.
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        if (n == 0) continue;
        readListLine(line, lineNumber);
    }
    free(line);
}

void TableBuilder::readFourColumns(FILE* in) {
    char unit[16];
    int n = 0, d = 0;
    double phred = 0;
    // Each record is unit, true count n, difference d and Phred value, and the value goes to
    // observed count n + d: CA 10 -1 20 sets index 9 of the (CA, 10) entry to -2.0. Reading stops
    // at the first record fscanf cannot match.
    for (size_t record = 1; fscanf(in, "%15s%d%d%lf\n", unit, &n, &d, &phred) == 4; ++record) {
        std::vector<double>* values = entry(unit, strlen(unit), n, record);
        if (values) set(*values, (long long)n + d, phred);
    }
}

}  // namespace

void fillHiFiHPModelGaps(std::vector<double>& v, uint32_t copies) {
    // Values equal to 0.0 are unknown. Working outward from index copies, each unknown run between
    // two known values is filled on a straight line, and the run past the last known value
    // continues the slope of the nearest two. With copies 3, v[0] = -3.1 and v[3] = -0.1, the step
    // is -1, so v[2] = -1.1 and v[1] = -2.1.
    const long S = long(v.size());
    const long n = long(copies);
    // An entry too short to hold index copies is left as it is.
    if (n >= S) return;
    auto known = [&v](long i) { return v[size_t(i)] != 0.0; };
    if (n > 0) {
        long k = n;
        for (long i = n - 1; i >= 0; --i) {
            if (!known(i)) continue;
            const double step = (v[size_t(i)] - v[size_t(k)]) / double(k - i);
            for (long j = k - 1; j > i; --j) v[size_t(j)] = v[size_t(j + 1)] + step;
            k = i;
        }
        // Extrapolation downward runs only when the lowest known value sits above index 0 and a
        // neighbour above it exists to give a slope.
        if (k > 0 && k + 1 < S) {
            const double slope = v[size_t(k)] - v[size_t(k + 1)];
            for (long j = k - 1; j >= 0; --j) v[size_t(j)] = v[size_t(j + 1)] + slope;
        }
    }
    if (n + 1 < S) {
        long k = n;
        for (long i = n + 1; i < S; ++i) {
            if (!known(i)) continue;
            const double step = (v[size_t(i)] - v[size_t(k)]) / double(i - k);
            for (long j = k + 1; j < i; ++j) v[size_t(j)] = v[size_t(j - 1)] + step;
            k = i;
        }
        if (k < S - 1 && k > 0) {
            const double slope = v[size_t(k)] - v[size_t(k - 1)];
            for (long j = k + 1; j < S; ++j) v[size_t(j)] = v[size_t(j - 1)] + slope;
        }
    }
}

void extendHiFiHPModelTable(HiFiHPModelTable& table, const std::map<uint32_t, uint32_t>& largest) {
    for (const auto& [unitKey, M] : largest) {
        // Entries for true counts M+1 .. 50 get top's values shifted right by c - M, which keeps
        // each value at the same difference between observed and true count. With M = 10, top[9]
        // goes to e[11] of count 12.
        if (M >= kExtendTo) continue;
        // Map nodes stay put while entries are added.
        const std::vector<double>& top = table[unitKey | M];
        for (uint32_t c = M + 1; c <= kExtendTo; ++c) {
            std::vector<double>& e = table[unitKey | c];
            e.resize(3 * size_t(c), 0.0);
            for (size_t j = 0; j < top.size(); ++j) e[c - M + j] = top[j];
        }
    }
}

size_t buildHiFiHPModelTable(const std::string& algoName, const std::string& text,
                             HiFiHPModelTable& table) {
    table.clear();
    // Empty text gives an empty table and no skipped lines.
    if (text.empty()) return 0;
    std::unique_ptr<FILE, FileCloser> in(openMemoryFile(text.data(), text.size(), "r"));
    // A stream that cannot be opened over the text throws InvalidArgument.
    if (!in)
        throw InvalidArgument(formatMessage("%s: failed to parse model data: %s", algoName.c_str(),
                                            strerror(errno)));
    TableBuilder builder(algoName, table);
    if (text.find(':') != std::string::npos)
        builder.readListForm(in.get());
    else
        builder.readFourColumns(in.get());
    extendHiFiHPModelTable(table, builder.largest());
    // Gaps are filled after extension, so extended entries are filled too; repeatKeyCopies gives
    // each key's true count.
    for (auto& [key, values] : table) fillHiFiHPModelGaps(values, repeatKeyCopies(key));
    return builder.skipped();
}

const std::vector<double>* findHiFiHPModelEntry(const HiFiHPModelTable& table, uint32_t unitKey,
                                                uint32_t copies) {
    if (copies > kRepeatKeyMaxCopies || table.empty()) return nullptr;
    // The lookup ORs the count into the unit key, the same way extension builds its keys.
    auto it = table.find(unitKey | copies);
    if (it == table.end() || it->second.empty()) return nullptr;
    return &it->second;
}
