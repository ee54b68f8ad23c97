/*
 * Prints a VCFRecord as one tab-separated VCF line and fills its INFO and FORMAT values. Each
 * setter turns its value into text at once and appends it to the key's list. write then only joins
 * stored strings: values with commas, INFO keys with semicolons and FORMAT keys with colons. The
 * whole line is built in a per-thread buffer and handed to the handle in one call. The FORMAT
 * column is the union of the samples' keys, ordered by compareFormatKeys.
 */
#include "readdata/vcf/VCFRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "base/DecimalText.h"
#include "readdata/io/IOHandle.h"

namespace {

// Appends one value as vsnprintf would print it. The formats that annotators and callers use
// per site ("%s", "%d", "%u", "%.Nf", "%.Ng", plain text) are written directly.
void appendFormatted(std::string& value, const char* format, va_list args) {
    // Only an exact "%s", "%d", "%u", "%.Nf" or "%.Ng" with one digit N takes a direct path. For
    // example "%.3f" prints with 3 decimals, while "%5d" or "%.10f" fall through to vsnprintf.
    const char* f = format;
    if (f[0] == '%') {
        ++f;
        if (f[0] == 's' && f[1] == '\0') {
            const char* text = va_arg(args, const char*);
            // A null string prints as "(null)" and is never read.
            value += text ? text : "(null)";
            return;
        }
        if (f[0] == 'd' && f[1] == '\0') {
            appendDecimal(value, va_arg(args, int));
            return;
        }
        if (f[0] == 'u' && f[1] == '\0') {
            appendDecimal(value, va_arg(args, unsigned));
            return;
        }
        if (f[0] == '.' && f[1] >= '0' && f[1] <= '9' && (f[2] == 'f' || f[2] == 'g') &&
            f[3] == '\0') {
            double number = va_arg(args, double);
            if (f[2] == 'f') {
                appendFixed(value, number, f[1] - '0');
            } else {
                appendGeneral(value, number, f[1] - '0');
            }
            return;
        }
    } else if (!strchr(f, '%')) {
        // Text with no '%' at all is copied as it stands and reads no argument.
        value += format;
        return;
    }
    // The general path tries a 64-byte stack buffer first. A longer result, say n = 100, grows the
    // value by exactly 100 bytes and prints again from the copied list, because the first
    // vsnprintf consumed args. A negative n appends nothing.
    char local[64];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(local, sizeof local, format, args);
    if (n >= int(sizeof local)) {
        size_t old = value.size();
        value.resize(old + size_t(n));
        vsnprintf(&value[old], size_t(n) + 1, format, again);
    } else if (n > 0) {
        value.append(local, size_t(n));
    }
    va_end(again);
}

// A new value at the end of the list, for the caller to print into.
std::string& newValue(VCFRecord::Values& values) {
    values.emplace_back();
    return values.back();
}

// Maps every byte to its printed REF base: A, C, G and T in either case become upper case, and
// every other byte becomes N. The same mapping as printedRefBase, done as one lookup per base.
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
    // Points at key strings inside the FORMAT map of the record being printed, so the pointers are
    // only valid during that write.
    std::vector<const std::string*> keys;
};

void joinValues(std::string& text, const VCFRecord::Values& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ',';
        text += values[i];
    }
}

void appendAllele(std::string& text, const AlleleSpan& allele) {
    // A symbolic allele stores a code in its first byte, printed through symbolicAlleleText. Other
    // alleles print their bytes unchanged.
    if (isSymbolicCode(allele)) {
        text += symbolicAlleleText(uint8_t(allele.data[0]));
    } else {
        text.append(allele.data, size_t(allele.length));
    }
}

// Compares keys only, not values; both maps are sorted, so equal key sets line up element by
// element.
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
    // GT goes first and the rest byte-wise: keys {DP, GT, AD} give the column GT:AD:DP.
    std::sort(keys.begin(), keys.end(),
              [](const std::string* a, const std::string* b) { return compareFormatKeys(*a, *b); });
    // When no sample has any key, the column reads GT and every sample prints "./.".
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
        // A sample missing from the record, or present with no keys, prints "./." as its whole
        // column.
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
            // GT is looked up with find because in the sample's byte-ordered map it may sit after
            // keys such as AD. The walk for the later keys still starts at the map's beginning.
            if (i == 0 && key == kGenotype) {
                auto gt = values.find(key);
                if (gt != values.end()) v = &gt->second;
            } else {
                int c = 1;
                while (walk != values.end() && (c = walk->first.compare(key)) < 0) ++walk;
                if (walk != values.end() && c == 0) v = &walk->second;
            }
            if (!v || v->empty()) {
                // A missing first key prints "./." and any other missing key prints ".". For
                // example, GT:DP for a sample holding only DP=7 gives ./.:7.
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
    // True only when a is GT and b is not, so GT sorts before everything else and two GTs compare
    // equal.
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
    // One buffer per thread. Its capacity survives between calls, so printing stops allocating
    // once the buffer has grown to the longest line, and threads printing at once never share it.
    thread_local LineScratch scratch;
    std::string& text = scratch.text;
    text.clear();

    text += CHROM.empty() ? "." : CHROM;
    text += '\t';
    // POS 99 prints as 100.
    appendDecimal(text, POS + 1);
    text += '\t';
    text += ID.empty() ? "." : ID;
    text += '\t';

    // For example, REF "acgR" prints ACGN; an empty REF leaves the column empty.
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
        // "%4.2f": only "inf" is short enough to be padded.
        size_t from = text.size();
        appendFixed(text, QUAL, 2);
        // For example, infinity prints " inf" and 3.14159 prints 3.14.
        if (text.size() - from < 4) text.insert(from, 4 - (text.size() - from), ' ');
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
        // A key with no values prints alone, as in DB;DP=10.
        if (!it->second.empty()) {
            text += '=';
            joinValues(text, it->second);
        }
    }

    // With an empty sample list the line ends after INFO, with no FORMAT column.
    if (!samples.empty()) appendFormatColumns(text, scratch.keys, FORMAT, samples);
    text += '\n';
    out.write(text.data(), text.size());
}

void VCFRecord::vaddInfo(const char* key, const char* format, va_list args) {
    // INFO[key] creates the key on first use, so each call adds one more value. Two calls with 3
    // and 4 print DP=3,4.
    appendFormatted(newValue(INFO[key]), format, args);
}

void VCFRecord::addInfof(const char* key, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vaddInfo(key, format, args);
    va_end(args);
}

void VCFRecord::addInfoInt(const char* key, int value) {
    appendDecimal(newValue(INFO[key]), value);
}

void VCFRecord::addInfoLong(const char* key, long value) {
    appendDecimal(newValue(INFO[key]), value);
}

void VCFRecord::addInfoSize(const char* key, size_t value) {
    appendDecimal(newValue(INFO[key]), value);
}

void VCFRecord::addInfoDouble(const char* key, double value) {
    appendFixed(newValue(INFO[key]), value, 2);
}

void VCFRecord::setInfoFlag(const char* key, bool on) {
    if (on) {
        // The key stays but loses its values, which write prints as a bare flag.
        INFO[key].clear();
    } else {
        INFO.erase(key);
    }
}

void VCFRecord::vaddFormat(const char* sample, const char* key, const char* format, va_list args) {
    // Both map levels are created on first use. The values only print for a sample name that
    // appears in the list given to write.
    appendFormatted(newValue(FORMAT[sample][key]), format, args);
}

void VCFRecord::addFormatf(const char* sample, const char* key, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vaddFormat(sample, key, format, args);
    va_end(args);
}

void VCFRecord::addFormatInt(const char* sample, const char* key, int value) {
    appendDecimal(newValue(FORMAT[sample][key]), value);
}

void VCFRecord::addFormatLong(const char* sample, const char* key, long value) {
    appendDecimal(newValue(FORMAT[sample][key]), value);
}

void VCFRecord::addFormatSize(const char* sample, const char* key, size_t value) {
    appendDecimal(newValue(FORMAT[sample][key]), value);
}

void VCFRecord::addFormatDouble(const char* sample, const char* key, double value) {
    appendFixed(newValue(FORMAT[sample][key]), value, 2);
}
