#include "readdata/vcf/VCFRecord.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "readdata/io/IOHandle.h"

namespace {

// Formats like vsnprintf into a string, on the stack for the common short value.
std::string formatValue(const char* format, va_list args) {
    char local[64];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(local, sizeof local, format, args);
    std::string value;
    if (n >= int(sizeof local)) {
        value.resize(size_t(n));
        vsnprintf(value.data(), size_t(n) + 1, format, again);
    } else if (n > 0) {
        value.assign(local, size_t(n));
    }
    va_end(again);
    return value;
}

std::string formatValue(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatValue(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string value = formatValue(format, args);
    va_end(args);
    return value;
}

// The decimal text of an integer, as "%d", "%ld" or "%zu" print it.
template <typename T>
std::string integerText(T value) {
    char text[24];
    return std::string(text, size_t(std::to_chars(text, text + sizeof text, value).ptr - text));
}

struct RefBases {
    char map[256];
    RefBases() {
        memset(map, 'N', sizeof map);
        for (char c : {'A', 'C', 'G', 'T'}) {
            map[uint8_t(c)] = c;
            map[uint8_t(c - 'A' + 'a')] = c;
        }
    }
};
const RefBases kRefBases;

// Scratch space for one line, reused by each thread so that printing does not allocate.
struct LineScratch {
    std::string text;
    std::vector<const std::string*> keys;
};

void joinValues(std::string& text, const VCFRecord::Values& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ',';
        text += values[i];
    }
}

void appendAllele(std::string& text, const AlleleSpan& allele) {
    if (isSymbolicCode(allele)) {
        text += symbolicAlleleText(uint8_t(allele.data[0]));
    } else {
        text.append(allele.data, size_t(allele.length));
    }
}

bool sameKeys(const VCFRecord::SampleValues& a, const VCFRecord::SampleValues& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first) return false;
    }
    return true;
}

void appendFormatColumns(std::string& text, std::vector<const std::string*>& keys,
                         const VCFRecord::FormatMap& format,
                         const std::vector<std::string>& samples) {
    static const std::string kGenotype = "GT";
    // Samples nearly always share their few keys: a sample whose keys match the previous
    // sample's adds nothing, and a linear check keeps the union small.
    keys.clear();
    const VCFRecord::SampleValues* previous = nullptr;
    for (const auto& entry : format) {
        const VCFRecord::SampleValues& values = entry.second;
        if (previous && sameKeys(*previous, values)) continue;
        previous = &values;
        for (const auto& kv : values) {
            bool known = std::any_of(keys.begin(), keys.end(),
                                     [&](const std::string* k) { return *k == kv.first; });
            if (!known) keys.push_back(&kv.first);
        }
    }
    std::sort(keys.begin(), keys.end(),
              [](const std::string* a, const std::string* b) { return compareFormatKeys(*a, *b); });
    if (keys.empty()) keys.push_back(&kGenotype);
    text += '\t';
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) text += ':';
        text += *keys[i];
    }
    // Sample lists usually follow the map's order: try the entry after the last one found
    // before searching.
    auto next = format.begin();
    for (const std::string& sample : samples) {
        text += '\t';
        auto found = next != format.end() && next->first == sample ? next : format.find(sample);
        if (found != format.end()) next = std::next(found);
        if (found == format.end() || found->second.empty()) {
            text += "./.";
            continue;
        }
        // The column's keys after GT are in byte order, as the sample's map is: one walk.
        const VCFRecord::SampleValues& values = found->second;
        auto walk = values.begin();
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i) text += ':';
            const std::string& key = *keys[i];
            const VCFRecord::Values* v = nullptr;
            if (i == 0 && key == kGenotype) {
                auto gt = values.find(key);
                if (gt != values.end()) v = &gt->second;
            } else {
                int c = 1;
                while (walk != values.end() && (c = walk->first.compare(key)) < 0) ++walk;
                if (walk != values.end() && c == 0) v = &walk->second;
            }
            if (!v || v->empty()) {
                text += i == 0 ? "./." : ".";
            } else {
                joinValues(text, *v);
            }
        }
    }
}

}  // namespace

bool compareFormatKeys(const std::string& a, const std::string& b) {
    bool aGenotype = a == "GT", bGenotype = b == "GT";
    if (aGenotype || bGenotype) return aGenotype && !bGenotype;
    return a < b;
}

void VCFRecord::clear() {
    ALT.clear();
    CHROM.clear();
    POS = 0;
    end = 0;
    ID.clear();
    FILTER.clear();
    QUAL = std::numeric_limits<double>::quiet_NaN();
    INFO.clear();
    FORMAT.clear();
}

void VCFRecord::write(IOHandle& out, const std::vector<std::string>& samples) const {
    thread_local LineScratch scratch;
    std::string& text = scratch.text;
    text.clear();

    text += CHROM.empty() ? "." : CHROM;
    char number[32];
    int n = snprintf(number, sizeof number, "\t%d\t", POS + 1);
    text.append(number, size_t(n));
    text += ID.empty() ? "." : ID;
    text += '\t';

    for (int32_t i = 0; i < REF.length; ++i) text += kRefBases.map[uint8_t(REF.data[i])];
    text += '\t';

    if (ALT.empty()) text += '.';
    for (size_t i = 0; i < ALT.size(); ++i) {
        if (i) text += ',';
        appendAllele(text, ALT[i]);
    }
    text += '\t';

    if (std::isnan(QUAL)) {
        text += '.';
    } else {
        // Fixed notation of the largest double: a sign, 309 digits, the point and 2 decimals.
        char qual[320];
        n = snprintf(qual, sizeof qual, "%4.2f", QUAL);
        text.append(qual, size_t(n));
    }
    text += '\t';

    if (FILTER.empty()) text += '.';
    for (auto it = FILTER.begin(); it != FILTER.end(); ++it) {
        if (it != FILTER.begin()) text += ';';
        text += *it;
    }
    text += '\t';

    if (INFO.empty()) text += '.';
    for (auto it = INFO.begin(); it != INFO.end(); ++it) {
        if (it != INFO.begin()) text += ';';
        text += it->first;
        if (!it->second.empty()) {
            text += '=';
            joinValues(text, it->second);
        }
    }

    if (!samples.empty()) appendFormatColumns(text, scratch.keys, FORMAT, samples);
    text += '\n';
    out.write(text.data(), text.size());
}

void VCFRecord::vaddInfo(const char* key, const char* format, va_list args) {
    INFO[key].push_back(formatValue(format, args));
}

void VCFRecord::addInfof(const char* key, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vaddInfo(key, format, args);
    va_end(args);
}

void VCFRecord::addInfoInt(const char* key, int value) {
    INFO[key].push_back(integerText(value));
}

void VCFRecord::addInfoLong(const char* key, long value) {
    INFO[key].push_back(integerText(value));
}

void VCFRecord::addInfoSize(const char* key, size_t value) {
    INFO[key].push_back(integerText(value));
}

void VCFRecord::addInfoDouble(const char* key, double value) {
    INFO[key].push_back(formatValue("%.2f", value));
}

void VCFRecord::setInfoFlag(const char* key, bool on) {
    if (on) {
        INFO[key].clear();
    } else {
        INFO.erase(key);
    }
}

void VCFRecord::vaddFormat(const char* sample, const char* key, const char* format, va_list args) {
    FORMAT[sample][key].push_back(formatValue(format, args));
}

void VCFRecord::addFormatf(const char* sample, const char* key, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vaddFormat(sample, key, format, args);
    va_end(args);
}

void VCFRecord::addFormatInt(const char* sample, const char* key, int value) {
    FORMAT[sample][key].push_back(integerText(value));
}

void VCFRecord::addFormatLong(const char* sample, const char* key, long value) {
    FORMAT[sample][key].push_back(integerText(value));
}

void VCFRecord::addFormatSize(const char* sample, const char* key, size_t value) {
    FORMAT[sample][key].push_back(integerText(value));
}

void VCFRecord::addFormatDouble(const char* sample, const char* key, double value) {
    FORMAT[sample][key].push_back(formatValue("%.2f", value));
}
