/*
 * Parses and prints the raw annotation texts that records carry for merging: scalars merged as a
 * median or a sum, per-allele fixed-width sums, and per-allele key-count histograms. Each
 * accumulate call reads one record's text into the object's state. print renders the merged result
 * and returns false when there is nothing to print. Per-allele texts are walked field by field
 * through forEachAlleleField, and each field is cut into ',' items by splitRawFields; print
 * separates alleles with '|'.
 */
#include "algo/annotator/RawData.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/TextParse.h"

namespace {

// The whole text as one number; an empty text is 0.
bool parseWholeNumber(const char* text, size_t length, double& value) {
    if (length == 0) {
        value = 0;
        return true;
    }
    return parseReal(std::string_view(text, length), value) == 0;
}

// Decides whether a scalar stays integral: a sign or a decimal point, as in "-3" or "2.0", makes
// it non-integral.
bool allDigits(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Median and sum texts: the integer in full, else three decimals; cut to 15 characters.
std::string formatScalar(double value, bool integral) {
    // Example: 1234567890123456.5 is printed with three decimals and keeps only its first 15
    // characters, 123456789012345.
    char buffer[64];
    if (integral)
        snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    else
        snprintf(buffer, sizeof buffer, "%.3f", value);
    buffer[15] = '\0';
    return buffer;
}

// One list item: a real for double, a C integer literal for int; an empty item is 0.
bool parseItem(const char* text, size_t length, double& value) {
    if (length == 0) {
        value = 0;
        return true;
    }
    return parseReal(std::string_view(text, length), value) == 0;
}

// Items are C integers in any base ("0x10", "010"), as the raw texts are defined.
bool parseItem(const char* text, size_t length, int& value) {
    if (length == 0) {
        value = 0;
        return true;
    }
    return parseIntegerAnyBase(std::string_view(text, length), value) == 0;
}

// A double sum never fails. The int form below rejects overflow and leaves the total unchanged.
bool addChecked(double& total, double item) {
    total += item;
    return true;
}

bool addChecked(int& total, int item) {
    int result = 0;
    if (__builtin_add_overflow(total, item, &result)) return false;
    total = result;
    return true;
}

void appendNumber(std::string& out, double value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.3f", value);
    // Each list number keeps at most 14 characters.
    buffer[14] = '\0';
    out += buffer;
}

void appendNumber(std::string& out, long value) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%ld", value);
    buffer[14] = '\0';
    out += buffer;
}

}  // namespace

void splitRawFields(const char* text, size_t length, char sep, std::vector<RawField>& fields) {
    fields.clear();
    // An empty text yields no fields. Otherwise n separators give n + 1 fields with empty ones
    // kept: "1,,2" gives "1", "", "2", and "5," gives "5", "".
    if (length == 0) return;
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != sep) continue;
        fields.emplace_back(text + start, i - start);
        start = i + 1;
    }
    fields.emplace_back(text + start, length - start);
}

bool ScalarRawData::parse(const char* text, size_t length, double& value) {
    if (!parseWholeNumber(text, length, value)) return false;
    // integral_ is -1 before any non-empty text and 1 while every text has been all digits. Once a
    // text is not all digits it becomes 0 and stays there, so "3" then "2.5" goes -1, 1, 0. Empty
    // texts leave it unchanged.
    if (length > 0 && integral_ != 0) integral_ = allDigits(text, length) ? 1 : 0;
    return true;
}

bool ScalarRawData::printValue(double value, bool integral, std::string& name,
                               std::string& text) const {
    name = name_;
    text = formatScalar(value, integral);
    return true;
}

void MedianRawData::reset() {
    integral_ = -1;
    values_.clear();
}

bool MedianRawData::accumulate(const int*, size_t, const char* text, size_t length) {
    double value = 0;
    if (!parse(text, length, value)) return false;
    values_.push_back(value);
    return true;
}

bool MedianRawData::print(std::string& name, std::string& value) {
    if (values_.empty()) return false;
    // An even count prints the upper middle element: {1, 2, 3, 4} prints 3.
    std::sort(values_.begin(), values_.end());
    // Only empty texts seen (integral still -1): the median prints as an integer.
    return printValue(values_[values_.size() / 2], integral_ != 0, name, value);
}

void SumRawData::reset() {
    integral_ = -1;
    total_ = 0;
}

bool SumRawData::accumulate(const int*, size_t, const char* text, size_t length) {
    double value = 0;
    if (!parse(text, length, value)) return false;
    total_ += value;
    return true;
}

bool SumRawData::print(std::string& name, std::string& value) {
    // If only empty texts were seen, or none at all, integral_ is still -1 and nothing is printed.
    if (integral_ == -1) return false;
    return printValue(total_, integral_ == 1, name, value);
}

template <typename T>
bool ASSumRawData<T>::accumulate(const int* alleleMap, size_t alleles, const char* text,
                                 size_t length) {
    const size_t dim = static_cast<size_t>(dim_);
    // Every record must carry the same allele count as the first accepted one.
    if (!values_.empty() && values_.size() != dim * alleles) return false;
    std::vector<RawField> items;
    return forEachAlleleField(alleleMap, alleles, text, length, [&](size_t i, RawField field) {
        // values_ is sized lazily on the first field, with dim_ values per allele.
        if (values_.empty()) values_.assign(dim * alleles, T(0));
        splitRawFields(field.first, field.second, ',', items);
        // An empty field is one empty item, which counts as 0.
        if (items.empty()) items.emplace_back(field.first, 0);
        // Each allele field needs exactly dim_ items. A failure partway through keeps the items
        // already added.
        if (items.size() != dim) return false;
        for (size_t k = 0; k < dim; ++k) {
            T item{};
            if (!parseItem(items[k].first, items[k].second, item) ||
                !addChecked(values_[i * dim + k], item))
                return false;
        }
        return true;
    });
}

template <typename T>
bool ASSumRawData<T>::print(std::string& name, std::string& value) {
    if (values_.empty()) return false;
    std::string text;
    for (size_t k = 0; k < values_.size(); ++k) {
        // Writes dim_ values per allele, with ',' inside an allele and '|' between alleles: dim 2
        // and {1, 2, 3, 4} print "1,2|3,4".
        if (k > 0) text += k % size_t(dim_) == 0 ? '|' : ',';
        if constexpr (std::is_same<T, double>::value)
            appendNumber(text, values_[k]);
        else
            appendNumber(text, static_cast<long>(values_[k]));
    }
    name = name_;
    value = std::move(text);
    return true;
}

template class ASSumRawData<double>;
template class ASSumRawData<int>;

void ASKVRawData::resize(size_t alleles) {
    // The maps only grow, so maps already holding counts are kept.
    if (maps_.size() < alleles) maps_.resize(alleles);
}

bool ASKVRawData::accumulate(const int* alleleMap, size_t alleles, const char* text,
                             size_t length) {
    // The allele count must match earlier records; the maps are sized on the first field.
    if (!maps_.empty() && maps_.size() != alleles) return false;
    std::vector<RawField> items;
    return forEachAlleleField(alleleMap, alleles, text, length, [&](size_t i, RawField field) {
        resize(alleles);
        splitRawFields(field.first, field.second, ',', items);
        // An allele without pairs has an empty field.
        if (items.size() == 1 && items[0].second == 0) items.clear();
        // Items alternate between key and count, and counts for a repeated key add up. An odd item
        // count fails, but only after the complete pairs have been added.
        for (size_t k = 0; k + 1 < items.size(); k += 2) {
            int key = 0, count = 0;
            if (!parseItem(items[k].first, items[k].second, key) ||
                !parseItem(items[k + 1].first, items[k + 1].second, count) ||
                !addChecked(maps_[i][key], count))
                return false;
        }
        return items.size() % 2 == 0;
    });
}

bool ASKVRawData::print(std::string& name, std::string& value) {
    if (maps_.empty()) return false;
    std::string text;
    for (size_t a = 0; a < maps_.size(); ++a) {
        if (a > 0) text += '|';
        bool first = true;
        for (const auto& entry : maps_[a]) {
            // Zero counts are left out and negative ones are printed: maps [{20:2}, {}, {30:1}]
            // print "20,2||30,1".
            if (entry.second == 0) continue;
            if (!first) text += ',';
            first = false;
            appendNumber(text, static_cast<long>(entry.first));
            text += ',';
            appendNumber(text, static_cast<long>(entry.second));
        }
    }
    name = name_;
    value = std::move(text);
    return true;
}
