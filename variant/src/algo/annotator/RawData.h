// The accumulators that merge one raw GVCF annotation across the inputs of a site: a median
// and a sum of single numbers, per-allele sums of fixed-width number lists, and per-allele
// value histograms. Their texts are a file format: what the callers write into GVCFs and
// what joint genotyping reads back.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/annotator/Annotator.h"

// The kinds over one number per input: the whole text must be one number (an empty text is
// 0); integral tracks whether every non-empty text was all digits.
class ScalarRawData : public Annotator::RawData {
public:
    explicit ScalarRawData(std::string name) : name_(std::move(name)) {}

protected:
    // False (nothing changed) when the text is not one number.
    bool parse(const char* text, size_t length, double& value);
    // The integer in full (sums of squared mapping qualities pass 2^31), else "%.3f".
    bool printValue(double value, bool integral, std::string& name, std::string& text) const;

    std::string name_;
    int integral_ = -1;  // -1 nothing seen, 1 every text all digits, 0 otherwise
};

// Upper median of the inputs.
class MedianRawData : public ScalarRawData {
public:
    using ScalarRawData::ScalarRawData;
    void reset() override;
    bool accumulate(const int* alleleMap, size_t alleles, const char* text,
                    size_t length) override;
    bool print(std::string& name, std::string& value) override;

private:
    std::vector<double> values_;
};

// Sum of the inputs; nothing to print until a non-empty text was seen.
class SumRawData : public ScalarRawData {
public:
    using ScalarRawData::ScalarRawData;
    void reset() override;
    bool accumulate(const int* alleleMap, size_t alleles, const char* text,
                    size_t length) override;
    bool print(std::string& name, std::string& value) override;

private:
    double total_ = 0;
};

// Per merged allele, dim numbers summed across inputs: "a,b|c,d" ('|' between alleles).
template <typename T>
class ASSumRawData : public Annotator::RawData {
public:
    ASSumRawData(std::string name, int dim) : name_(std::move(name)), dim_(dim) {}
    void reset() override { values_.clear(); }
    bool accumulate(const int* alleleMap, size_t alleles, const char* text,
                    size_t length) override;
    bool print(std::string& name, std::string& value) override;

    // dim values per allele; empty until something was accumulated or set.
    std::vector<T>& values() { return values_; }

private:
    std::string name_;
    int dim_;
    std::vector<T> values_;
};

// Per merged allele a histogram of integer values: "key,count,key,count|key,count".
class ASKVRawData : public Annotator::RawData {
public:
    explicit ASKVRawData(std::string name) : name_(std::move(name)) {}
    void reset() override { maps_.clear(); }
    bool accumulate(const int* alleleMap, size_t alleles, const char* text,
                    size_t length) override;
    bool print(std::string& name, std::string& value) override;

    // Gives `alleles` maps (keeping what they hold).
    void resize(size_t alleles);
    std::vector<std::map<int, int>>& maps() { return maps_; }

private:
    std::string name_;
    std::vector<std::map<int, int>> maps_;
};

using RawField = std::pair<const char*, size_t>;
// Cuts [text, text + length) at sep; a trailing sep gives a final empty piece, an empty text
// gives none.
void splitRawFields(const char* text, size_t length, char sep, std::vector<RawField>& fields);
// Calls take(i, field) for each merged allele i the map gives a field of the '|'-separated
// text; false when a map entry lies beyond the fields or take returns false.
template <typename Take>
bool forEachAlleleField(const int* alleleMap, size_t alleles, const char* text, size_t length,
                        Take take) {
    std::vector<RawField> fields;
    splitRawFields(text, length, '|', fields);
    for (size_t i = 0; i < alleles; ++i) {
        const int j = alleleMap[i];
        if (j < 0) continue;
        if (static_cast<size_t>(j) >= fields.size() || !take(i, fields[size_t(j)])) return false;
    }
    return true;
}
